#include "llm/responses_request.h"

#include "lib/log.h"

namespace tavlin::llm {
namespace {

constexpr const char* kWebSearchSources = "web_search_call.action.sources";

// A string member, or the empty text.
std::string str_or_empty(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

Json part(const char* type, const char* key, std::string value) {
  Json j = Json::object();
  j["type"] = type;
  j[key] = std::move(value);
  return j;
}

Json message_item(const std::string& role, Json content) {
  Json j = Json::object();
  j["type"] = "message";
  j["role"] = role;
  j["content"] = std::move(content);
  return j;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool is_web_tool(const std::string& type, const std::string& name) {
  if (type == "web_fetch") return true;
  if (type.size() >= 10 && (starts_with(type, "web_search") || starts_with(type, "web_fetch"))) return true;
  return name == "web_fetch" || name == "web_search";
}

std::optional<Json> map_tool_choice(const Json& choice) {
  if (choice.is_string()) return choice;
  if (!choice.is_object()) return std::nullopt;
  std::string type = str_or_empty(choice, "type");
  if (type == "auto") return Json("auto");
  if (type == "none") return Json("none");
  if (type == "any") return Json("required");
  if (type == "tool") {
    const Json* name = member(choice, "name");
    if (!name || !name->is_string()) return std::nullopt;
    Json j = Json::object();
    j["type"] = "function";
    j["name"] = *name;
    return j;
  }
  return std::nullopt;
}

std::vector<Json> translate_user(const Json& content) {
  std::vector<Json> items;
  if (content.is_string()) {
    const auto& s = content.get_ref<const std::string&>();
    if (!s.empty()) items.push_back(message_item("user", Json::array({part("input_text", "text", s)})));
    return items;
  }
  if (!content.is_array()) return items;
  Json parts = Json::array();
  for (const auto& block : content) {
    if (!block.is_object()) continue;
    std::string type = str_or_empty(block, "type");
    if (type == "tool_result") {
      Json item = Json::object();
      item["type"] = "function_call_output";
      item["call_id"] = str_or_empty(block, "tool_use_id");
      const Json* inner = member(block, "content");
      if (inner && inner->is_string())
        item["output"] = *inner;
      else if (inner && inner->is_array())
        item["output"] = flatten_text_blocks(*inner);
      else
        item["output"] = "";
      items.push_back(std::move(item));
    } else if (type == "image") {
      const Json* source = member(block, "source");
      if (auto url = responses_image_url(source ? *source : Json())) parts.push_back(part("input_image", "image_url", *url));
    } else if (type == "text") {
      const Json* t = member(block, "text");
      if (t && t->is_string()) parts.push_back(part("input_text", "text", t->get<std::string>()));
    } else {
      log::warn(kAzureLogTarget, "responses: skipping user content block type: " + type);
    }
  }
  if (!parts.empty()) items.push_back(message_item("user", std::move(parts)));
  return items;
}

std::vector<Json> translate_assistant(const Json& content) {
  std::vector<Json> items;
  if (content.is_string()) {
    const auto& s = content.get_ref<const std::string&>();
    if (!s.empty()) items.push_back(message_item("assistant", Json::array({part("output_text", "text", s)})));
    return items;
  }
  if (!content.is_array()) return items;
  std::string joined;
  bool any_text = false;
  std::vector<Json> calls;
  for (const auto& block : content) {
    if (!block.is_object()) continue;
    std::string type = str_or_empty(block, "type");
    if (type == "text") {
      const Json* t = member(block, "text");
      if (t && t->is_string()) {
        if (any_text) joined += "\n\n";
        joined += t->get<std::string>();
        any_text = true;
      }
    } else if (type == "tool_use") {
      Json call = Json::object();
      call["type"] = "function_call";
      call["call_id"] = str_or_empty(block, "id");
      call["name"] = str_or_empty(block, "name");
      const Json* input = member(block, "input");
      Json args = (input && !input->is_null()) ? *input : Json::object();
      std::string text;
      try {
        text = args.dump();
      } catch (const std::exception&) {
        text = "{}";
      }
      call["arguments"] = text;
      calls.push_back(std::move(call));
    } else {
      log::warn(kAzureLogTarget, "responses: skipping assistant content block type: " + type);
    }
  }
  if (!joined.empty()) items.push_back(message_item("assistant", Json::array({part("output_text", "text", joined)})));
  for (auto& c : calls) items.push_back(std::move(c));
  return items;
}

}  // namespace

std::optional<std::string> flatten_system_to_string(const Json& system) {
  if (system.is_string()) return system.get<std::string>();
  if (!system.is_array()) return std::nullopt;
  std::string out;
  bool any = false;
  for (const auto& block : system) {
    if (!block.is_object() || str_or_empty(block, "type") != "text") continue;
    const Json* t = member(block, "text");
    if (!t || !t->is_string()) continue;
    if (any) out += "\n\n";
    out += t->get<std::string>();
    any = true;
  }
  if (!any) return std::nullopt;
  return out;
}

std::string flatten_text_blocks(const Json& blocks) {
  if (!blocks.is_array()) return {};
  return flatten_system_to_string(blocks).value_or("");
}

std::optional<std::string> responses_image_url(const Json& source) {
  if (!source.is_object()) return std::nullopt;
  std::string type = str_or_empty(source, "type");
  if (type == "base64") {
    const Json* media = member(source, "media_type");
    const Json* data = member(source, "data");
    if (!media || !media->is_string() || !data || !data->is_string()) return std::nullopt;
    return "data:" + media->get<std::string>() + ";base64," + data->get<std::string>();
  }
  if (type == "url") {
    const Json* url = member(source, "url");
    if (!url || !url->is_string()) return std::nullopt;
    return url->get<std::string>();
  }
  return std::nullopt;
}

std::vector<Json> translate_message_responses(const Json& message) {
  if (!message.is_object()) return {};
  const Json* role = member(message, "role");
  if (!role || !role->is_string()) return {};
  const Json* content_ptr = member(message, "content");
  Json content = content_ptr ? *content_ptr : Json();
  const std::string& r = role->get_ref<const std::string&>();
  if (r == "user") return translate_user(content);
  if (r == "assistant") return translate_assistant(content);
  std::string text;
  if (content.is_string())
    text = content.get<std::string>();
  else if (content.is_array())
    text = flatten_text_blocks(content);
  if (text.empty()) return {};
  return {message_item(r, Json::array({part("input_text", "text", text)}))};
}

Json translate_request_body_responses(const Json& request, std::string_view deployment) {
  static const Json kEmpty = Json::object();
  const Json& body = request.is_object() ? request : kEmpty;
  auto get = [&](const char* key) -> Json {
    const Json* v = member(body, key);
    return v ? *v : Json();
  };
  Json max_tokens = get("max_tokens");
  Json system = get("system");
  Json messages = get("messages");
  Json tools = get("tools");
  Json tool_choice = get("tool_choice");
  const Json* tool_choice_ptr = member(body, "tool_choice");
  Json output_config = get("output_config");
  std::optional<std::string> effort;
  if (const Json* e = member(output_config, "effort"); e && e->is_string()) effort = e->get<std::string>();

  Json input = Json::array();
  if (messages.is_array())
    for (const auto& m : messages)
      for (auto& item : translate_message_responses(m)) input.push_back(std::move(item));

  Json out = Json::object();
  out["model"] = std::string(deployment);
  if (auto instructions = flatten_system_to_string(system); instructions && !instructions->empty())
    out["instructions"] = *instructions;
  if (!max_tokens.is_null()) out["max_output_tokens"] = max_tokens;
  out["input"] = std::move(input);
  out["stream"] = true;
  if (effort) {
    Json reasoning = Json::object();
    reasoning["effort"] = *effort;
    out["reasoning"] = std::move(reasoning);
  }

  Json entries = Json::array();
  bool web_tool = false;
  if (tools.is_array()) {
    for (const auto& tool : tools) {
      if (!tool.is_object()) continue;
      std::string type = str_or_empty(tool, "type");
      std::string name = str_or_empty(tool, "name");
      if (is_web_tool(type, name)) {
        web_tool = true;
        continue;
      }
      const Json* name_value = member(tool, "name");
      if (!name_value || !name_value->is_string()) continue;
      Json entry = Json::object();
      entry["type"] = "function";
      entry["name"] = name;
      if (const Json* d = member(tool, "description"); d && d->is_string()) entry["description"] = *d;
      if (const Json* schema = member(tool, "input_schema"))
        entry["parameters"] = *schema;
      else
        entry["parameters"] = Json{{"type", "object"}, {"properties", Json::object()}};
      entries.push_back(std::move(entry));
    }
    if (web_tool) entries.push_back(Json{{"type", "web_search"}});
  }
  if (!entries.empty()) {
    out["tools"] = std::move(entries);
    if (web_tool) out["include"] = Json::array({kWebSearchSources});
    if (tool_choice_ptr)
      if (auto mapped = map_tool_choice(tool_choice)) out["tool_choice"] = *mapped;
  }
  return out;
}

}  // namespace tavlin::llm
