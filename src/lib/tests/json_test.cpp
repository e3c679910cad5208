/*
 * Checks the limits of the three JSON readers: the strict one, the lenient one and the outline.
 * The strict reader refuses repeated keys, the lenient one keeps the last value, and both stop at
 * a nesting bound, while the outline accepts deep input and puts null in place of nested
 * containers. The inputs are literals or come from nested, which builds text of a chosen depth,
 * and results are compared as printed text.
 */
#include <gtest/gtest.h>

#include <optional>

#include "lib/json.h"

namespace tavlin {
namespace {

TEST(StrictJson, refuses_duplicate_keys_at_any_depth) {
  EXPECT_FALSE(parse_json_strict(R"({"a":1,"a":2})").ok());
  EXPECT_FALSE(parse_json_strict(R"({"x":{"status":"ok","status":"error"}})").ok());
  // The same key in two sibling objects is no duplicate; keys are compared within one object.
  EXPECT_TRUE(parse_json_strict(R"([{"a":1},{"a":2}])").ok());
}

TEST(StrictJson, keeps_key_order_and_refuses_trailing_bytes) {
  auto v = parse_json_strict(R"({"z":1,"a":[true,null,"s"],"m":{"b":2,"a":1}})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(to_json_text(*v), R"({"z":1,"a":[true,null,"s"],"m":{"b":2,"a":1}})");
  EXPECT_FALSE(parse_json_strict("{} x").ok());
  EXPECT_FALSE(parse_json_strict("").ok());
  // A quoted string holding the byte FF, which cannot occur in UTF-8, is refused.
  EXPECT_FALSE(parse_json_strict("\"\xff\"").ok());
}

// Repeats open, then inner, then close: nested(2, "[", "]") gives "[[1]]". An empty close leaves
// the text unfinished on purpose.
std::string nested(std::size_t depth, std::string_view open, std::string_view close, std::string_view inner = "1") {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += open;
  out += inner;
  for (std::size_t i = 0; i < depth; ++i) out += close;
  return out;
}

// The bound itself is accepted and one level more is refused. Arrays and objects count alike: the
// mixed rows open two levels per repeat, so they use half the bound, and one more repeat goes past
// it.
TEST(BoundedJson, nesting_up_to_the_bound_is_read_and_deeper_is_refused_by_both_readers) {
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {nested(kMaxJsonDepth, "[", "]"), true},
      {nested(kMaxJsonDepth + 1, "[", "]"), false},
      {nested(kMaxJsonDepth, R"({"a":)", "}"), true},
      {nested(kMaxJsonDepth + 1, R"({"a":)", "}"), false},
      {nested(kMaxJsonDepth / 2, R"([{"k":)", "}]"), true},
      {nested(kMaxJsonDepth / 2 + 1, R"([{"k":)", "}]"), false},
      // The crash seen in the wild: ~60,000 levels in ~120 KB.
      {R"({"metadata":)" + nested(60000, "[", "]") + "}", false},
      // Deep and never closed: refused at the bound, not read to the end.
      {nested(60000, "[", "", ""), false},
  };
  for (const auto& c : cases) {
    for (bool strict : {true, false}) {
      auto v = strict ? parse_json_strict(c.text) : parse_json(c.text);
      EXPECT_EQ(v.ok(), c.accepted) << c.text.substr(0, 40) << " strict=" << strict;
      // The error is read only from a failed result, so a wrong acceptance is reported above
      // without reading an error that is not there.
      if (!c.accepted && !v.ok()) {
        EXPECT_EQ(v.error(), "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels");
      }
    }
  }
  // A value at the bound survives the recursive operations: copy, compare, print.
  auto deepest = parse_json_strict(nested(kMaxJsonDepth, "[", "]"));
  ASSERT_TRUE(deepest.ok());
  Json copy = *deepest;
  EXPECT_EQ(copy, *deepest);
  EXPECT_EQ(to_json_text(copy), nested(kMaxJsonDepth, "[", "]"));
  // The second argument replaces the default bound: with 3, three levels pass and four fail.
  EXPECT_TRUE(parse_json(nested(3, "[", "]"), 3).ok());
  EXPECT_FALSE(parse_json(nested(4, "[", "]"), 3).ok());
}

// Scalars directly inside the top container are kept, while a container there becomes null:
// [1,[2,[3]],"s"] gives [1,null,"s"]. What is skipped must still be closed properly, so the 60000
// open levels without their final brace fail.
TEST(BoundedJson, the_outline_reads_any_depth_and_fails_only_on_syntax) {
  struct Case {
    std::string text;
    std::optional<std::string> outline;  // none: not JSON
  };
  const Case cases[] = {
      {R"({"id":7,"cmd":"x","args":{"a":[1,{"b":2}]},"key":"k"})", R"({"id":7,"cmd":"x","args":null,"key":"k"})"},
      {R"({"id":1,"args":)" + nested(60000, "[", "]") + "}", R"({"id":1,"args":null})"},
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"([1,[2,[3]],"s"])", R"([1,null,"s"])"},
      {"5", "5"},
      {R"({"id":1,"args":)" + nested(60000, "[", "]"), std::nullopt},
      {R"({"a":1,)", std::nullopt},
      {"[1] 2", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = parse_json_outline(c.text);
    // Stops on a mismatch, so the text is not read from a result that failed.
    ASSERT_EQ(v.ok(), c.outline.has_value()) << c.text.substr(0, 40);
    if (c.outline) {
      EXPECT_EQ(to_json_text(*v), *c.outline);
    }
  }
  // The lenient reader keeps the last of a repeated key, in the first one's place.
  auto lenient = parse_json(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(lenient.ok());
  EXPECT_EQ(to_json_text(*lenient), R"({"a":3,"b":2})");
}

}  // namespace
}  // namespace tavlin
