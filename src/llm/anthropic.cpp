#include "llm/anthropic.h"

namespace tavlin::llm {
namespace {

Json member_or_null(const Json& obj, const char* key) {
  if (!obj.is_object()) return Json(nullptr);
  auto it = obj.find(key);
  return it == obj.end() ? Json(nullptr) : *it;
}

// A non-negative integer reduced to its low 32 bits; anything else is 0.
std::uint32_t block_index(const Json& data) {
  Json v = member_or_null(data, "index");
  if (v.is_number_unsigned()) return static_cast<std::uint32_t>(v.get<std::uint64_t>() & 0xFFFFFFFFu);
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v.get<std::int64_t>()) & 0xFFFFFFFFu);
  return 0;
}

}  // namespace

Json prepare_anthropic_body(Json body) {
  if (body.is_object()) body["stream"] = true;  // ordered_json keeps an existing key's place
  return body;
}

Result<Json, ProviderError> parse_anthropic_event_data(std::string_view data, const std::string& request_id) {
  auto parsed = parse_json_strict(data);
  if (!parsed) return make_unexpected(ProviderError::parse(request_id, parsed.error()));
  return std::move(parsed).value();
}

Result<std::optional<ProviderStreamEvent>, ProviderError> parse_anthropic_event(std::string_view name,
                                                                                std::string_view data,
                                                                                const std::string& request_id) {
  using Out = std::optional<ProviderStreamEvent>;
  if (name == "error") return make_unexpected(provider_error_from_anthropic_stream_error(data, request_id));
  bool forwarded = name == "message_start" || name == "content_block_start" || name == "content_block_delta" ||
                   name == "content_block_stop" || name == "message_delta" || name == "message_stop";
  if (!forwarded) return Out{};  // "ping" and names this route does not know
  auto parsed = parse_anthropic_event_data(data, request_id);
  if (!parsed) return make_unexpected(std::move(parsed).error());
  const Json& d = *parsed;
  if (name == "message_start") return Out{MessageStart{member_or_null(d, "message"), ProviderKind::Anthropic}};
  if (name == "content_block_start") return Out{ContentBlockStart{block_index(d), member_or_null(d, "content_block")}};
  if (name == "content_block_delta") return Out{ContentBlockDelta{block_index(d), member_or_null(d, "delta")}};
  if (name == "content_block_stop") return Out{ContentBlockStop{block_index(d)}};
  if (name == "message_delta") return Out{MessageDelta{member_or_null(d, "delta"), member_or_null(d, "usage")}};
  return Out{MessageStop{}};
}

ProviderError provider_error_from_anthropic_stream_error(std::string_view data, const std::string& request_id) {
  auto whole = [&] { return ProviderError::provider_stream(request_id, std::string(data)); };
  auto parsed = parse_json(data);
  if (!parsed || !parsed->is_object()) return whole();
  Json error = member_or_null(*parsed, "error");
  if (error.is_null()) return whole();
  if (!error.is_object()) return whole();
  Json type = member_or_null(error, "type");
  Json message = member_or_null(error, "message");
  if (!type.is_string() || !(message.is_string() || message.is_null())) return whole();
  std::string m = message.is_string() ? message.get<std::string>() : std::string(data);
  const auto& t = type.get_ref<const std::string&>();
  if (t == "authentication_error" || t == "permission_error") return ProviderError::auth();
  if (t == "rate_limit_error") return ProviderError::rate_limit();
  if (t == "invalid_request_error" || t == "not_found_error" || t == "request_too_large")
    return ProviderError::bad_request(m);
  return ProviderError::provider_stream(request_id, m);
}

}  // namespace tavlin::llm
