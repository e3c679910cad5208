/*
 * Builds the scripted Anthropic event streams that the fake provider plays for named scenarios.
 * request_scenario picks a script by name and, for the tool scenarios, by whether the request
 * already carries a tool result: the first request gets the tool call, the follow-up gets the
 * closing answer. Nothing is remembered between requests; the request body alone decides. Scripts
 * are lists of steps put together from the small block builders, and play_reporting plays one and
 * tells whether all of it was written.
 */
#include "turn_fakes.h"

#include <memory>
#include <string>

namespace tavlin::llm::fakes {
namespace {
using namespace std::chrono_literals;

std::string start() {
  return sse("message_start",
             R"({"type":"message_start","message":{"id":"msg_turn","type":"message","role":"assistant","model":"claude-sonnet-4-6","content":[],"stop_reason":null,"usage":{"input_tokens":30,"output_tokens":1}}})");
}
// The stop reason is pasted between quotes without escaping, so it has to be a plain word such as
// "tool_use" or "end_turn".
std::string end(std::string_view stop_reason) {
  return sse("message_delta", R"({"type":"message_delta","delta":{"stop_reason":")" + std::string(stop_reason) +
                                  R"(","stop_sequence":null},"usage":{"input_tokens":30,"output_tokens":12}})") +
         sse("message_stop", R"({"type":"message_stop"})");
}
// A whole text block at `index` holding the JSON string literal `json_text`.
std::string text_block(int index, std::string_view json_text) {
  std::string i = std::to_string(index);
  // The literal brings its own quotes and escapes: passing "Done." with its quotes gives
  // "text":"Done." in the delta.
  return sse("content_block_start", R"({"type":"content_block_start","index":)" + i + R"(,"content_block":{"type":"text","text":""}})") +
         sse("content_block_delta",
             R"({"type":"content_block_delta","index":)" + i + R"(,"delta":{"type":"text_delta","text":)" + std::string(json_text) + "}}") +
         sse("content_block_stop", R"({"type":"content_block_stop","index":)" + i + "}");
}
// The arguments are JSON encoded inside a JSON string, so the literal needs outer quotes and
// escaped inner ones. The block opens with an empty input, and the arguments follow whole in one
// delta. The id and name are pasted in unescaped.
std::string tool_block(int index, std::string_view id, std::string_view name, std::string_view input_json_literal) {
  std::string i = std::to_string(index);
  return sse("content_block_start", R"({"type":"content_block_start","index":)" + i +
                                        R"(,"content_block":{"type":"tool_use","id":")" + std::string(id) + R"(","name":")" +
                                        std::string(name) + R"(","input":{}}})") +
         sse("content_block_delta", R"({"type":"content_block_delta","index":)" + i +
                                        R"(,"delta":{"type":"input_json_delta","partial_json":)" + std::string(input_json_literal) + "}}") +
         sse("content_block_stop", R"({"type":"content_block_stop","index":)" + i + "}");
}

// Searches the raw body, quotes included, without parsing it. A result anywhere in the
// conversation counts, also one from an earlier turn.
bool brings_tool_results(const testing::FakeRequest& request) {
  return request.body.find("\"tool_result\"") != std::string::npos;
}

// The first answer has text in block 0 and the call in block 1, and stops with tool_use. The
// second holds a fenced block with a JSON array inside its text; in these raw strings \n and \"
// are JSON escapes, which become real characters only when the client decodes the event.
Script tool_turn(bool answered) {
  if (!answered)
    return {{start()},
            {text_block(0, R"("Let me read the draft. ")")},
            {tool_block(1, "toolu_read", "tavlin_read_document", R"("{\"document_id\":\"doc-turn-e2e\"}")")},
            {end("tool_use")}};
  return {{start()},
          {text_block(0, R"("The draft argues that tides follow the moon.\n\n```tavlin-task-suggestions\n[{\"description\":\"Check the tide tables for March\"}]\n```")")},
          {end("end_turn")}};
}

// A margin note for the open document, then a closing line.
Script margin_note(bool answered) {
  if (answered) return {{start()}, {text_block(0, R"("Noted in the Margin.")")}, {end("end_turn")}};
  return {{start()},
          {tool_block(0, "toolu_margin", "tavlin_add_margin_note", R"("{\"markdown\":\"Check the March tide tables.\"}")")},
          {end("tool_use")}};
}

// A dialogue reply that asks the writer first, then goes on with the answer it got.
Script dialogue_question(bool answered) {
  if (answered) return {{start()}, {text_block(0, R"("Then the Severn bore is where the spring tides show.")")}, {end("end_turn")}};
  return {{start()},
          {tool_block(0, "toolu_ask", "tavlin_ask_user_question",
                      R"("{\"questions\":[{\"question\":\"Which estuary do you mean?\",\"header\":\"Estuary\",\"options\":[{\"body\":\"The Severn\"},{\"body\":\"The Thames\"}]}]}")")},
          {end("tool_use")}};
}

// The rest of a slow answer comes only after this long: the cases stop, switch away or reload
// while it waits (the pause ends at once when the client goes), and a busy machine may take a
// good while to get there.
constexpr std::chrono::milliseconds kSlowAnswerPause = std::chrono::minutes(3);

// The pause sits on the second delta, so the client has "Partial answer" and a block that is still
// open while it waits.
Script slow_text() {
  return {{start()},
          {sse("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})")},
          {sse("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Partial answer"}})")},
          {sse("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":" that nobody reads."}})"),
           kSlowAnswerPause},
          {sse("content_block_stop", R"({"type":"content_block_stop","index":0})")},
          {end("end_turn")}};
}

// The error arrives as an event inside a running stream. Block 0 is never stopped, and no
// message_delta or message_stop follows.
Script cut_text() {
  return {{start()},
          {sse("content_block_start", R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})")},
          {sse("content_block_delta", R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Half an answer"}})")},
          {sse("error", R"({"type":"error","error":{"type":"rate_limit_error","message":"Rate limited"}})")}};
}

// Sends eleven calls in a single turn, each as its own step. Ids and texts count from 1 and block
// indexes from 0, so the last is toolu_emit_11 with "Point 11" in block 10.
Script emit11(bool answered) {
  if (answered) return {{start()}, {text_block(0, R"("Done.")")}, {end("end_turn")}};
  Script script{{start()}};
  for (int n = 1; n <= 11; ++n) {
    std::string input = R"("{\"body\":\"Point )" + std::to_string(n) + R"(\",\"anchor_kind\":\"doc-level\"}")";
    script.push_back({tool_block(n - 1, "toolu_emit_" + std::to_string(n), "emit_ai_comment", input)});
  }
  script.push_back({end("tool_use")});
  return script;
}
}  // namespace

// An unknown provider or name gives an empty script, which no scenario does. slow_text and
// cut_text ignore the body and play the same for each request.
Script request_scenario(std::string_view provider, std::string_view name, const testing::FakeRequest& request) {
  if (provider != "anthropic") return {};
  if (name == "tool_turn") return tool_turn(brings_tool_results(request));
  if (name == "margin_note") return margin_note(brings_tool_results(request));
  if (name == "dialogue_question") return dialogue_question(brings_tool_results(request));
  if (name == "slow_text") return slow_text();
  if (name == "cut_text") return cut_text();
  if (name == "emit11") return emit11(brings_tool_results(request));
  return {};
}

namespace {
// Passes the writes through and counts them.
class CountingStream : public testing::FakeStream {
 public:
  // Keeps only a reference, so the inner stream has to outlive this wrapper.
  explicit CountingStream(testing::FakeStream& inner) : inner_(inner) {}
  bool write(std::string_view bytes) override {
    bool ok = inner_.write(bytes);
    // A refused write is not counted, which leaves the total short of the number of steps.
    if (ok) ++written_;
    return ok;
  }
  // Passed through so that the player can still notice a client that has gone.
  bool peer_closed() override { return inner_.peer_closed(); }
  std::size_t written() const { return written_; }

 private:
  testing::FakeStream& inner_;
  std::size_t written_ = 0;
};
}  // namespace

// Counts the steps that have bytes and later compares that with the successful writes, which
// relies on one write per such step. slow_text has six: a client that leaves during the pause has
// received three, so done gets false.
testing::FakeResponse play_reporting(Script script, std::function<void(bool finished)> done) {
  std::size_t steps = 0;
  // This has to run before play, because the script is moved away there.
  for (const auto& step : script)
    if (!step.bytes.empty()) ++steps;
  testing::FakeResponse r = play(std::move(script));
  // The capture takes over the old stream function before the new one is assigned to the same
  // member, so the wrapper calls the original and not itself.
  r.stream = [inner = std::move(r.stream), steps, done = std::move(done)](testing::FakeStream& out) {
    CountingStream counting(out);
    inner(counting);
    // Runs once the inner player has returned, for a complete script and a broken-off one alike.
    done(counting.written() == steps);
  };
  return r;
}

}  // namespace tavlin::llm::fakes
