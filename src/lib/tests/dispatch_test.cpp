/*
 * Runs a small command table through HeadlessApp and checks the replies, the exact error texts and
 * the order of channel messages. make_table registers handlers that each take one kind of
 * parameter from the CommandContext, or fail on purpose, and the tests reach them by name through
 * app.call with JSON arguments. Each test builds its own table and app, so state managed in one
 * does not show in another. The table is declared before the app that is given its address, and is
 * therefore destroyed after it.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "lib/dispatch.h"
#include "lib/headless.h"

namespace tavlin {
namespace {

// The state that needs_state asks for by type. It starts at 0 and outlives a single call, so the
// replies show whether two calls reached the same object.
struct Counter {
  std::atomic<int> n{0};
};

// A test-only table exercising each parameter kind.
CommandTable make_table() {
  CommandTable t;
  t.add("echo_text", Run::Sync, [](CommandContext& c) -> Result<Json> { return Json(TRY(c.text("key"))); });
  // A missing or null value comes back as an empty optional and is answered with JSON null, so the
  // tests can tell it from a text.
  t.add("opt_text", Run::Sync, [](CommandContext& c) -> Result<Json> {
    auto v = TRY(c.optional_text("value"));
    return v ? Json(*v) : Json(nullptr);
  });
  t.add("opt_u32", Run::Sync, [](CommandContext& c) -> Result<Json> {
    auto v = TRY(c.optional_u32("maxResults"));
    return v ? Json(*v) : Json(nullptr);
  });
  // The order of this list matters: the error for an unknown variant names the choices in the same
  // order.
  t.add("pick", Run::Sync, [](CommandContext& c) -> Result<Json> {
    return Json(TRY(c.enumeration("mode", {"direct_anthropic", "access_code_azure"})));
  });
  t.add("needs_state", Run::Sync, [](CommandContext& c) -> Result<Json> {
    auto s = TRY(c.state<Counter>());
    // Pre-increment returns the new count, so the first call on a fresh Counter answers 1.
    return Json(++s->n);
  });
  // The keys are read one after the other, so when first is missing the error names it, whether or
  // not second was given.
  t.add("two_keys", Run::Sync, [](CommandContext& c) -> Result<Json> {
    auto a = TRY(c.text("first"));
    auto b = TRY(c.text("second"));
    return Json(a + b);
  });
  t.add("stream", Run::Async, [](CommandContext& c) -> Result<Json> {
    auto ch = TRY(c.channel("onEvent"));
    // The messages carry 0 to 49, which lets the receiver check both the count and the order.
    for (int i = 0; i < 50; ++i) ch->send(Json{{"i", i}});
    return Json(nullptr);
  });
  t.add("fail_async", Run::Async, [](CommandContext&) -> Result<Json> { return Err("it broke"); });
  return t;
}

// The names differ from echo_text by case, a space before or after, an extra letter or a cut end.
// A lookup that trimmed, folded case or matched prefixes would find a command here.
TEST(Dispatcher, names_match_exactly_and_unknown_names_are_not_found) {
  auto table = make_table();
  HeadlessApp app(&table);
  for (const char* name : {"Echo_text", " echo_text", "echo_text ", "echo_textx", "echo", "nope"}) {
    auto r = app.call(name, Json::object());
    // Stops the test on a success, since the next line reads the error of a failed result.
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), std::string("Command ") + name + " not found");
  }
}

TEST(Dispatcher, argument_errors_use_the_shell_texts) {
  auto table = make_table();
  HeadlessApp app(&table);
  // Each row is one call and the full text of its error. The comparison is exact, so a change of
  // wording, quotes or backticks fails here.
  struct Case {
    const char* command;
    Json args;
    std::string error;
  } cases[] = {
      {"echo_text", Json::object(),
       "invalid args `key` for command `echo_text`: command echo_text missing required key key"},
      {"echo_text", Json{{"key", nullptr}}, "invalid args `key` for command `echo_text`: invalid type: null, expected a string"},
      {"echo_text", Json{{"key", 5}}, "invalid args `key` for command `echo_text`: invalid type: integer `5`, expected a string"},
      {"opt_u32", Json{{"maxResults", -1}}, "invalid args `maxResults` for command `opt_u32`: invalid value: integer `-1`, expected u32"},
      {"opt_u32", Json{{"maxResults", 4294967296ULL}},
       "invalid args `maxResults` for command `opt_u32`: invalid value: integer `4294967296`, expected u32"},
      {"opt_u32", Json{{"maxResults", "3"}},
       "invalid args `maxResults` for command `opt_u32`: invalid type: string \"3\", expected u32"},
      {"pick", Json{{"mode", "other"}},
       "invalid args `mode` for command `pick`: unknown variant `other`, expected one of `direct_anthropic` or `access_code_azure`"},
      {"needs_state", Json::object(),
       "state not managed for field `state` on command `needs_state`. You must call `.manage()` before using this command"},
      {"two_keys", Json{{"second", "b"}},
       "invalid args `first` for command `two_keys`: command two_keys missing required key first"},
      {"stream", Json{{"onEvent", "__CHANNEL__:x"}},
       "invalid channel value `__CHANNEL__:x`, expected a string in the `__CHANNEL__:ID` format"},
      {"stream", Json{{"onEvent", 7}}, "invalid channel value `7`, expected a string in the `__CHANNEL__:ID` format"},
      {"fail_async", Json::object(), "it broke"},
  };
  for (const auto& c : cases) {
    auto r = app.call(c.command, c.args);
    ASSERT_FALSE(r.ok()) << c.command;
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(Dispatcher, optional_values_absent_or_null_read_as_none_and_unrelated_keys_are_ignored) {
  auto table = make_table();
  HeadlessApp app(&table);
  EXPECT_EQ(*app.call("opt_text", Json::object()), Json(nullptr));
  EXPECT_EQ(*app.call("opt_text", Json{{"value", nullptr}}), Json(nullptr));
  // 4294967295 is 2^32 - 1, the largest u32, and must be accepted; one more is refused in the
  // argument error cases. The extra key x must not disturb the read.
  EXPECT_EQ(*app.call("opt_u32", Json{{"maxResults", 4294967295ULL}, {"x", 1}}), Json(4294967295ULL));
  // A non-negative number held as signed (a record built in code rather than parsed).
  EXPECT_EQ(*app.call("opt_u32", Json{{"maxResults", 3}}), Json(3));
  EXPECT_EQ(*app.call("echo_text", Json{{"zzz", 1}, {"key", "v"}, {"other", {1, 2}}}), Json("v"));
}

TEST(Dispatcher, managed_state_is_found_by_type) {
  auto table = make_table();
  HeadlessApp app(&table);
  EXPECT_TRUE(app.states().manage(std::make_shared<Counter>()));
  // A second object of a type already managed is refused, which the caller learns from the false
  // return.
  EXPECT_FALSE(app.states().manage(std::make_shared<Counter>()));
  EXPECT_EQ(*app.call("needs_state"), Json(1));
  // The answer 2 shows that both calls worked on one Counter; a new one for each call would answer
  // 1 again.
  EXPECT_EQ(*app.call("needs_state"), Json(2));
}

TEST(Dispatcher, channel_messages_arrive_in_order_before_the_reply) {
  auto table = make_table();
  HeadlessApp app(&table);
  std::vector<int> got;
  bool reply_seen_early = false;
  // The sink is set before the call, because the messages are sent while the command runs. The id
  // 42 comes from the number after the prefix in the onEvent argument.
  app.set_channel_sink([&](std::uint64_t id, const Json& m) {
    EXPECT_EQ(id, 42u);
    got.push_back(m["i"].get<int>());
  });
  auto r = app.call("stream", Json{{"onEvent", "__CHANNEL__:42"}});
  ASSERT_TRUE(r.ok());
  // Taken right after call returns: a message still on its way at that point leaves fewer than 50
  // and sets the flag.
  reply_seen_early = got.size() != 50;
  EXPECT_FALSE(reply_seen_early);
  for (int i = 0; i < static_cast<int>(got.size()); ++i) EXPECT_EQ(got[i], i);
}

}  // namespace
}  // namespace tavlin
