// Model streams that answer by what the request carries, for driving whole assistant turns and
// skill runs against the fake: the first request of a turn gets tool calls, the request that
// brings their results back gets the final answer.
#pragma once

#include <functional>
#include <string_view>

#include "provider_fakes.h"

namespace tavlin::llm::fakes {

// Anthropic scenarios:
//   tool_turn  text and a tavlin_read_document call for "doc-turn-e2e", then an answer ending
//              with a task-suggestions fence
//   dialogue_question  a tavlin_ask_user_question call (Severn or Thames), then an answer
//   margin_note  a tavlin_add_margin_note call for the open document, then "Noted in the Margin."
//   slow_text  "Partial answer" at once, the rest only after 20 s (or never, once the client goes)
//   cut_text   "Half an answer", then a rate-limit error
//   emit11     eleven emit_ai_comment calls in one message, then an empty answer
// Empty when the name is not one of these.
Script request_scenario(std::string_view provider, std::string_view name, const testing::FakeRequest& request);

// The script played as `play` does; `done` is called at the end with true when every step was
// written and false when the client went away first.
testing::FakeResponse play_reporting(Script script, std::function<void(bool finished)> done);

}  // namespace tavlin::llm::fakes
