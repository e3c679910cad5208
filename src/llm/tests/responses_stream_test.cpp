/*
 * Checks the translation of Responses API stream chunks into Anthropic message events. Chunks go
 * one by one through parse_responses_chunk, with a ResponsesChunkState carrying what must survive
 * between them, such as whether message_start has gone out. The run helper feeds a list of chunks
 * through one state and flattens the events to JSON lines, so the tests compare plain text in
 * order. They cover a full text answer, mixed block kinds, failures, and odd usage values and
 * block orders.
 */
#include "llm/responses_stream.h"

#include <gtest/gtest.h>

namespace tavlin::llm {
namespace {

// Translates the chunks in order and returns every event line, or "ERR kind: text" for a
// failing chunk (after which nothing more is fed).
std::vector<std::string> run(const std::vector<std::string>& chunks, ResponsesChunkState* keep = nullptr) {
  // Without keep, each run starts a fresh stream. With it, the caller can inspect the state
  // afterwards or continue the same stream in another run.
  ResponsesChunkState local;
  ResponsesChunkState& state = keep ? *keep : local;
  std::vector<std::string> out;
  for (const auto& c : chunks) {
    auto r = parse_responses_chunk(state, c);
    if (!r) {
      out.push_back(std::string("ERR ") + kind_name(r.error().kind()) + ": " + r.error().user_facing());
      break;
    }
    // One chunk can give several events or none, so the number of lines need not match the number
    // of chunks.
    for (const auto& e : *r) out.push_back(to_json_text(to_json(e)));
  }
  return out;
}

using Lines = std::vector<std::string>;

// Six chunks give seven events, because response.completed yields both message_delta and
// message_stop. The two deltas differ in content_index but share output_index 0, so they land in
// the same block. That block is already closed by output_item.done and is not stopped again at
// completion.
TEST(ResponsesStream, a_text_answer_becomes_the_anthropic_sequence) {
  ResponsesChunkState state;
  auto lines = run({R"({"type":"response.created","response":{"id":"R","model":"M"}})",
                    R"({"type":"response.output_item.added","output_index":0,"item":{"type":"message"}})",
                    R"({"type":"response.output_text.delta","output_index":0,"content_index":0,"delta":"Hel"})",
                    R"({"type":"response.output_text.delta","output_index":0,"content_index":1,"delta":"lo"})",
                    R"({"type":"response.output_item.done","output_index":0})",
                    R"({"type":"response.completed","response":{"usage":{"input_tokens":10,"output_tokens":5,"input_tokens_details":{"cached_tokens":3}}}})"},
                   &state);
  // The three cached tokens are reported as cache_read_input_tokens, and input_tokens stays 10:
  // they are not subtracted.
  EXPECT_EQ(lines,
            (Lines{
                R"({"type":"message_start","message":{"id":"R","type":"message","role":"assistant","model":"M","content":[],"usage":{"input_tokens":0,"output_tokens":0}},"provider":"azure_openai"})",
                R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})",
                R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hel"}})",
                R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"lo"}})",
                R"({"type":"content_block_stop","index":0})",
                R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"input_tokens":10,"output_tokens":5,"cache_read_input_tokens":3}})",
                R"({"type":"message_stop"})",
            }));
  EXPECT_TRUE(state.finished);
}

// No response.created arrives here, so the first chunk opens the message with an empty id and
// model. An empty text delta still opens its block but sends no delta event, and an empty
// arguments delta sends nothing.
TEST(ResponsesStream, reasoning_function_calls_and_web_search_get_blocks_in_order_of_appearance) {
  // The search query comes from the first entry of queries, "a", ahead of the single query "c";
  // without an action the input is an empty object. The url citation goes back to block 1 although
  // blocks 2 to 4 have opened since, while the file citation gives no event. A done event whose
  // output_index is a string closes nothing.
  auto lines = run({
      R"({"type":"response.in_progress"})",
      R"({"type":"response.reasoning_summary_text.delta","output_index":0,"delta":"think"})",
      R"({"type":"response.output_text.delta","output_index":1,"delta":""})",
      R"({"type":"response.output_item.added","output_index":2,"item":{"type":"function_call","call_id":"call_1","name":"find"}})",
      R"({"type":"response.function_call_arguments.delta","output_index":2,"delta":"{\"q\":"})",
      R"({"type":"response.function_call_arguments.delta","output_index":2,"delta":""})",
      R"({"type":"response.output_item.done","output_index":2})",
      R"({"type":"response.output_item.added","output_index":3,"item":{"type":"web_search_call","id":"ws","action":{"queries":["a","b"],"query":"c"}}})",
      R"({"type":"response.output_item.added","output_index":4,"item":{"type":"web_search_call"}})",
      R"({"type":"response.output_text.annotation.added","output_index":1,"annotation":{"type":"url_citation","url":"https://u"}})",
      R"({"type":"response.output_text.annotation.added","output_index":1,"annotation":{"type":"file_citation","url":"x"}})",
      R"({"type":"response.output_item.done","output_index":"x"})",
      R"({"type":"response.incomplete","response":{"incomplete_details":{"reason":"max_output_tokens"}}})",
  });
  // Blocks still open at the end are stopped in ascending order before message_delta: 0, 1, 3 and
  // 4, but not 2, which was closed earlier. As the last chunk has no usage, only a zero
  // output_tokens is reported.
  EXPECT_EQ(lines,
            (Lines{
                R"({"type":"message_start","message":{"id":"","type":"message","role":"assistant","model":"","content":[],"usage":{"input_tokens":0,"output_tokens":0}},"provider":"azure_openai"})",
                R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":"","signature":""}})",
                R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"think"}})",
                R"({"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}})",
                R"({"type":"content_block_start","index":2,"content_block":{"type":"tool_use","id":"call_1","name":"find","input":{}}})",
                R"({"type":"content_block_delta","index":2,"delta":{"type":"input_json_delta","partial_json":"{\"q\":"}})",
                R"({"type":"content_block_stop","index":2})",
                R"({"type":"content_block_start","index":3,"content_block":{"type":"server_tool_use","id":"ws","name":"web_search","input":{"query":"a"}}})",
                R"({"type":"content_block_start","index":4,"content_block":{"type":"server_tool_use","id":"","name":"web_search","input":{}}})",
                R"({"type":"content_block_delta","index":1,"delta":{"type":"citations_delta","citation":{"type":"web_search_result_location","url":"https://u","title":null}}})",
                R"({"type":"content_block_stop","index":0})",
                R"({"type":"content_block_stop","index":1})",
                R"({"type":"content_block_stop","index":3})",
                R"({"type":"content_block_stop","index":4})",
                R"({"type":"message_delta","delta":{"stop_reason":"max_tokens"},"usage":{"output_tokens":0}})",
                R"({"type":"message_stop"})",
            }));
}

// Each case is a single chunk on a fresh state. The words "content filter" in a failure message
// select the content_filter kind whatever their case, while "quota" stays a server error. An
// incomplete response is a failure only for the content_filter reason here; in the test above,
// max_output_tokens ends normally. A missing message gets a fallback text.
TEST(ResponsesStream, failures_end_the_stream_with_their_kinds) {
  struct Case {
    std::vector<std::string> chunks;
    std::string last;
  };
  const Case cases[] = {
      {{R"({"type":"error","message":"boom"})"}, "ERR server: Provider stream error: boom"},
      {{R"({"type":"error"})"}, "ERR server: Provider stream error: Azure Responses stream error"},
      {{R"({"type":"response.failed","response":{"error":{"message":"Blocked by Content FILTER"}}})"},
       "ERR content_filter: Content policy interrupted the response: Blocked by Content FILTER"},
      {{R"({"type":"response.failed","response":{"error":{"message":"quota"}}})"},
       "ERR server: Provider stream error: quota"},
      {{R"({"type":"response.failed"})"}, "ERR server: Provider stream error: Azure Responses request failed"},
      {{R"({"type":"response.incomplete","response":{"incomplete_details":{"reason":"content_filter"}}})"},
       "ERR content_filter: Content policy interrupted the response: Azure content filter rejected the response"},
      {{"{not json"}, "ERR parse: "},
  };
  for (const auto& c : cases) {
    auto lines = run(c.chunks);
    // Stops the test before back() is called on an empty vector, which would be undefined
    // behaviour.
    ASSERT_FALSE(lines.empty());
    // Only the prefix is compared, so the parser's own wording after "ERR parse: " is left open.
    EXPECT_EQ(lines.back().substr(0, c.last.size()), c.last);
    EXPECT_EQ(lines.size(), 1u) << "events of a failing chunk are dropped";
  }
}

TEST(ResponsesStream, done_marker_untyped_events_and_usage_edge_values) {
  ResponsesChunkState state;
  // The marker is not valid JSON, yet it gives neither an error nor an event. It goes first on
  // this state to show that it does not start the message; the untyped object after it does.
  EXPECT_TRUE(run({"[DONE]"}, &state).empty());
  EXPECT_FALSE(state.message_started);
  EXPECT_EQ(run({R"({"no_type":1})"}, &state).size(), 1u);  // only message_start
  EXPECT_TRUE(state.message_started);

  // Only non-negative integers count as token numbers. -1, 2.5 and even the whole-valued 5.0
  // become 0, as does 1e0 below, because it is written as a floating-point number.
  EXPECT_EQ(to_json_text(translate_usage_responses(Json::parse(
                R"({"input_tokens":-1,"output_tokens":2.5,"input_tokens_details":{"cached_tokens":5.0}})"))),
            R"({"input_tokens":0,"output_tokens":0,"cache_read_input_tokens":0})");
  EXPECT_EQ(to_json_text(translate_usage_responses(Json::parse(R"({"input_tokens":7,"output_tokens":1e0})"))),
            R"({"input_tokens":7,"output_tokens":0,"cache_read_input_tokens":0})");

  // Output 1 appears first and so becomes block 0, and output 0 becomes block 1. The nine lines
  // are message_start, a start and a delta for each block, two stops, message_delta and
  // message_stop. The stops follow block order, not output_index order.
  auto lines = run({R"({"type":"response.output_text.delta","output_index":1,"delta":"a"})",
                    R"({"type":"response.output_text.delta","output_index":0,"delta":"b"})",
                    R"({"type":"response.completed","response":{}})"});
  // Guards the fixed indexes used below.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[5], R"({"type":"content_block_stop","index":0})");
  EXPECT_EQ(lines[6], R"({"type":"content_block_stop","index":1})");
  EXPECT_EQ(lines[7], R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":0}})");
}

}  // namespace
}  // namespace tavlin::llm
