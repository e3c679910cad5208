#include <gtest/gtest.h>

#include "lib/json.h"

namespace tavlin {
namespace {

TEST(StrictJson, refuses_duplicate_keys_at_any_depth) {
  EXPECT_FALSE(parse_json_strict(R"({"a":1,"a":2})").ok());
  EXPECT_FALSE(parse_json_strict(R"({"x":{"status":"ok","status":"error"}})").ok());
  EXPECT_TRUE(parse_json_strict(R"([{"a":1},{"a":2}])").ok());
}

TEST(StrictJson, keeps_key_order_and_refuses_trailing_bytes) {
  auto v = parse_json_strict(R"({"z":1,"a":[true,null,"s"],"m":{"b":2,"a":1}})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(to_json_text(*v), R"({"z":1,"a":[true,null,"s"],"m":{"b":2,"a":1}})");
  EXPECT_FALSE(parse_json_strict("{} x").ok());
  EXPECT_FALSE(parse_json_strict("").ok());
  EXPECT_FALSE(parse_json_strict("\"\xff\"").ok());
}

}  // namespace
}  // namespace tavlin
