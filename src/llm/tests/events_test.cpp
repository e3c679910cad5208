#include "llm/events.h"

#include <gtest/gtest.h>

namespace tavlin::llm {
namespace {

TEST(StreamEvents, each_type_serialises_with_its_keys_in_order) {
  struct Case {
    ProviderStreamEvent event;
    std::string text;
  };
  const Case cases[] = {
      {MessageStart{Json{{"id", "m"}}, ProviderKind::Anthropic},
       R"({"type":"message_start","message":{"id":"m"},"provider":"anthropic"})"},
      {MessageStart{Json(nullptr), ProviderKind::AzureOpenai},
       R"({"type":"message_start","message":null,"provider":"azure_openai"})"},
      {ContentBlockStart{2, Json{{"type", "text"}, {"text", ""}}},
       R"({"type":"content_block_start","index":2,"content_block":{"type":"text","text":""}})"},
      {ContentBlockDelta{4294967295u, Json{{"type", "text_delta"}, {"text", "hi"}}},
       R"({"type":"content_block_delta","index":4294967295,"delta":{"type":"text_delta","text":"hi"}})"},
      {ContentBlockStop{0}, R"({"type":"content_block_stop","index":0})"},
      {MessageDelta{Json{{"stop_reason", "end_turn"}}, Json(nullptr)},
       R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":null})"},
      {MessageStop{}, R"({"type":"message_stop"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json_text(to_json(c.event)), c.text);
}

}  // namespace
}  // namespace tavlin::llm
