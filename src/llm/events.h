// The steps of a model answer as the page receives them: JSON objects in the shape of the
// Anthropic Messages stream, whatever the provider. Each object starts with `type` and holds
// exactly the keys of its type, in a fixed order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "lib/json.h"
#include "llm/errors.h"

namespace tavlin::llm {

enum class ProviderKind { Anthropic, AzureOpenai };

// "anthropic" or "azure_openai".
const char* provider_name(ProviderKind kind);

struct MessageStart {
  Json message;
  ProviderKind provider = ProviderKind::Anthropic;
};
struct ContentBlockStart {
  std::uint32_t index = 0;
  Json content_block;
};
struct ContentBlockDelta {
  std::uint32_t index = 0;
  Json delta;
};
struct ContentBlockStop {
  std::uint32_t index = 0;
};
struct MessageDelta {
  Json delta;
  Json usage;
};
struct MessageStop {};
struct StreamError {
  std::string message;
  ProviderStreamErrorKind kind = ProviderStreamErrorKind::Server;
  std::optional<std::string> request_id;  // the key is left out when none
};

using ProviderStreamEvent = std::variant<MessageStart, ContentBlockStart, ContentBlockDelta, ContentBlockStop,
                                         MessageDelta, MessageStop, StreamError>;

Json to_json(const ProviderStreamEvent& event);

// The stream_error a failed stream ends with.
StreamError stream_error_from(const ProviderError& error);

}  // namespace tavlin::llm
