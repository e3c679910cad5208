// Turns the Responses event stream of the gateway route into the Anthropic stream shape:
// output items become content blocks numbered in order of first appearance, and a finished
// response ends with message_delta and message_stop.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"
#include "llm/errors.h"
#include "llm/events.h"

namespace tavlin::llm {

struct ResponsesChunkState {
  std::optional<std::string> response_id;
  std::optional<std::string> model;
  std::optional<Json> usage;
  std::map<std::uint64_t, std::uint32_t> block_map;
  std::uint32_t next_block = 0;
  std::set<std::uint32_t> started_blocks;
  std::set<std::uint32_t> open_blocks;
  bool message_started = false;
  // A "response.completed" or "response.incomplete" was translated: the answer is whole.
  bool finished = false;

  std::uint32_t block_for(std::uint64_t output_index);
};

// Translates one event's data text. An error ends the stream; the events of a failing
// chunk are discarded.
Result<std::vector<ProviderStreamEvent>, ProviderError> parse_responses_chunk(ResponsesChunkState& state,
                                                                              std::string_view data);

Json translate_usage_responses(const Json& usage);

}  // namespace tavlin::llm
