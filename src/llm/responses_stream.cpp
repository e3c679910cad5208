#include "llm/responses_stream.h"

#include "lib/log.h"
#include "lib/text.h"
#include "llm/responses_request.h"

namespace tavlin::llm {
namespace {

using Events = std::vector<ProviderStreamEvent>;

const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::optional<std::string> string_member(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

// A non-negative whole number written without fraction or exponent.
std::optional<std::uint64_t> whole_number(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v->get<std::int64_t>());
  return std::nullopt;
}

Json text_block() { return Json{{"type", "text"}, {"text", ""}}; }

Json thinking_block() {
  Json j = Json::object();
  j["type"] = "thinking";
  j["thinking"] = "";
  j["signature"] = "";
  return j;
}

void start_block(ResponsesChunkState& state, std::uint32_t block, Json content_block, Events& out) {
  state.started_blocks.insert(block);
  state.open_blocks.insert(block);
  out.push_back(ContentBlockStart{block, std::move(content_block)});
}

void close_open_blocks(ResponsesChunkState& state, Events& out) {
  for (auto block : state.open_blocks) out.push_back(ContentBlockStop{block});
  state.open_blocks.clear();
}

// A delta that opens its block on first use (text and reasoning summaries).
void streamed_delta(ResponsesChunkState& state, const Json& event, std::uint64_t output_index, Json start,
                    const char* delta_type, const char* delta_key, Events& out) {
  std::uint32_t block = state.block_for(output_index);
  if (!state.started_blocks.count(block)) start_block(state, block, std::move(start), out);
  auto delta = string_member(event, "delta");
  if (delta && !delta->empty()) {
    Json d = Json::object();
    d["type"] = delta_type;
    d[delta_key] = *delta;
    out.push_back(ContentBlockDelta{block, std::move(d)});
  }
}

Result<void, ProviderError> finish_response(ResponsesChunkState& state, const Json& event, bool incomplete,
                                            Events& out) {
  const Json* response = member(event, "response");
  if (response && response->is_object())
    if (const Json* usage = member(*response, "usage")) state.usage = translate_usage_responses(*usage);
  std::string stop_reason = "end_turn";
  if (incomplete && response) {
    const Json* details = member(*response, "incomplete_details");
    auto reason = details ? string_member(*details, "reason") : std::nullopt;
    if (reason == "max_output_tokens") stop_reason = "max_tokens";
    if (reason == "content_filter")
      return make_unexpected(ProviderError::content_filter("Azure content filter rejected the response"));
  }
  close_open_blocks(state, out);
  Json usage = state.usage ? std::move(*state.usage) : Json{{"output_tokens", 0}};
  state.usage.reset();
  Json delta = Json::object();
  delta["stop_reason"] = stop_reason;
  out.push_back(MessageDelta{std::move(delta), std::move(usage)});
  out.push_back(MessageStop{});
  state.finished = true;
  return {};
}

void item_added(ResponsesChunkState& state, const Json& event, std::uint64_t output_index, Events& out) {
  const Json* item_ptr = member(event, "item");
  Json item = item_ptr ? *item_ptr : Json();
  std::string kind = string_member(item, "type").value_or("");
  std::uint32_t block = state.block_for(output_index);
  if (kind == "function_call") {
    Json cb = Json::object();
    cb["type"] = "tool_use";
    cb["id"] = string_member(item, "call_id").value_or("");
    cb["name"] = string_member(item, "name").value_or("");
    cb["input"] = Json::object();
    start_block(state, block, std::move(cb), out);
  } else if (kind == "web_search_call") {
    std::optional<std::string> query;
    if (const Json* action = member(item, "action")) {
      const Json* queries = member(*action, "queries");
      if (queries && queries->is_array() && !queries->empty() && (*queries)[0].is_string())
        query = (*queries)[0].get<std::string>();
      else
        query = string_member(*action, "query");
    }
    Json cb = Json::object();
    cb["type"] = "server_tool_use";
    cb["id"] = string_member(item, "id").value_or("");
    cb["name"] = "web_search";
    Json input = Json::object();
    if (query) input["query"] = *query;
    cb["input"] = std::move(input);
    start_block(state, block, std::move(cb), out);
  }
}

}  // namespace

std::uint32_t ResponsesChunkState::block_for(std::uint64_t output_index) {
  auto it = block_map.find(output_index);
  if (it != block_map.end()) return it->second;
  std::uint32_t block = next_block++;
  block_map.emplace(output_index, block);
  return block;
}

Json translate_usage_responses(const Json& usage) {
  auto count = [](const Json* v) -> std::uint64_t { return whole_number(v).value_or(0); };
  const Json* details = member(usage, "input_tokens_details");
  Json j = Json::object();
  j["input_tokens"] = count(member(usage, "input_tokens"));
  j["output_tokens"] = count(member(usage, "output_tokens"));
  j["cache_read_input_tokens"] = count(details ? member(*details, "cached_tokens") : nullptr);
  return j;
}

Result<std::vector<ProviderStreamEvent>, ProviderError> parse_responses_chunk(ResponsesChunkState& state,
                                                                              std::string_view data) {
  Events out;
  if (data == "[DONE]") return out;
  auto parsed = parse_json_strict(data);
  if (!parsed) return make_unexpected(ProviderError::parse(std::nullopt, parsed.error()));
  const Json& event = *parsed;
  auto type = string_member(event, "type");

  if (type == "response.created") {
    if (const Json* response = member(event, "response")) {
      if (!state.response_id) state.response_id = string_member(*response, "id");
      if (!state.model) state.model = string_member(*response, "model");
    }
  }
  if (!state.message_started) {
    state.message_started = true;
    Json message = Json::object();
    message["id"] = state.response_id.value_or("");
    message["type"] = "message";
    message["role"] = "assistant";
    message["model"] = state.model.value_or("");
    message["content"] = Json::array();
    message["usage"] = Json{{"input_tokens", 0}, {"output_tokens", 0}};
    out.push_back(MessageStart{std::move(message), ProviderKind::AzureOpenai});
  }

  auto valid_index = whole_number(member(event, "output_index"));
  std::uint64_t output_index = valid_index.value_or(0);

  if (!type) {
    log::warn(kAzureLogTarget, "responses chunk missing `type`: " + to_json_text(event));
    return out;
  }
  const std::string& t = *type;
  if (t == "error") {
    return make_unexpected(
        ProviderError::provider_stream(std::nullopt, string_member(event, "message").value_or("Azure Responses stream error")));
  }
  if (t == "response.failed") {
    std::optional<std::string> message;
    if (const Json* response = member(event, "response"))
      if (const Json* error = member(*response, "error")) message = string_member(*error, "message");
    std::string m = message.value_or("Azure Responses request failed");
    std::string lower = text::to_lower_ascii(m);
    if (lower.find("content") != std::string::npos && lower.find("filter") != std::string::npos)
      return make_unexpected(ProviderError::content_filter(m));
    return make_unexpected(ProviderError::provider_stream(std::nullopt, m));
  }
  if (t == "response.completed" || t == "response.incomplete") {
    auto done = finish_response(state, event, t == "response.incomplete", out);
    if (!done) return make_unexpected(std::move(done).error());
  } else if (t == "response.output_item.added") {
    item_added(state, event, output_index, out);
  } else if (t == "response.output_item.done") {
    if (valid_index) {
      auto it = state.block_map.find(*valid_index);
      if (it != state.block_map.end() && state.open_blocks.erase(it->second)) out.push_back(ContentBlockStop{it->second});
    }
  } else if (t == "response.output_text.delta") {
    streamed_delta(state, event, output_index, text_block(), "text_delta", "text", out);
  } else if (t == "response.reasoning_summary_text.delta") {
    streamed_delta(state, event, output_index, thinking_block(), "thinking_delta", "thinking", out);
  } else if (t == "response.output_text.annotation.added") {
    std::uint32_t block = state.block_for(output_index);
    const Json* annotation = member(event, "annotation");
    if (annotation && string_member(*annotation, "type") == "url_citation") {
      if (auto url = string_member(*annotation, "url")) {
        Json citation = Json::object();
        citation["type"] = "web_search_result_location";
        citation["url"] = *url;
        auto title = string_member(*annotation, "title");
        citation["title"] = title ? Json(*title) : Json(nullptr);
        Json delta = Json::object();
        delta["type"] = "citations_delta";
        delta["citation"] = std::move(citation);
        out.push_back(ContentBlockDelta{block, std::move(delta)});
      }
    }
  } else if (t == "response.function_call_arguments.delta") {
    std::uint32_t block = state.block_for(output_index);
    auto delta = string_member(event, "delta");
    if (delta && !delta->empty()) {
      Json d = Json::object();
      d["type"] = "input_json_delta";
      d["partial_json"] = *delta;
      out.push_back(ContentBlockDelta{block, std::move(d)});
    }
  }
  return out;
}

}  // namespace tavlin::llm
