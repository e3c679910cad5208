#include "llm/events.h"

namespace tavlin::llm {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

Json typed(const char* type) {
  Json j = Json::object();
  j["type"] = type;
  return j;
}

}  // namespace

const char* provider_name(ProviderKind kind) {
  return kind == ProviderKind::Anthropic ? "anthropic" : "azure_openai";
}

Json to_json(const ProviderStreamEvent& event) {
  return std::visit(Overloaded{
                        [](const MessageStart& e) {
                          Json j = typed("message_start");
                          j["message"] = e.message;
                          j["provider"] = provider_name(e.provider);
                          return j;
                        },
                        [](const ContentBlockStart& e) {
                          Json j = typed("content_block_start");
                          j["index"] = e.index;
                          j["content_block"] = e.content_block;
                          return j;
                        },
                        [](const ContentBlockDelta& e) {
                          Json j = typed("content_block_delta");
                          j["index"] = e.index;
                          j["delta"] = e.delta;
                          return j;
                        },
                        [](const ContentBlockStop& e) {
                          Json j = typed("content_block_stop");
                          j["index"] = e.index;
                          return j;
                        },
                        [](const MessageDelta& e) {
                          Json j = typed("message_delta");
                          j["delta"] = e.delta;
                          j["usage"] = e.usage;
                          return j;
                        },
                        [](const MessageStop&) { return typed("message_stop"); },
                        [](const StreamError& e) {
                          Json j = typed("stream_error");
                          j["message"] = e.message;
                          j["kind"] = kind_name(e.kind);
                          if (e.request_id) j["request_id"] = *e.request_id;
                          return j;
                        },
                    },
                    event);
}

StreamError stream_error_from(const ProviderError& error) {
  return StreamError{error.user_facing(), error.kind(), error.stream_request_id()};
}

}  // namespace tavlin::llm
