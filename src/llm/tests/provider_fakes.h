// Loopback stand-ins for the two model services: the Anthropic Messages stream and the hosted
// gateway's Responses stream. Each scenario is a script of raw body bytes and pauses, so a
// test can cut, stall or corrupt the stream wherever it needs to.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "fake_server.h"

namespace tavlin::llm::fakes {

struct Step {
  std::string bytes;
  std::chrono::milliseconds pause{0};  // waited before the bytes are written
};
using Script = std::vector<Step>;

// "event: NAME\ndata: DATA\n\n"; the data may span lines.
std::string sse(std::string_view name, std::string_view data);
// "data: DATA\n\n" (the gateway's events carry no name).
std::string sse_data(std::string_view data);

// A 200 text/event-stream answer that plays the script. Pauses end early when the client
// goes away, so a cancelled stream never holds the fake up.
testing::FakeResponse play(Script script);

// Anthropic Messages streams.
Script anthropic_text();       // "Hello" in two deltas, a ping, message_delta and message_stop
Script anthropic_tool_use();   // a text block and a tool_use block with input_json_delta
Script anthropic_thinking();   // a thinking block with thinking and signature deltas
Script anthropic_web_search(); // server_tool_use, web_search_tool_result, cited text
Script anthropic_overloaded(); // an error event after the message starts
Script anthropic_dialogue();   // a question and a dialogue-updates block proposing an inquiry
// An answer in paced deltas that ends with a task-suggestions fence, the fence itself split
// over several deltas, so a view can be watched while the fence streams.
Script anthropic_task_fence();
// A long Markdown answer in 300 deltas 20 ms apart (about six seconds), for timing views.
Script anthropic_long_text();
// An answer holding a Markdown image at TAVLIN_LLM_FAKE_IMAGE_URL (as a page the model read
// could make it write one).
Script anthropic_remote_image();

// Responses streams of the gateway.
Script responses_text();        // "Hello" in two deltas, completed with usage
Script responses_tool_call();   // reasoning, text and a function call
Script responses_web_search();  // a web search call and a cited answer
Script responses_failed();      // response.failed by a content filter

// The named scenario of either provider ("text", "tools", ...); empty when unknown.
Script scenario(std::string_view provider, std::string_view name);

}  // namespace tavlin::llm::fakes
