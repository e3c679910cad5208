// The Anthropic route: its request preparation, which stream events it forwards, and how its
// error events become ProviderError values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "lib/result.h"
#include "llm/errors.h"
#include "llm/events.h"

namespace tavlin::llm {

inline constexpr const char* kAnthropicBaseUrl = "https://api.anthropic.com";
// Development override of the fixed address (plain http only for loopback hosts).
inline constexpr const char* kAnthropicBaseUrlEnv = "TAVLIN_ANTHROPIC_BASE_URL";
inline constexpr const char* kAnthropicMessagesPath = "/v1/messages";
inline constexpr const char* kAnthropicVersion = "2023-06-01";

// Sets `stream` to true in an object body (in place when present, else last).
Json prepare_anthropic_body(Json body);

// One server-sent event of the Anthropic stream: the event to forward, none, or the error
// that ends the stream.
Result<std::optional<ProviderStreamEvent>, ProviderError> parse_anthropic_event(std::string_view name,
                                                                                std::string_view data,
                                                                                const std::string& request_id);

Result<Json, ProviderError> parse_anthropic_event_data(std::string_view data, const std::string& request_id);

ProviderError provider_error_from_anthropic_stream_error(std::string_view data, const std::string& request_id);

}  // namespace tavlin::llm
