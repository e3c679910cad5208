/*
 * Checks the front-end's replies against a schema for each operation and turns them into HTTP
 * answers. read_reply takes a reply as an object or as an array, uses its tag to choose the
 * success or the error fields, and copies just those fields into a new record, so unknown keys
 * never reach the agent. reply_to_http then sends that record with status 200, or maps the error
 * code to a status. Both steps must be given the same operation, since the schema and the status
 * mapping depend on it.
 */
#include "bridge/replies.h"

#include <vector>

namespace tavlin::bridge {
namespace {

// The kinds differ mostly in how they treat null. Text, Bool and Array refuse it as a wrong type,
// Any keeps it, and the two optional text kinds treat it as absent.
enum class FieldKind {
  Text,               // required string
  Bool,               // required boolean
  Array,              // required array; items passed through untouched
  Any,                // required, any JSON value (null included)
  TextOrNull,         // optional string; written as null when absent
  TextOmitted,        // optional string; left out when absent
  AnnotationResults,  // array of create-source annotation results; absent reads as []
};

struct Field {
  const char* name;
  FieldKind kind;
};

// The record name appears in error messages only. Just the success fields vary by operation; the
// error fields are shared.
struct Schema {
  const char* record;
  std::vector<Field> success;
};

// Every operation fails with these same three fields, and to_error depends on all three being
// required here.
const std::vector<Field>& error_fields() {
  static const std::vector<Field> fields{
      {"code", FieldKind::Text}, {"message", FieldKind::Text}, {"retryable", FieldKind::Bool}};
  return fields;
}

// The schemas are built on the first call, whatever the operation, and live until the program
// ends, so the returned reference stays valid. The order of fields matters: it is the order of
// checking, and also the order of elements in the array form.
const Schema& schema(Operation op) {
  using K = FieldKind;
  // annotations has to stay last, because the array form allows a field to be left out only at the
  // end.
  static const Schema create_source{"BridgeResponse",
                                    {{"source_id", K::Text},
                                     {"workspace_id", K::TextOrNull},
                                     {"path", K::Text},
                                     {"annotations", K::AnnotationResults}}};
  static const Schema list_bits{"ListBitsResponse", {{"workspace_id", K::Text}, {"bits", K::Array}}};
  static const Schema list_tasks{"ListTasksResponse", {{"workspace_id", K::Text}, {"tasks", K::Array}}};
  static const Schema list_sources{"ListSourcesResponse", {{"workspace_id", K::Text}, {"sources", K::Array}}};
  static const Schema list_documents{"ListDocumentsResponse", {{"documents", K::Array}}};
  static const Schema find_papers{"FindPapersResponse",
                                  {{"workspace_id", K::Text},
                                   {"results", K::Array},
                                   {"truncated", K::Bool},
                                   {"provider_errors", K::Array}}};
  static const Schema find_references{"FindReferencesResponse",
                                      {{"workspace_id", K::Text},
                                       {"source_id", K::Text},
                                       {"references", K::Array},
                                       {"truncated", K::Bool}}};
  static const Schema research_brief{"GetResearchBriefResponse",
                                     {{"document_id", K::Text},
                                      {"document_path", K::Text},
                                      {"document_title", K::Text},
                                      {"body", K::Text},
                                      {"inquiry", K::Any},
                                      {"project_brief", K::TextOrNull},
                                      {"research_conventions", K::Text},
                                      {"annotations", K::Array},
                                      {"linked_sources", K::Array},
                                      {"inquiry_support", K::Array},
                                      {"open_tasks", K::Array},
                                      {"margin", K::Text},
                                      {"generated_at", K::Text}}};
  // In the object form only exists is required, so {"status":"success","exists":false} is a
  // complete reply.
  static const Schema project_context{"GetProjectContextResponse",
                                      {{"exists", K::Bool},
                                       {"folder_id", K::TextOmitted},
                                       {"description", K::TextOmitted},
                                       {"audience", K::TextOmitted},
                                       {"voice", K::TextOmitted},
                                       {"agent_notes", K::TextOmitted},
                                       {"research_conventions", K::TextOmitted},
                                       {"rendered_markdown", K::TextOmitted},
                                       {"updated_at", K::TextOmitted},
                                       {"reason", K::TextOmitted}}};
  static const Schema resolved_annotations{"ListResolvedAnnotationsResponse",
                                           {{"workspace_id", K::Text},
                                            {"document_id", K::Text},
                                            {"document_path", K::Text},
                                            {"document_title", K::Text},
                                            {"resolved", K::Array},
                                            {"truncated", K::Bool}}};
  // There is no default label, so a compiler that warns about unhandled enum values can point out
  // an operation added without a schema.
  switch (op) {
    case Operation::CreateSource: return create_source;
    case Operation::ListBits: return list_bits;
    case Operation::ListSources: return list_sources;
    case Operation::GetProjectContext: return project_context;
    case Operation::GetResearchBrief: return research_brief;
    case Operation::ListDocuments: return list_documents;
    case Operation::ListTasks: return list_tasks;
    case Operation::FindReferences: return find_references;
    case Operation::ListResolvedAnnotations: return resolved_annotations;
    case Operation::FindPapers: return find_papers;
  }
  return list_bits;
}

// Describes the value found beside the type wanted; the caller adds the place through at.
std::string mismatch(const Json& v, std::string_view expected) {
  return "invalid type: " + describe_json_value(v) + ", expected " + std::string(expected);
}
// Puts the place in front of a reason, as in "annotations[1].quote: invalid type: ...". An empty
// path leaves the reason as it is.
std::string at(std::string_view path, std::string reason) {
  return path.empty() ? reason : std::string(path) + ": " + reason;
}

// One annotation result: quote and status required, annotation_id and message optional;
// written back with quote, status, then the optional ones when present.
Result<Json> read_annotation_result(const Json& item, const std::string& path) {
  if (!item.is_object()) return Err(at(path, mismatch(item, "struct CreateSourceAnnotationResult")));
  Json out = Json::object();
  for (const char* name : {"quote", "status"}) {
    auto it = item.find(name);
    // A missing field is reported at the item, for example "annotations[0]: missing field
    // `quote`", whereas a wrong type names the field as well.
    if (it == item.end()) return Err(at(path, std::string("missing field `") + name + "`"));
    if (!it->is_string()) return Err(at(path + "." + name, mismatch(*it, "a string")));
    out[name] = *it;
  }
  for (const char* name : {"annotation_id", "message"}) {
    auto it = item.find(name);
    // Null counts as absent here and the key is left out of the result; for quote and status
    // above, null is a type error.
    if (it == item.end() || it->is_null()) continue;
    if (!it->is_string()) return Err(at(path + "." + name, mismatch(*it, "a string")));
    out[name] = *it;
  }
  return out;
}

// Reads one field's value (present = found in the record); writes it into `out`.
Status read_field(const Field& field, const Json* value, Json& out) {
  // Copied into a string because the name serves as a key and as part of several messages.
  const std::string name = field.name;
  auto missing = [&] { return Err("missing field `" + name + "`"); };
  switch (field.kind) {
    case FieldKind::Text:
      if (!value) return missing();
      if (!value->is_string()) return Err(at(name, mismatch(*value, "a string")));
      out[name] = *value;
      return {};
    case FieldKind::Bool:
      if (!value) return missing();
      if (!value->is_boolean()) return Err(at(name, mismatch(*value, "a boolean")));
      out[name] = *value;
      return {};
    case FieldKind::Array:
      if (!value) return missing();
      if (!value->is_array()) return Err(at(name, mismatch(*value, "a sequence")));
      out[name] = *value;
      return {};
    case FieldKind::Any:
      if (!value) return missing();
      // No type check, but the field itself must be there: null is accepted, a missing key is not.
      out[name] = *value;
      return {};
    case FieldKind::TextOrNull:
      if (!value || value->is_null()) {
        // The key is written even without a value, so agents find it in each reply of this shape.
        out[name] = nullptr;
        return {};
      }
      if (!value->is_string()) return Err(at(name, mismatch(*value, "a string")));
      out[name] = *value;
      return {};
    case FieldKind::TextOmitted:
      // Nothing is written, so the key is missing from the answer, unlike TextOrNull.
      if (!value || value->is_null()) return {};
      if (!value->is_string()) return Err(at(name, mismatch(*value, "a string")));
      out[name] = *value;
      return {};
    case FieldKind::AnnotationResults: {
      Json items = Json::array();
      // Only a missing field reads as an empty list. An explicit null has a value pointer and
      // fails the array check.
      if (value) {
        if (!value->is_array()) return Err(at(name, mismatch(*value, "a sequence")));
        for (std::size_t i = 0; i < value->size(); ++i) {
          auto item = read_annotation_result((*value)[i], name + "[" + std::to_string(i) + "]");
          // The first bad item rejects the whole reply; results are not dropped one by one.
          if (!item) return Err(std::move(item).error());
          items.push_back(std::move(*item));
        }
      }
      out[name] = std::move(items);
      return {};
    }
  }
  return {};
}

// Walks the schema and not the record, so extra keys are ignored and, of several faults, the one
// earliest in the schema is reported.
Status read_fields(const std::vector<Field>& fields, const Json& record, Json& out) {
  for (const auto& f : fields) {
    auto it = record.find(f.name);
    // A null pointer stands for a missing key, which keeps it apart from a key whose value is JSON
    // null.
    TRY_STATUS(read_field(f, it == record.end() ? nullptr : &*it, out));
  }
  return {};
}

// The positional form: [tag, field1, field2 ...] in the order of the variant's fields; a
// defaulted field at the end may be left out.
Status read_positional_fields(const std::vector<Field>& fields, const Json& array, std::string_view variant,
                              Json& out) {
  // The first element is the tag. The subtraction cannot wrap, because read_reply has already
  // refused an empty array.
  std::size_t given = array.size() - 1;
  std::size_t required = fields.size();
  // Only an annotation list in last place may be left out; optional text fields still need an
  // element, which may be null. For create-source, ["success", "s1", null, "a.md"] has three
  // values where three or four are allowed, and its annotations become [].
  if (!fields.empty() && fields.back().kind == FieldKind::AnnotationResults) --required;
  if (given < required || given > fields.size())
    return Err("invalid length " + std::to_string(given) + ", expected struct variant " + std::string(variant) +
               " with " + std::to_string(fields.size()) + " elements");
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Element i + 1 holds field i because of the tag. After the length check, the pointer can be
    // null only for the omitted annotation list.
    const Json* value = i + 1 < array.size() ? &array[i + 1] : nullptr;
    TRY_STATUS(read_field(fields[i], value, out));
  }
  return {};
}

// Expects fields already checked against error_fields: the keys are read without a lookup test and
// converted without a type test.
Result<ReplyError> to_error(const Json& fields) {
  return ReplyError{fields["code"].get<std::string>(), fields["message"].get<std::string>(),
                    fields["retryable"].get<bool>()};
}

}  // namespace

// These names are part of the interface with the front-end: both the request events and the
// bridge_respond_* commands are built from them, so a changed name changes both.
std::string_view operation_name(Operation op) {
  switch (op) {
    case Operation::CreateSource: return "create-source";
    case Operation::ListBits: return "list-bits";
    case Operation::ListSources: return "list-sources";
    case Operation::GetProjectContext: return "get-project-context";
    case Operation::GetResearchBrief: return "get-research-brief";
    case Operation::ListDocuments: return "list-documents";
    case Operation::ListTasks: return "list-tasks";
    case Operation::FindReferences: return "find-references";
    case Operation::ListResolvedAnnotations: return "list-resolved-annotations";
    case Operation::FindPapers: return "find-papers";
  }
  return "";
}

std::string request_event(Operation op) { return "tavlin://bridge/" + std::string(operation_name(op)) + "-request"; }

// The one shape for errors sent as JSON: ok is always false, and retryable tells the agent whether
// repeating the request makes sense.
HttpAnswer error_response(unsigned status, std::string_view code, std::string_view message, bool retryable) {
  Json body = Json::object();
  body["ok"] = false;
  body["code"] = code;
  body["message"] = message;
  body["retryable"] = retryable;
  return json_answer(status, body);
}

HttpAnswer plain_text(unsigned status, std::string_view text) {
  return HttpAnswer{status, std::string(kPlainTextContentType), std::string(text)};
}

HttpAnswer json_answer(unsigned status, const Json& body) {
  return HttpAnswer{status, std::string(kJsonContentType), to_json_text(body)};
}

// Maps the codes of all operations but create-source. Conditions of the application itself give
// 503, refused input 422 and a document that cannot be found 404; an unknown code falls through to
// 500 and still reaches the agent in the body.
unsigned read_error_code_to_status(std::string_view code) {
  if (code == "bridge_disabled" || code == "tavlin_starting" || code == "no_workspace_open" ||
      code == "tavlin_unavailable")
    return 503;
  if (code == "validation_failed") return 422;
  if (code == "unknown_document" || code == "no_active_document") return 404;
  return 500;
}

// Differs from the read mapping in having no 404: unknown_document or no_active_document from
// create-source gives 500.
unsigned create_source_error_code_to_status(std::string_view code) {
  if (code == "bridge_disabled" || code == "tavlin_starting" || code == "no_workspace_open" ||
      code == "tavlin_unavailable")
    return 503;
  if (code == "validation_failed") return 422;
  return 500;
}

// Yields a record with either the success fields or the error set. An Err means that the reply
// itself was malformed, which is different from a well-formed reply that reports an error.
Result<ReplyRecord> read_reply(Operation op, const Json& value) {
  const Schema& s = schema(op);
  const std::string record = s.record;
  // Points into value, which outlives it, so both forms can share the checks below without copying
  // the tag.
  const Json* tag = nullptr;
  if (value.is_object()) {
    auto it = value.find("status");
    if (it == value.end()) return Err("missing field `status`");
    tag = &*it;
  } else if (value.is_array()) {
    if (value.empty()) return Err("invalid length 0, expected internally tagged enum " + record);
    // In the array form the tag comes first, so ["error", "validation_failed", "Bad title", false]
    // carries code, message and retryable after it.
    tag = &value[0];
  } else {
    return Err(mismatch(value, "internally tagged enum " + record));
  }
  // Needed before the string reference is taken, as get_ref throws when the value has another
  // type.
  if (!tag->is_string()) return Err(mismatch(*tag, "variant identifier"));
  const std::string& name = tag->get_ref<const std::string&>();
  bool success;
  if (name == "success")
    success = true;
  else if (name == "error")
    success = false;
  else
    return Err("unknown variant `" + name + "`, expected `success` or `error`");

  // The tag alone decides which fields are required: an error reply need not carry success fields,
  // and those it does carry are dropped in the object form.
  const auto& fields = success ? s.success : error_fields();
  // Built from nothing rather than by editing value, so the status tag does not appear in what is
  // sent on.
  Json out = Json::object();
  if (value.is_object()) {
    TRY_STATUS(read_fields(fields, value, out));
  } else {
    TRY_STATUS(read_positional_fields(fields, value, record + (success ? "::Success" : "::Error"), out));
  }
  ReplyRecord reply;
  if (success)
    reply.success = std::move(out);
  else
    reply.error = TRY(to_error(out));
  return reply;
}

HttpAnswer reply_to_http(Operation op, const ReplyRecord& reply) {
  // A set error decides the outcome; success is meaningful only without one.
  if (reply.error) {
    const auto& e = *reply.error;
    // The operation matters here because the two mappings treat the document codes differently.
    unsigned status = op == Operation::CreateSource ? create_source_error_code_to_status(e.code)
                                                    : read_error_code_to_status(e.code);
    return error_response(status, e.code, e.message, e.retryable);
  }
  // The success body holds the schema's fields alone, with no ok flag, so agents tell the two
  // outcomes apart by the HTTP status or by the ok key of an error.
  return json_answer(200, reply.success);
}

}  // namespace tavlin::bridge
