// Rewrites an Anthropic Messages request body into a Responses request body for the gateway
// route. Never fails: what cannot be mapped is dropped (some with a warning under the log
// target "azure_openai").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"

namespace tavlin::llm {

inline constexpr const char* kAzureLogTarget = "azure_openai";

Json translate_request_body_responses(const Json& request, std::string_view deployment);
std::vector<Json> translate_message_responses(const Json& message);
// A string as it is; the `text` of the text blocks of an array joined with "\n\n".
std::optional<std::string> flatten_system_to_string(const Json& system);
std::string flatten_text_blocks(const Json& blocks);
std::optional<std::string> responses_image_url(const Json& source);

}  // namespace tavlin::llm
