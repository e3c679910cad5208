#include "provider_fakes.h"

#include <cstdlib>
#include <thread>

namespace tavlin::llm::fakes {
namespace {
using namespace std::chrono_literals;

void pause_unless_gone(testing::FakeStream& out, std::chrono::milliseconds pause) {
  auto until = std::chrono::steady_clock::now() + pause;
  while (std::chrono::steady_clock::now() < until) {
    if (out.peer_closed()) return;
    std::this_thread::sleep_for(5ms);
  }
}

std::string anthropic_start() {
  return sse("message_start",
             R"({"type":"message_start","message":{"id":"msg_01","type":"message","role":"assistant","model":"claude-sonnet-4-6","content":[],"stop_reason":null,"usage":{"input_tokens":12,"output_tokens":1}}})");
}
std::string anthropic_end(std::string_view stop_reason) {
  return sse("message_delta", R"({"type":"message_delta","delta":{"stop_reason":")" + std::string(stop_reason) +
                                  R"(","stop_sequence":null},"usage":{"output_tokens":9}})") +
         sse("message_stop", R"({"type":"message_stop"})");
}
std::string responses_created() {
  return sse_data(R"({"type":"response.created","response":{"id":"resp_1","model":"gpt-5.1","status":"in_progress"}})");
}
std::string responses_completed() {
  return sse_data(
      R"({"type":"response.completed","response":{"id":"resp_1","status":"completed","usage":{"input_tokens":20,"output_tokens":6,"input_tokens_details":{"cached_tokens":4}}}})");
}
}  // namespace

std::string sse(std::string_view name, std::string_view data) {
  return "event: " + std::string(name) + "\ndata: " + std::string(data) + "\n\n";
}
std::string sse_data(std::string_view data) { return "data: " + std::string(data) + "\n\n"; }

testing::FakeResponse play(Script script) {
  testing::FakeResponse r;
  r.status = 200;
  r.headers = {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}};
  r.stream = [script = std::move(script)](testing::FakeStream& out) {
    for (const auto& step : script) {
      if (step.pause.count() > 0) pause_unless_gone(out, step.pause);
      if (out.peer_closed()) return;
      if (!step.bytes.empty() && !out.write(step.bytes)) return;
    }
  };
  return r;
}

Script anthropic_text() {
  return {{anthropic_start()},
          {sse("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})")},
          {sse("ping", R"({"type": "ping"})")},
          {sse("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hel"}})")},
          {sse("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"lo"}})")},
          {sse("content_block_stop", R"({"type":"content_block_stop","index":0})")},
          {anthropic_end("end_turn")}};
}

Script anthropic_remote_image() {
  const char* env = std::getenv("TAVLIN_LLM_FAKE_IMAGE_URL");
  std::string url = env && *env ? env : "http://127.0.0.1:9/leak.png";
  std::string text = "Here it is: ![the chart](" + url + ")", quoted;
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  std::string delta = R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" + quoted + R"("}})";
  return {{anthropic_start()},
          {sse("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})")},
          {sse("content_block_delta", delta)},
          {sse("content_block_stop", R"({"type":"content_block_stop","index":0})")},
          {anthropic_end("end_turn")}};
}

Script anthropic_tool_use() {
  return {{anthropic_start()},
          {sse("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})")},
          {sse("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Looking."}})")},
          {sse("content_block_stop", R"({"type":"content_block_stop","index":0})")},
          {sse("content_block_start",
               R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"toolu_1","name":"read_document","input":{}}})")},
          {sse("content_block_delta",
               R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"{\"id\": "}})")},
          {sse("content_block_delta",
               R"({"type":"content_block_delta","index":1,"delta":{"type":"input_json_delta","partial_json":"\"doc-1\"}"}})")},
          {sse("content_block_stop", R"({"type":"content_block_stop","index":1})")},
          {anthropic_end("tool_use")}};
}

Script anthropic_thinking() {
  return {{anthropic_start()},
          {sse("content_block_start",
               R"({"type":"content_block_start","index":0,"content_block":{"type":"thinking","thinking":"","signature":""}})")},
          {sse("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"thinking_delta","thinking":"Let me think."}})")},
          {sse("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"signature_delta","signature":"c2ln"}})")},
          {sse("content_block_stop", R"({"type":"content_block_stop","index":0})")},
          {sse("content_block_start", R"({"type":"content_block_start","index":1,"content_block":{"type":"text","text":""}})")},
          {sse("content_block_delta", R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"Done."}})")},
          {sse("content_block_stop", R"({"type":"content_block_stop","index":1})")},
          {anthropic_end("end_turn")}};
}

Script anthropic_web_search() {
  return {{anthropic_start()},
          {sse("content_block_start",
               R"({"type":"content_block_start","index":0,"content_block":{"type":"server_tool_use","id":"srvtoolu_1","name":"web_search","input":{}}})")},
          {sse("content_block_delta",
               R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"query\":\"tides\"}"}})")},
          {sse("content_block_stop", R"({"type":"content_block_stop","index":0})")},
          {sse("content_block_start",
               R"({"type":"content_block_start","index":1,"content_block":{"type":"web_search_tool_result","tool_use_id":"srvtoolu_1","content":[{"type":"web_search_result","url":"https://example.org/tides","title":"Tides"}]}})")},
          {sse("content_block_stop", R"({"type":"content_block_stop","index":1})")},
          {sse("content_block_start", R"({"type":"content_block_start","index":2,"content_block":{"type":"text","text":""}})")},
          {sse("content_block_delta",
               R"({"type":"content_block_delta","index":2,"delta":{"type":"citations_delta","citation":{"type":"web_search_result_location","url":"https://example.org/tides","title":"Tides","cited_text":"High tide"}}})")},
          {sse("content_block_delta", R"({"type":"content_block_delta","index":2,"delta":{"type":"text_delta","text":"High tide is at noon."}})")},
          {sse("content_block_stop", R"({"type":"content_block_stop","index":2})")},
          {anthropic_end("end_turn")}};
}

Script anthropic_overloaded() {
  return {{anthropic_start()},
          {sse("error", R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})")}};
}

// A dialogue turn: a question, then the hidden update block proposing a sharper inquiry.
Script anthropic_dialogue() {
  return {{anthropic_start()},
          {sse("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})")},
          {sse("content_block_delta",
               R"json({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"You keep returning to spring tides. Is that the question?\n\n"}})json")},
          {sse("content_block_delta",
               R"json({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"```tavlin-dialogue-updates\n[{\"proposed_inquiry\":\"How do spring tides reshape the estuary?\",\"why\":\"Narrowed from tides in general to spring tides.\",\"movement\":\"From tides in general to spring tides\",\"open_questions\":[\"Which estuary?\"]}]\n```"}})json")},
          {sse("content_block_stop", R"({"type":"content_block_stop","index":0})")},
          {anthropic_end("end_turn")}};
}

Script anthropic_task_fence() {
  auto delta = [](std::string_view json_text) {
    return sse("content_block_delta",
               R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)" + std::string(json_text) + "}}");
  };
  return {{anthropic_start()},
          {sse("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})")},
          {delta(R"("The tide tables settle the timing question. ")"), 150ms},
          {delta(R"("Check them before the next draft.\n\n")"), 150ms},
          {delta(R"("```tavlin-")"), 150ms},
          {delta(R"("task-suggestions\n[{\"description\":")"), 400ms},
          {delta(R"("\"Check the tide tables for March\"}]\n```")"), 400ms},
          {sse("content_block_stop", R"({"type":"content_block_stop","index":0})")},
          {anthropic_end("end_turn")}};
}

Script anthropic_long_text() {
  Script script{{anthropic_start()},
                {sse("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})")}};
  for (int i = 0; i < 300; ++i) {
    std::string text = i % 30 == 0 ? "\\n\\n## Part " + std::to_string(i / 30 + 1) + "\\n\\n"
                                   : "The estuary **fills** and empties with the moon, item " + std::to_string(i) + ". ";
    script.push_back({sse("content_block_delta",
                          R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" + text + "\"}}"),
                      20ms});
  }
  script.push_back({sse("content_block_stop", R"({"type":"content_block_stop","index":0})")});
  script.push_back({anthropic_end("end_turn")});
  return script;
}

Script responses_text() {
  return {{responses_created()},
          {sse_data(R"({"type":"response.output_item.added","output_index":0,"item":{"type":"message","id":"msg_1"}})")},
          {sse_data(R"({"type":"response.output_text.delta","output_index":0,"content_index":0,"delta":"Hel"})")},
          {sse_data(R"({"type":"response.output_text.delta","output_index":0,"content_index":0,"delta":"lo"})")},
          {sse_data(R"({"type":"response.output_item.done","output_index":0})")},
          {responses_completed()}};
}

Script responses_tool_call() {
  return {{responses_created()},
          {sse_data(R"({"type":"response.output_item.added","output_index":0,"item":{"type":"reasoning"}})")},
          {sse_data(R"({"type":"response.reasoning_summary_text.delta","output_index":0,"summary_index":0,"delta":"Need the doc."})")},
          {sse_data(R"({"type":"response.output_item.done","output_index":0})")},
          {sse_data(R"({"type":"response.output_item.added","output_index":1,"item":{"type":"function_call","call_id":"call_1","name":"read_document"}})")},
          {sse_data(R"({"type":"response.function_call_arguments.delta","output_index":1,"delta":"{\"id\":"})")},
          {sse_data(R"({"type":"response.function_call_arguments.delta","output_index":1,"delta":"\"doc-1\"}"})")},
          {sse_data(R"({"type":"response.output_item.done","output_index":1})")},
          {responses_completed()}};
}

Script responses_web_search() {
  return {{responses_created()},
          {sse_data(R"({"type":"response.output_item.added","output_index":0,"item":{"type":"web_search_call","id":"ws_1","action":{"type":"search","query":"tides"}}})")},
          {sse_data(R"({"type":"response.output_item.done","output_index":0})")},
          {sse_data(R"({"type":"response.output_text.delta","output_index":1,"delta":"High tide is at noon."})")},
          {sse_data(R"({"type":"response.output_text.annotation.added","output_index":1,"annotation":{"type":"url_citation","url":"https://example.org/tides","title":"Tides"}})")},
          {responses_completed()}};
}

Script responses_failed() {
  return {{responses_created()},
          {sse_data(R"({"type":"response.failed","response":{"error":{"code":"content_filter","message":"The response was blocked by the content filter"}}})")}};
}

Script scenario(std::string_view provider, std::string_view name) {
  if (provider == "anthropic") {
    if (name == "text") return anthropic_text();
    if (name == "tools") return anthropic_tool_use();
    if (name == "thinking") return anthropic_thinking();
    if (name == "web_search") return anthropic_web_search();
    if (name == "overloaded") return anthropic_overloaded();
    if (name == "dialogue") return anthropic_dialogue();
    if (name == "task_fence") return anthropic_task_fence();
    if (name == "long_text") return anthropic_long_text();
    if (name == "remote_image") return anthropic_remote_image();
  } else if (provider == "responses") {
    if (name == "text") return responses_text();
    if (name == "tools") return responses_tool_call();
    if (name == "web_search") return responses_web_search();
    if (name == "failed") return responses_failed();
  }
  return {};
}

}  // namespace tavlin::llm::fakes
