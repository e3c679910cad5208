#include "llm/anthropic.h"

#include <gtest/gtest.h>

namespace tavlin::llm {
namespace {

// The forwarded line, "-" for nothing, or "ERR kind: text [request id]".
std::string handle(const char* name, const char* data) {
  auto r = parse_anthropic_event(name, data, "rid");
  if (!r) {
    auto id = r.error().stream_request_id();
    return std::string("ERR ") + kind_name(r.error().kind()) + ": " + r.error().user_facing() +
           (id ? " [" + *id + "]" : "");
  }
  if (!*r) return "-";
  return to_json_text(to_json(**r));
}

TEST(AnthropicEvents, forwarded_names_keep_their_data_and_others_are_dropped) {
  struct Case {
    const char* name;
    const char* data;
    std::string out;
  };
  const Case cases[] = {
      {"message_start", R"({"type":"message_start","message":{"id":"msg_1","usage":{"input_tokens":3}}})",
       R"({"type":"message_start","message":{"id":"msg_1","usage":{"input_tokens":3}},"provider":"anthropic"})"},
      {"content_block_start", R"({"index":1,"content_block":{"type":"text","text":""}})",
       R"({"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}})"},
      {"content_block_start", R"({"index":-1,"content_block":{}})",
       R"({"type":"content_block_start","index":0,"content_block":{}})"},
      {"content_block_start", R"({"index":2.5})", R"({"type":"content_block_start","index":0,"content_block":null})"},
      {"content_block_delta", R"({"index":4294967297,"delta":{"type":"text_delta","text":"x"}})",
       R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"x"}})"},
      {"content_block_stop", R"({})", R"({"type":"content_block_stop","index":0})"},
      {"message_delta", R"({"delta":{"stop_reason":"tool_use"}})",
       R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":null})"},
      {"message_stop", R"({"type":"message_stop"})", R"({"type":"message_stop"})"},
      {"ping", "not even json", "-"},
      {"something_new", "{", "-"},
      {"content_block_delta", "{oops", "ERR parse: Stream parse error: "},
      {"message_stop", "", "ERR parse: Stream parse error: "},
  };
  for (const auto& c : cases) {
    std::string got = handle(c.name, c.data);
    if (c.out.rfind("ERR", 0) == 0)
      EXPECT_EQ(got.substr(0, c.out.size()), c.out) << c.name << " " << c.data;
    else
      EXPECT_EQ(got, c.out) << c.name << " " << c.data;
  }
}

TEST(AnthropicEvents, error_events_map_to_variants) {
  struct Case {
    const char* data;
    std::string out;
  };
  const Case cases[] = {
      {R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
       "ERR server: Provider stream error: Overloaded [rid]"},
      {R"({"error":{"type":"rate_limit_error","message":"slow"}})",
       "ERR rate_limit: Rate limit reached. Please retry shortly."},
      {R"({"error":{"type":"authentication_error"}})", "ERR auth: API key is invalid"},
      {R"({"error":{"type":"permission_error","message":null}})", "ERR auth: API key is invalid"},
      {R"({"error":{"type":"invalid_request_error"}})",
       R"(ERR bad_request: Provider rejected the request: {"error":{"type":"invalid_request_error"}})"},
      {R"({"error":{"type":"request_too_large","message":"big"}})", "ERR bad_request: Provider rejected the request: big"},
      {"upstream exploded", "ERR server: Provider stream error: upstream exploded [rid]"},
      // Not readable as an envelope (message is a number), yet JSON: shown by the whole text.
      {R"({"error":{"type":"api_error","message":7}})",
       R"(ERR server: Provider stream error: {"error":{"type":"api_error","message":7}} [rid])"},
      {R"({"error":{"message":"no type"}})", "ERR server: Provider stream error: no type [rid]"},
      {R"({"error":null})", R"(ERR server: Provider stream error: {"error":null} [rid])"},
  };
  for (const auto& c : cases) EXPECT_EQ(handle("error", c.data), c.out) << c.data;
}

TEST(AnthropicRequest, stream_is_forced_on_in_place_or_appended) {
  EXPECT_EQ(to_json_text(prepare_anthropic_body(Json::parse(R"({"model":"m","stream":false,"max_tokens":5})"))),
            R"({"model":"m","stream":true,"max_tokens":5})");
  EXPECT_EQ(to_json_text(prepare_anthropic_body(Json::parse(R"({"model":"m","messages":[]})"))),
            R"({"model":"m","messages":[],"stream":true})");
  EXPECT_EQ(to_json_text(prepare_anthropic_body(Json::parse(R"([1])"))), "[1]");
}

}  // namespace
}  // namespace tavlin::llm
