// The front-end's reply records (one per bridge operation, tagged by "status") and their
// mapping to the HTTP answer an agent tool receives.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "lib/result.h"

namespace tavlin::bridge {

enum class Operation {
  CreateSource,
  ListBits,
  ListSources,
  GetProjectContext,
  GetResearchBrief,
  ListDocuments,
  ListTasks,
  FindReferences,
  ListResolvedAnnotations,
  FindPapers,
};

// "create-source", "list-bits" ...: the part of the request event's name between
// "tavlin://bridge/" and "-request".
std::string_view operation_name(Operation op);
// "tavlin://bridge/<name>-request"
std::string request_event(Operation op);

// A complete HTTP answer, before framing.
struct HttpAnswer {
  unsigned status = 200;
  std::string content_type;  // empty: no body, no content type
  std::string body;
};

inline constexpr std::string_view kJsonContentType = "application/json";
inline constexpr std::string_view kPlainTextContentType = "text/plain; charset=utf-8";

// {"ok":false,"code":…,"message":…,"retryable":…} with the given status.
HttpAnswer error_response(unsigned status, std::string_view code, std::string_view message, bool retryable);
HttpAnswer plain_text(unsigned status, std::string_view text);
HttpAnswer json_answer(unsigned status, const Json& body);

// Status of a front-end error code on the read routes, and on the create-source route.
unsigned read_error_code_to_status(std::string_view code);
unsigned create_source_error_code_to_status(std::string_view code);

struct ReplyError {
  std::string code;
  std::string message;
  bool retryable = false;
};

// One reply record as read: either the error variant, or the success fields already in the
// order (and with the presence rules) of the success body, so the body is written as is.
struct ReplyRecord {
  std::optional<ReplyError> error;
  Json success = Json::object();
  bool ok() const { return !error.has_value(); }
};

// One type per operation, so a reply can only reach a request of its own operation.
struct BridgeResponse : ReplyRecord {};
struct ListBitsResponse : ReplyRecord {};
struct ListSourcesResponse : ReplyRecord {};
struct GetProjectContextResponse : ReplyRecord {};
struct GetResearchBriefResponse : ReplyRecord {};
struct ListDocumentsResponse : ReplyRecord {};
struct ListTasksResponse : ReplyRecord {};
struct FindReferencesResponse : ReplyRecord {};
struct ListResolvedAnnotationsResponse : ReplyRecord {};
struct FindPapersResponse : ReplyRecord {};

// Reads the reply record of an operation; the error is the reader's reason, e.g.
// "missing field `bits`" or "unknown variant `ok`, expected `success` or `error`".
Result<ReplyRecord> read_reply(Operation op, const Json& value);

template <class T>
Result<T> read_reply_as(Operation op, const Json& value) {
  auto record = TRY(read_reply(op, value));
  T typed;
  static_cast<ReplyRecord&>(typed) = std::move(record);
  return typed;
}

// The HTTP answer for a reply that reached its request.
HttpAnswer reply_to_http(Operation op, const ReplyRecord& reply);

}  // namespace tavlin::bridge
