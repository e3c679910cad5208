/*
 * Checks how a chat request body with messages, system text and tools is rewritten into a
 * Responses API request body. The tests are tables of input and expected output compared as
 * serialized text, so key order and left-out keys count as part of the result. Whole bodies go
 * through translate, which parses, converts and serializes, while single messages go straight to
 * translate_message_responses. Malformed fields are expected to shrink the output, not to raise an
 * error.
 */
#include "llm/responses_request.h"

#include <gtest/gtest.h>

namespace tavlin::llm {
namespace {

Json J(const char* text) { return Json::parse(text); }
// The deployment becomes the output's model whatever the body asks for: a body naming
// claude-sonnet-4-6 still yields "default".
std::string translate(const char* body, const char* deployment = "default") {
  return to_json_text(translate_request_body_responses(J(body), deployment));
}

// Output order does not follow input order: max_tokens stands before system in the second body,
// yet instructions precede max_output_tokens. That row also shows stream forced to true over a
// false, system blocks joined by a blank line, and temperature, metadata and thinking dropped.
TEST(ResponsesRequest, top_level_fields_map_in_their_fixed_order) {
  struct Case {
    const char* body;
    const char* out;
  };
  // A value of the wrong type drops its key instead of passing through: effort 3, a null
  // max_tokens and an empty system all vanish. A body that is an array, or messages that are a
  // string, leave input as an empty array.
  const Case cases[] = {
      {R"({"messages":[{"role":"user","content":"hi"}]})",
       R"({"model":"default","input":[{"type":"message","role":"user","content":[{"type":"input_text","text":"hi"}]}],"stream":true})"},
      {R"({"model":"claude-sonnet-4-6","temperature":0.3,"thinking":{"type":"adaptive"},"stream":false,"metadata":{},
          "max_tokens":1024,"output_config":{"effort":"high"},"system":[{"type":"text","text":"A","cache_control":{"type":"ephemeral"}},{"type":"text","text":"B"}]})",
       R"({"model":"default","instructions":"A\n\nB","max_output_tokens":1024,"input":[],"stream":true,"reasoning":{"effort":"high"}})"},
      {R"({"max_tokens":null,"system":"","output_config":{"effort":3}})", R"({"model":"default","input":[],"stream":true})"},
      {R"([1,2])", R"({"model":"default","input":[],"stream":true})"},
      {R"({"messages":"nope"})", R"({"model":"default","input":[],"stream":true})"},
  };
  for (const auto& c : cases) EXPECT_EQ(translate(c.body), c.out) << c.body;
  // With nothing to translate, model, input and stream are still written, so this is the smallest
  // body.
  EXPECT_EQ(translate(R"({})", "my-dep"), R"({"model":"my-dep","input":[],"stream":true})");
}

// One message can become no item, one or several. For an assistant, the text blocks merge into one
// message ahead of the calls, even when text follows a call: "a", call c1, "b" gives "a\n\nb" and
// then c1.
TEST(ResponsesRequest, messages_become_input_items) {
  struct Case {
    const char* message;
    const char* items;
  };
  // Tool input is an object on the way in but a serialized string on the way out, and a missing
  // input becomes "{}". A tool_use_id that is not a string gives an empty call_id, so the result
  // itself is kept. Blocks that cannot be carried over are skipped, and a message left with no
  // parts gives no item.
  const Case cases[] = {
      // tool results first, then one user message with the collected parts
      {R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"A","content":"ra"},{"type":"text","text":"t"},
          {"type":"tool_result","tool_use_id":"B","content":[{"type":"text","text":"x"},{"type":"image"},{"type":"text","text":"y"}]},
          {"type":"image","source":{"type":"base64","media_type":"image/png","data":"QUJD"}}]})",
       R"([{"type":"function_call_output","call_id":"A","output":"ra"},{"type":"function_call_output","call_id":"B","output":"x\n\ny"},{"type":"message","role":"user","content":[{"type":"input_text","text":"t"},{"type":"input_image","image_url":"data:image/png;base64,QUJD"}]}])"},
      {R"({"role":"user","content":[{"type":"tool_result","tool_use_id":7}]})",
       R"([{"type":"function_call_output","call_id":"","output":""}])"},
      {R"({"role":"user","content":[{"type":"image","source":{"type":"file","file_id":"f"}},{"type":"image","source":{"type":"url","url":"https://x/i.png"}},{"type":"document"},{"type":"text"}]})",
       R"([{"type":"message","role":"user","content":[{"type":"input_image","image_url":"https://x/i.png"}]}])"},
      {R"({"role":"user","content":""})", R"([])"},
      {R"({"role":"assistant","content":[{"type":"text","text":"a"},{"type":"tool_use","id":"c1","name":"find","input":{"q":1}},{"type":"thinking","thinking":"hm"},{"type":"text","text":"b"}]})",
       R"([{"type":"message","role":"assistant","content":[{"type":"output_text","text":"a\n\nb"}]},{"type":"function_call","call_id":"c1","name":"find","arguments":"{\"q\":1}"}])"},
      {R"({"role":"assistant","content":[{"type":"tool_use","id":"c2","name":"n"}]})",
       R"([{"type":"function_call","call_id":"c2","name":"n","arguments":"{}"}])"},
      {R"({"role":"assistant","content":"said"})",
       R"([{"type":"message","role":"assistant","content":[{"type":"output_text","text":"said"}]}])"},
      {R"({"role":"developer","content":[{"type":"text","text":"x"}]})",
       R"([{"type":"message","role":"developer","content":[{"type":"input_text","text":"x"}]}])"},
      {R"({"role":"system","content":[]})", R"([])"},
      {R"({"content":"no role"})", R"([])"},
      {R"("not an object")", R"([])"},
  };
  for (const auto& c : cases) {
    // Collecting into an array makes an empty result read as "[]" and lets one comparison cover
    // both order and count.
    Json items = Json::array();
    for (auto& i : translate_message_responses(J(c.message))) items.push_back(i);
    EXPECT_EQ(to_json_text(items), c.items) << c.message;
  }
}

// Function tools come out before web search, even when the search was listed first. Dated
// web_search and web_fetch types both become the one web_search tool and add the include entry,
// but a custom tool merely named web_searcher stays a function.
TEST(ResponsesRequest, tools_and_tool_choice) {
  struct Case {
    const char* body;
    const char* out;
  };
  // A missing input_schema is filled with an empty object schema, while an explicit null is passed
  // on as null. The choice "any" becomes "required"; a "tool" choice without a name is dropped,
  // and so is a choice with an empty tools list.
  const Case cases[] = {
      {R"({"tools":[{"type":"web_search_20250305","name":"web_search","max_uses":5},{"name":"read_doc","description":"Reads","cache_control":{"type":"ephemeral"}}],"tool_choice":{"type":"any"}})",
       R"({"model":"default","input":[],"stream":true,"tools":[{"type":"function","name":"read_doc","description":"Reads","parameters":{"type":"object","properties":{}}},{"type":"web_search"}],"include":["web_search_call.action.sources"],"tool_choice":"required"})"},
      {R"({"tools":[{"type":"web_fetch_20250910","name":"f"}]})",
       R"({"model":"default","input":[],"stream":true,"tools":[{"type":"web_search"}],"include":["web_search_call.action.sources"]})"},
      {R"({"tools":[],"tool_choice":{"type":"any"}})", R"({"model":"default","input":[],"stream":true})"},
      {R"({"tools":[{"name":5},"x",{"name":"t","input_schema":null}],"tool_choice":{"type":"tool","name":"t"}})",
       R"({"model":"default","input":[],"stream":true,"tools":[{"type":"function","name":"t","parameters":null}],"tool_choice":{"type":"function","name":"t"}})"},
      {R"({"tools":[{"name":"t","input_schema":{"type":"object"}}],"tool_choice":{"type":"tool"}})",
       R"({"model":"default","input":[],"stream":true,"tools":[{"type":"function","name":"t","parameters":{"type":"object"}}]})"},
      {R"({"tools":[{"name":"t"}],"tool_choice":"auto"})",
       R"({"model":"default","input":[],"stream":true,"tools":[{"type":"function","name":"t","parameters":{"type":"object","properties":{}}}],"tool_choice":"auto"})"},
      {R"({"tools":[{"type":"custom","name":"web_searcher"}],"tool_choice":{"type":"none"}})",
       R"({"model":"default","input":[],"stream":true,"tools":[{"type":"function","name":"web_searcher","parameters":{"type":"object","properties":{}}}],"tool_choice":"none"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(translate(c.body), c.out) << c.body;
}

}  // namespace
}  // namespace tavlin::llm
