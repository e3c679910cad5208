#include "bridge/server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <functional>
#include <limits>
#include <list>
#include <mutex>
#include <set>
#include <string>

#include "bridge/queries.h"
#include "lib/log.h"
#include "lib/text.h"

namespace tavlin::bridge {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;

constexpr const char* kTarget = "tavlin_lib::bridge";
constexpr std::string_view kBearerPrefix = "Bearer ";
constexpr std::size_t kHeaderLimit = 64 * 1024;
constexpr std::chrono::seconds kReadTimeout{30};
constexpr std::chrono::seconds kWriteTimeout{30};
constexpr std::chrono::milliseconds kAcceptRetryDelay{100};
// The least time a connection without the token has for its request head before a newcomer may
// take its slot.
constexpr std::chrono::milliseconds kHeadGrace{250};

constexpr std::string_view kStartingMessage = "Morva is starting; the renderer hasn't completed bootstrap yet.";
constexpr std::string_view kWithdrawnMessage =
    "Workspace path is not available; renderer signalled un-ready mid-request.";
constexpr std::string_view kTimeoutMessage = "Renderer did not respond within the timeout window.";
constexpr std::string_view kEarlierPendingMessage =
    "An earlier request with this client_request_id is still waiting for the renderer; retry later.";
constexpr std::string_view kFindPapersTimeoutMessage =
    "Renderer did not respond within the timeout window (provider search can take ~30s under arXiv throttling — "
    "retry once).";

// An agent's body is stored by the front-end and comes back inside replies, page messages
// and files; this bound leaves room for that wrapping under the readers' general one.
constexpr std::size_t kBodyDepth = 128;
static_assert(kBodyDepth + 64 <= kMaxJsonDepth);

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

constexpr std::uint32_t kListDefaultLimit = 20;
constexpr std::uint32_t kListMaxLimit = 50;

const char* const kLoopbackNames[] = {"127.0.0.1", "localhost", "[::1]"};

// Plain visible ASCII (and tab), the only header values the checks accept.
bool visible_ascii(std::string_view v) {
  for (unsigned char c : v)
    if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return false;
  return true;
}

// Rust-style debug form of an optional text, for log lines: Some("…") or None.
std::string debug_optional(const std::optional<std::string>& v) {
  if (!v) return "None";
  std::string quoted;
  for (char c : *v) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return "Some(\"" + log::escape_for_log(quoted) + "\")";
}

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += "\"" + log::escape_for_log(items[i]) + "\"";
  }
  return out + "]";
}

Status emit_event(BridgeContext& ctx, const std::string& event, const Json& payload) {
  if (ctx.options.emit) return ctx.options.emit(*ctx.app, event, payload);
  try {
    ctx.app->emit(event, payload);
    return {};
  } catch (const std::exception& e) {
    return Err(e.what());
  }
}

HttpAnswer starting() { return error_response(503, "tavlin_starting", kStartingMessage, true); }
HttpAnswer withdrawn() { return error_response(503, "tavlin_starting", kWithdrawnMessage, true); }
HttpAnswer validation_failed(std::string_view message) {
  return error_response(400, "validation_failed", message, false);
}
HttpAnswer query_rejection(const std::string& reason) {
  return plain_text(400, "Failed to deserialize query string: " + reason);
}

template <class T>
Correlations<T>& registry_of(BridgeState& s);
template <>
Correlations<ListBitsResponse>& registry_of(BridgeState& s) { return s.list_bits; }
template <>
Correlations<ListSourcesResponse>& registry_of(BridgeState& s) { return s.list_sources; }
template <>
Correlations<GetProjectContextResponse>& registry_of(BridgeState& s) { return s.get_project_context; }
template <>
Correlations<GetResearchBriefResponse>& registry_of(BridgeState& s) { return s.get_research_brief; }
template <>
Correlations<ListDocumentsResponse>& registry_of(BridgeState& s) { return s.list_documents; }
template <>
Correlations<ListTasksResponse>& registry_of(BridgeState& s) { return s.list_tasks; }
template <>
Correlations<FindReferencesResponse>& registry_of(BridgeState& s) { return s.find_references; }
template <>
Correlations<ListResolvedAnnotationsResponse>& registry_of(BridgeState& s) { return s.list_resolved_annotations; }
template <>
Correlations<FindPapersResponse>& registry_of(BridgeState& s) { return s.find_papers; }

using PayloadBuilder = std::function<Json(const std::string& correlation_id)>;
using LogLine = std::function<std::string(const std::string& correlation_id)>;

// Register, emit, wait, map: the part every forwarding route shares once it is ready and
// its parameters are valid. Runs on the connection's strand.
template <class T>
asio::awaitable<HttpAnswer> exchange(BridgeContext& ctx, Operation op, PayloadBuilder payload, LogLine info_line,
                                     std::chrono::milliseconds wait, std::string_view timeout_message) {
  auto& registry = registry_of<T>(*ctx.state);
  const std::string name(operation_name(op));
  auto [id, receiver] = registry.register_pending();
  auto emitted = emit_event(ctx, request_event(op), payload(id));
  if (!emitted) {
    registry.drop_pending(id);
    log::error(kTarget, "bridge: failed to emit " + name + " event: " + log::escape_for_log(emitted.error()));
    co_return error_response(500, "internal_error", "Failed to dispatch " + name + " event to renderer.", true);
  }
  log::info(kTarget, info_line(id));
  switch (co_await receiver->wait_for(wait)) {
    case OneShot<T>::Outcome::Value:
      co_return reply_to_http(op, receiver->take());
    case OneShot<T>::Outcome::Closed:
      registry.drop_pending(id);
      co_return error_response(503, "tavlin_unavailable",
                               "Renderer dropped the " + name + " request without responding.", true);
    case OneShot<T>::Outcome::TimedOut:
      break;
  }
  registry.drop_pending(id);
  log::warn(kTarget, "bridge: timeout on " + name + " correlation_id=" + id);
  co_return error_response(503, "tavlin_unavailable", timeout_message, true);
}

// Readiness (twice: once to answer "starting", once for the request's snapshot).
std::variant<std::string, HttpAnswer> ready_snapshot(BridgeState& state) {
  if (!state.workspace_path()) return starting();
  auto snapshot = state.workspace_path();
  if (!snapshot) return withdrawn();
  return std::move(*snapshot);
}

void put_optional(Json& j, const char* key, const std::optional<std::string>& v) {
  if (v) j[key] = *v;
}
Json optional_or_null(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// ---- create-source body --------------------------------------------------------------------

struct CreateSourceRequest {
  std::string client_request_id, title, markdown, provenance;
  std::optional<Json> metadata;
  std::optional<std::string> workspace;
  std::string agent;
  std::optional<std::string> skill_run, task_id;
  Json annotations = Json::array();  // CreateSourceAnnotationRequest items, in the envelope's form
};

std::string mismatch(const Json& v, std::string_view expected) {
  return "invalid type: " + describe_json_value(v) + ", expected " + std::string(expected);
}
std::string at(const std::string& path, const std::string& reason) {
  return path.empty() ? reason : path + ": " + reason;
}

Result<std::string> required_text(const Json& obj, const char* name, const std::string& path) {
  auto it = obj.find(name);
  if (it == obj.end()) return Err(at(path, std::string("missing field `") + name + "`"));
  std::string field_path = path.empty() ? name : path + "." + name;
  if (!it->is_string()) return Err(at(field_path, mismatch(*it, "a string")));
  return it->get<std::string>();
}
Result<std::optional<std::string>> optional_text(const Json& obj, const char* name, const std::string& path) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  std::string field_path = path.empty() ? name : path + "." + name;
  if (!it->is_string()) return Err(at(field_path, mismatch(*it, "a string")));
  return std::optional<std::string>{it->get<std::string>()};
}
// Moves the member out of the body (values from agents are moved along, never copied).
std::optional<Json> optional_any(Json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  return std::move(*it);
}

Result<Json> read_annotation_request(Json& item, const std::string& path) {
  if (!item.is_object()) return Err(at(path, mismatch(item, "struct CreateSourceAnnotationRequest")));
  Json out = Json::object();
  for (const char* name : {"quote", "body", "kind", "why"}) out[name] = TRY(required_text(item, name, path));
  if (auto link = optional_any(item, "link")) out["link"] = std::move(*link);
  return out;
}

Result<CreateSourceRequest> read_create_source(Json body) {
  if (!body.is_object()) return Err(mismatch(body, "struct CreateSourceRequest"));
  CreateSourceRequest r;
  r.client_request_id = TRY(required_text(body, "client_request_id", ""));
  r.title = TRY(required_text(body, "title", ""));
  r.markdown = TRY(required_text(body, "markdown", ""));
  r.provenance = TRY(required_text(body, "provenance", ""));
  r.workspace = TRY(optional_text(body, "workspace", ""));
  r.agent = TRY(required_text(body, "agent", ""));
  r.skill_run = TRY(optional_text(body, "skill_run", ""));
  r.task_id = TRY(optional_text(body, "task_id", ""));
  r.metadata = optional_any(body, "metadata");
  if (auto it = body.find("annotations"); it != body.end()) {
    if (!it->is_array()) return Err(at("annotations", mismatch(*it, "a sequence")));
    for (std::size_t i = 0; i < it->size(); ++i)
      r.annotations.push_back(TRY(read_annotation_request((*it)[i], "annotations[" + std::to_string(i) + "]")));
  }
  return r;
}

// Where the strict reader found a key given twice in one object: in the body's own record or
// an annotation item (a field repeated, which the record reader refuses) or deeper, inside a
// value such as `metadata` or a `link` that is taken as any JSON (the text itself is refused).
struct RepeatedKey {
  bool in_record = false;
  std::string path;  // "" for the body, "annotations[i]" for an item
  std::string key;
};

// Walks a text the strict reader refused for a repeated key and says where the first one is.
class RepeatedKeyFinder : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return element(); }
  bool boolean(bool) override { return element(); }
  bool number_integer(number_integer_t) override { return element(); }
  bool number_unsigned(number_unsigned_t) override { return element(); }
  bool number_float(number_float_t, const string_t&) override { return element(); }
  bool string(string_t&) override { return element(); }
  bool binary(binary_t&) override { return element(); }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    auto& f = frames_.back();
    if (f.keys.insert(k).second) {
      f.key = k;
      return true;
    }
    RepeatedKey r{false, "", k};
    if (frames_.size() == 1) r.in_record = true;
    if (frames_.size() == 3 && frames_[0].key == "annotations" && !frames_[1].object) {
      r.in_record = true;
      r.path = "annotations[" + std::to_string(frames_[1].count - 1) + "]";
    }
    found_ = std::move(r);
    return false;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
  const std::optional<RepeatedKey>& found() const { return found_; }

 private:
  struct Frame {
    bool object;
    std::set<std::string> keys;
    std::string key;        // the member being read, in an object
    std::size_t count = 0;  // elements begun, in an array
  };
  bool element() {
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().count;
    return true;
  }
  bool open(bool object) {
    element();
    frames_.push_back(Frame{object, {}, {}, 0});
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }
  std::vector<Frame> frames_;
  std::optional<RepeatedKey> found_;
};

std::optional<RepeatedKey> find_repeated_key(std::string_view text) {
  RepeatedKeyFinder finder;
  try {
    Json::sax_parse(text.begin(), text.end(), &finder, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception&) {
  }
  return finder.found();
}

// application/json, or any application/…+json; parameters allowed, letter case ignored.
bool is_json_content_type(std::string_view value) {
  std::string v = text::to_lower_ascii(text::trim_ascii(value.substr(0, value.find(';'))));
  auto slash = v.find('/');
  if (slash == std::string::npos) return false;
  std::string type = v.substr(0, slash), subtype = v.substr(slash + 1);
  if (type != "application") return false;
  return subtype == "json" || (subtype.size() > 5 && subtype.compare(subtype.size() - 5, 5, "+json") == 0);
}

// Moves the request's metadata and annotations into the envelope.
Json create_source_envelope(CreateSourceRequest& r, const std::string& id, const std::string& snapshot) {
  Json j = Json::object();
  j["correlation_id"] = id;
  j["client_request_id"] = r.client_request_id;
  j["title"] = r.title;
  j["markdown"] = r.markdown;
  j["provenance"] = r.provenance;
  if (r.metadata) j["metadata"] = std::move(*r.metadata);
  j["workspace_snapshot"] = snapshot;
  put_optional(j, "workspace", r.workspace);
  j["agent"] = r.agent;
  put_optional(j, "skill_run", r.skill_run);
  put_optional(j, "task_id", r.task_id);
  j["annotations"] = std::move(r.annotations);
  return j;
}

// POST /sources: idempotent by (served workspace, client_request_id) and serialised by the
// create lock, which is held across the emit and the wait.
asio::awaitable<HttpAnswer> create_source(BridgeContext& ctx, const Request& req) {
  auto content_type = req.find(http::field::content_type);
  if (content_type == req.end() || !is_json_content_type(std::string_view(content_type->value().data(), content_type->value().size())))
    co_return plain_text(415, "Expected request with `Content-Type: application/json`");
  // A JSON text sent over the network carries no byte-order mark; the reader below would skip
  // one silently, so it is refused here like any other text that is not JSON.
  if (req.body().starts_with(kByteOrderMark))
    co_return plain_text(400, "Failed to parse the request body as JSON: a byte-order mark at line 1 column 1");
  if (auto outline = parse_json_outline(req.body()); !outline)
    co_return plain_text(400, "Failed to parse the request body as JSON: " + outline.error());
  auto strict = parse_json_strict(req.body(), kBodyDepth);
  if (!strict) {
    // A field of the record given twice is a reading error of the record; a key repeated inside
    // a free JSON value makes a text the strict reader does not take as JSON at all (which of
    // the two values the agent meant cannot be told), so it is refused as not JSON.
    if (auto repeated = find_repeated_key(req.body())) {
      if (!repeated->in_record)
        co_return plain_text(400, "Failed to parse the request body as JSON: " + strict.error());
      co_return plain_text(422, "Failed to deserialize the JSON body into the target type: " +
                                    at(repeated->path, "duplicate field `" + repeated->key + "`"));
    }
    // Nesting past the bound: well-formed, but not a body this record reads.
    co_return plain_text(422, "Failed to deserialize the JSON body into the target type: " + strict.error());
  }
  auto body = read_create_source(std::move(*strict));
  if (!body) co_return plain_text(422, "Failed to deserialize the JSON body into the target type: " + body.error());
  CreateSourceRequest& r = *body;

  BridgeState& state = *ctx.state;
  auto served = state.workspace_path();
  if (!served) co_return starting();
  if (auto hit = state.cached_response({*served, r.client_request_id})) co_return reply_to_http(Operation::CreateSource, *hit);

  auto guard = co_await state.create_lock().lock();
  auto snapshot = state.workspace_path();
  if (!snapshot) co_return withdrawn();
  IdempotencyKey key{*snapshot, r.client_request_id};
  if (auto hit = state.cached_response(key)) co_return reply_to_http(Operation::CreateSource, *hit);
  // A retry of a request that timed out while the renderer may still be creating its source:
  // wait for that answer rather than start a second create.
  if (auto earlier = state.pending_create(key, ctx.options.pending_create_hold)) {
    const bool answered = co_await earlier->wait_for(ctx.options.wait);
    if (auto hit = state.cached_response(key)) co_return reply_to_http(Operation::CreateSource, *hit);
    if (!answered) co_return error_response(503, "tavlin_unavailable", kEarlierPendingMessage, true);
    // The earlier call failed: this one runs afresh.
  }

  auto [id, receiver] = state.register_correlation();
  auto emitted = emit_event(ctx, request_event(Operation::CreateSource), create_source_envelope(r, id, *snapshot));
  const std::string client_id = log::escape_for_log(r.client_request_id);
  if (!emitted) {
    state.drop_correlation(id);
    log::error(kTarget, "bridge: failed to emit create-source event: " + log::escape_for_log(emitted.error()));
    co_return error_response(500, "internal_error", "Failed to dispatch create-source event to renderer.", true);
  }
  log::info(kTarget, "bridge: POST /sources client_request_id=" + client_id + " correlation_id=" + id);
  switch (co_await receiver->wait_for(ctx.options.wait)) {
    case OneShot<BridgeResponse>::Outcome::Value: {
      BridgeResponse reply = receiver->take();
      if (reply.ok()) state.cache_response(key, reply);
      co_return reply_to_http(Operation::CreateSource, reply);
    }
    case OneShot<BridgeResponse>::Outcome::Closed:
      state.drop_correlation(id);
      co_return error_response(503, "tavlin_unavailable",
                               "Renderer dropped the create-source request without responding.", true);
    case OneShot<BridgeResponse>::Outcome::TimedOut:
      break;
  }
  state.expire_correlation(id, key);
  log::warn(kTarget, "bridge: timeout on correlation_id=" + id + " client_request_id=" + client_id);
  co_return error_response(503, "tavlin_unavailable", kTimeoutMessage, true);
}

// ---- routes ----------------------------------------------------------------------------------

HttpAnswer health() {
  Json j = Json::object();
  j["ok"] = true;
  return json_answer(200, j);
}

HttpAnswer status(BridgeState& state) {
  auto path = state.workspace_path();
  Json j = Json::object();
  j["running"] = true;
  j["ready"] = path.has_value();
  j["version"] = state.version();
  j["workspace_path"] = optional_or_null(path);
  return json_answer(200, j);
}

// A GET route that forwards to the front-end: reads its query, checks readiness, validates,
// then exchanges. `prepare` turns the query into the payload and log line, or a validation
// message.
struct Prepared {
  PayloadBuilder payload;
  LogLine info_line;
};
using Prepare = std::function<Result<Prepared>(const QueryValues&, const std::string& snapshot)>;

template <class T>
asio::awaitable<HttpAnswer> forward(BridgeContext& ctx, Operation op, std::string_view raw_query,
                                    std::vector<QueryParam> params, Prepare prepare,
                                    std::chrono::milliseconds wait, std::string_view timeout_message) {
  auto query = read_query(raw_query, params);
  if (!query) co_return query_rejection(query.error());
  auto ready = ready_snapshot(*ctx.state);
  if (auto* refusal = std::get_if<HttpAnswer>(&ready)) co_return *refusal;
  const std::string snapshot = std::get<std::string>(ready);
  auto prepared = prepare(*query, snapshot);
  if (!prepared) co_return validation_failed(prepared.error());
  co_return co_await exchange<T>(ctx, op, std::move(prepared->payload), std::move(prepared->info_line), wait,
                                 timeout_message);
}

std::string line(std::string_view route, const std::string& id, const std::string& rest = "") {
  return "bridge: GET " + std::string(route) + " correlation_id=" + id + rest;
}

asio::awaitable<HttpAnswer> immediate(HttpAnswer answer) { co_return answer; }

// A route whose envelope carries only the correlation id and the workspace snapshot.
auto snapshot_only(const char* route) {
  return [route](const QueryValues&, const std::string& snap) -> Result<Prepared> {
    return Prepared{[snap](const std::string& id) {
                      Json j = Json::object();
                      j["correlation_id"] = id;
                      j["workspace_snapshot"] = snap;
                      return j;
                    },
                    [route](const std::string& id) { return line(route, id); }};
  };
}

// GET /documents: the listing kept from the front-end's last answer while it has reported no
// change, else the round trip (whose success is kept for the next request). Runs on the
// connection's strand.
asio::awaitable<HttpAnswer> documents(BridgeContext& ctx, std::chrono::milliseconds wait) {
  auto ready = ready_snapshot(*ctx.state);
  if (auto* refusal = std::get_if<HttpAnswer>(&ready)) co_return *refusal;
  const std::string snapshot = std::get<std::string>(ready);
  auto& kept = ctx.state->documents_listing;
  if (auto answer = kept.find(snapshot)) co_return std::move(*answer);
  const auto since = kept.generation();
  auto prepared = snapshot_only("/documents")(QueryValues{}, snapshot);
  HttpAnswer answer = co_await exchange<ListDocumentsResponse>(
      ctx, Operation::ListDocuments, std::move(prepared->payload), std::move(prepared->info_line), wait, kTimeoutMessage);
  if (answer.status == 200) kept.keep(snapshot, since, answer);
  co_return answer;
}

// Not a coroutine itself: it picks the route and hands back the coroutine that answers it.
asio::awaitable<HttpAnswer> route_get(BridgeContext& ctx, std::string_view path, std::string_view q) {
  using K = ParamKind;
  const auto wait = ctx.options.wait;
  if (path == "/health") return immediate(health());
  if (path == "/status") return immediate(status(*ctx.state));
  if (path == "/sources")
    return forward<ListSourcesResponse>(
        ctx, Operation::ListSources, "", {},
        snapshot_only("/sources"),
        wait, kTimeoutMessage);
  if (path == "/documents") return documents(ctx, wait);
  if (path == "/bits")
    return forward<ListBitsResponse>(
        ctx, Operation::ListBits, q, {{"query", K::Text}, {"limit", K::Count}},
        [](const QueryValues& v, const std::string& snap) -> Result<Prepared> {
          auto limit = effective_limit(v.count("limit"), kListDefaultLimit, kListMaxLimit);
          auto query = v.trimmed("query");
          return Prepared{[=](const std::string& id) {
                            Json j = Json::object();
                            j["correlation_id"] = id;
                            j["limit"] = limit;
                            put_optional(j, "query", query);
                            j["workspace_snapshot"] = snap;
                            return j;
                          },
                          [=](const std::string& id) { return line("/bits", id, " limit=" + std::to_string(limit)); }};
        },
        wait, kTimeoutMessage);
  if (path == "/tasks")
    return forward<ListTasksResponse>(
        ctx, Operation::ListTasks, q, {{"limit", K::Count}},
        [](const QueryValues& v, const std::string& snap) -> Result<Prepared> {
          auto limit = effective_limit(v.count("limit"), kListDefaultLimit, kListMaxLimit);
          return Prepared{[=](const std::string& id) {
                            Json j = Json::object();
                            j["correlation_id"] = id;
                            j["limit"] = limit;
                            j["workspace_snapshot"] = snap;
                            return j;
                          },
                          [=](const std::string& id) { return line("/tasks", id, " limit=" + std::to_string(limit)); }};
        },
        wait, kTimeoutMessage);
  if (path == "/project-context")
    return forward<GetProjectContextResponse>(
        ctx, Operation::GetProjectContext, q,
        {{"folder_id", K::Text}, {"document_id", K::Text}, {"document_path", K::Text}},
        [](const QueryValues& v, const std::string& snap) -> Result<Prepared> {
          auto folder = v.trimmed("folder_id");
          auto doc_id = v.trimmed("document_id");
          auto doc_path = v.trimmed("document_path");
          return Prepared{[=](const std::string& id) {
                            Json j = Json::object();
                            j["correlation_id"] = id;
                            put_optional(j, "folder_id", folder);
                            put_optional(j, "document_id", doc_id);
                            put_optional(j, "document_path", doc_path);
                            j["workspace_snapshot"] = snap;
                            return j;
                          },
                          [=](const std::string& id) {
                            return line("/project-context", id,
                                        " folder_id=" + debug_optional(folder) + " document_id=" +
                                            debug_optional(doc_id) + " document_path=" + debug_optional(doc_path));
                          }};
        },
        wait, kTimeoutMessage);
  if (path == "/research-brief")
    return forward<GetResearchBriefResponse>(
        ctx, Operation::GetResearchBrief, q, {{"document_id", K::Text}, {"document_path", K::Text}},
        [](const QueryValues& v, const std::string& snap) -> Result<Prepared> {
          auto doc_id = v.trimmed("document_id");
          auto doc_path = v.trimmed("document_path");
          return Prepared{[=](const std::string& id) {
                            Json j = Json::object();
                            j["correlation_id"] = id;
                            j["workspace_snapshot"] = snap;
                            put_optional(j, "document_id", doc_id);
                            put_optional(j, "document_path", doc_path);
                            return j;
                          },
                          [](const std::string& id) { return line("/research-brief", id); }};
        },
        wait, kTimeoutMessage);
  if (path == "/find-references")
    return forward<FindReferencesResponse>(
        ctx, Operation::FindReferences, q, {{"source_id", K::Text}, {"limit", K::Count}},
        [](const QueryValues& v, const std::string& snap) -> Result<Prepared> {
          auto p = TRY(validate_find_references(v));
          return Prepared{[=](const std::string& id) {
                            Json j = Json::object();
                            j["correlation_id"] = id;
                            j["source_id"] = p.source_id;
                            j["limit"] = p.limit;
                            j["workspace_snapshot"] = snap;
                            return j;
                          },
                          [=](const std::string& id) {
                            return line("/find-references", id, " source_id=" + log::escape_for_log(p.source_id));
                          }};
        },
        wait, kTimeoutMessage);
  if (path == "/resolved-annotations")
    return forward<ListResolvedAnnotationsResponse>(
        ctx, Operation::ListResolvedAnnotations, q,
        {{"document_id", K::Text}, {"document_path", K::Text}, {"limit", K::Count}},
        [](const QueryValues& v, const std::string& snap) -> Result<Prepared> {
          auto doc_id = v.trimmed("document_id");
          auto doc_path = v.trimmed("document_path");
          auto limit = effective_limit(v.count("limit"), kListDefaultLimit, kListMaxLimit);
          return Prepared{[=](const std::string& id) {
                            Json j = Json::object();
                            j["correlation_id"] = id;
                            j["workspace_snapshot"] = snap;
                            j["document_id"] = optional_or_null(doc_id);
                            j["document_path"] = optional_or_null(doc_path);
                            j["limit"] = limit;
                            return j;
                          },
                          [](const std::string& id) { return line("/resolved-annotations", id); }};
        },
        wait, kTimeoutMessage);
  if (path == "/find-papers")
    return forward<FindPapersResponse>(
        ctx, Operation::FindPapers, q, {{"query", K::Text}, {"providers", K::Text}, {"limit", K::Count}},
        [](const QueryValues& v, const std::string& snap) -> Result<Prepared> {
          auto p = TRY(validate_find_papers(v));
          return Prepared{[=](const std::string& id) {
                            Json j = Json::object();
                            j["correlation_id"] = id;
                            j["query"] = p.query;
                            j["providers"] = p.providers;
                            j["limit"] = p.limit;
                            j["workspace_snapshot"] = snap;
                            return j;
                          },
                          [=](const std::string& id) {
                            return line("/find-papers", id, " providers=" + debug_list(p.providers));
                          }};
        },
        ctx.options.find_papers_wait, kFindPapersTimeoutMessage);
  return immediate(HttpAnswer{404, "", ""});
}

bool is_get_route(std::string_view path) {
  for (auto p : {"/health", "/status", "/sources", "/bits", "/project-context", "/research-brief", "/documents",
                 "/tasks", "/find-references", "/resolved-annotations", "/find-papers"})
    if (path == p) return true;
  return false;
}

// The answer for a request that passed the caller checks; `allow` is set for a 405.
asio::awaitable<HttpAnswer> route(BridgeContext& ctx, const Request& req, std::string& allow) {
  std::string_view target(req.target().data(), req.target().size());
  auto qmark = target.find('?');
  std::string_view path = target.substr(0, qmark);
  std::string_view query = qmark == std::string_view::npos ? std::string_view() : target.substr(qmark + 1);
  if (!is_get_route(path)) co_return HttpAnswer{404, "", ""};
  if (path == "/sources" && req.method() == http::verb::post) co_return co_await create_source(ctx, req);
  // HEAD is GET without the body (the answer's head is the same, so it is worked out alike).
  if (req.method() != http::verb::get && req.method() != http::verb::head) {
    allow = path == "/sources" ? "GET,HEAD,POST" : "GET,HEAD";
    co_return HttpAnswer{405, "", ""};
  }
  co_return co_await route_get(ctx, path, query);
}

// ---- connections -------------------------------------------------------------------------------

std::optional<std::string_view> header(const http::request_header<>& h, http::field f) {
  auto it = h.find(f);
  if (it == h.end()) return std::nullopt;
  return std::string_view(it->value().data(), it->value().size());
}

asio::awaitable<void> write_answer(beast::tcp_stream& stream, const HttpAnswer& answer, unsigned version,
                                   bool keep_alive, const std::string& allow = "", bool head_only = false) {
  http::response<http::string_body> res{static_cast<http::status>(answer.status), version};
  if (!answer.content_type.empty()) res.set(http::field::content_type, answer.content_type);
  if (!allow.empty()) res.set(http::field::allow, allow);
  res.body() = answer.body;
  res.keep_alive(keep_alive);
  res.prepare_payload();
  stream.expires_after(kWriteTimeout);
  if (head_only) {
    // The head of the GET answer, its Content-Length included, and no body.
    http::response_serializer<http::string_body> head{res};
    co_await http::async_write_header(stream, head, asio::use_awaitable);
    co_return;
  }
  co_await http::async_write(stream, res, asio::use_awaitable);
}

// The bridge's connection slots. Connections that have not yet presented the token wait in
// arrival order and may hold all but the authorised share; when their part (or every slot) is
// taken, the one that has waited longest is closed to make room, since an agent sends its
// request head as soon as it connects. Any thread.
class ConnectionSlots : public std::enable_shared_from_this<ConnectionSlots> {
 public:
  using Clock = std::chrono::steady_clock;

  ConnectionSlots(std::size_t max, std::size_t authorised_share)
      : max_(std::max<std::size_t>(max, 1)), waiting_max_(max_ - std::min(authorised_share, max_ - 1)) {}

  class Slot {
   public:
    Slot(std::shared_ptr<ConnectionSlots> slots, std::list<Slot*>::iterator at, std::function<void()> close)
        : slots_(std::move(slots)), at_(at), close_(std::move(close)) {}
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    ~Slot() { slots_->release(*this); }
    // The connection presented the token: it keeps its slot from now on.
    void authorised() { slots_->authorise(*this); }

   private:
    friend class ConnectionSlots;
    std::shared_ptr<ConnectionSlots> slots_;
    std::list<Slot*>::iterator at_;
    std::function<void()> close_;  // called under the slots' lock; must not block
    bool waiting_ = true;
    Clock::time_point since_ = Clock::now();
  };

  enum class Token { Presented, NotYet };

  // How long to leave the next connection in the listen queue: until the connection that has
  // waited longest has had `grace` for its head, when a newcomer would have to close it. Callers
  // that reconnect as fast as they are closed are then taken at most a slot per `grace` each,
  // and whoever connects meanwhile waits its turn in the queue (its head arriving there).
  Clock::duration admission_delay(Clock::duration grace) {
    std::lock_guard lock(mutex_);
    if ((waiting_.size() < waiting_max_ && open_ < max_) || waiting_.empty()) return Clock::duration::zero();
    const auto age = Clock::now() - waiting_.front()->since_;
    return age >= grace ? Clock::duration::zero() : grace - age;
  }

  // A slot for a new connection, or none when connections with the token hold every slot.
  // `close` closes the connection when a newcomer needs its slot; a connection that has already
  // presented the token never waits.
  std::unique_ptr<Slot> admit(std::function<void()> close, Token token) {
    std::lock_guard lock(mutex_);
    if (token == Token::Presented && open_ < max_) {
      ++open_;
      auto slot = std::make_unique<Slot>(shared_from_this(), waiting_.end(), std::move(close));
      slot->waiting_ = false;
      return slot;
    }
    if (waiting_.size() >= waiting_max_ || open_ >= max_) {
      if (waiting_.empty()) return nullptr;
      Slot* oldest = waiting_.front();
      waiting_.pop_front();
      oldest->waiting_ = false;
      oldest->close_();
      // Its slot is given up when the closed connection's session ends.
    }
    ++open_;
    waiting_.push_back(nullptr);
    auto slot = std::make_unique<Slot>(shared_from_this(), std::prev(waiting_.end()), std::move(close));
    *slot->at_ = slot.get();
    return slot;
  }

 private:
  void authorise(Slot& slot) {
    std::lock_guard lock(mutex_);
    if (!slot.waiting_) return;
    waiting_.erase(slot.at_);
    slot.waiting_ = false;
  }
  void release(Slot& slot) {
    std::lock_guard lock(mutex_);
    if (slot.waiting_) waiting_.erase(slot.at_);
    --open_;
  }

  const std::size_t max_, waiting_max_;
  std::mutex mutex_;
  std::list<Slot*> waiting_;
  std::size_t open_ = 0;
};

// One connection; requests on it are answered in turn. Runs on the connection's strand.
asio::awaitable<void> session(std::shared_ptr<beast::tcp_stream> shared_stream, std::shared_ptr<BridgeContext> ctx,
                              std::unique_ptr<ConnectionSlots::Slot> slot) {
  beast::tcp_stream& stream = *shared_stream;
  beast::flat_buffer buffer;
  bool authorised = false;
  try {
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.header_limit(kHeaderLimit);
      // The declared length is checked below, with its own answer. (An empty optional would
      // not do: this Beast version compares the length against it as if it were zero.)
      parser.body_limit(std::numeric_limits<std::uint64_t>::max());
      boost::system::error_code ec;
      // A caller that has not shown the token yet gets only a short while for its request head.
      if (authorised) stream.expires_after(kReadTimeout);
      else stream.expires_after(ctx->options.first_header_wait);
      co_await http::async_read_header(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == http::error::end_of_stream || ec == asio::error::eof || ec == beast::error::timeout) break;
      if (ec) {
        if (ec.category() == http::make_error_code(http::error::bad_target).category() || ec == http::error::header_limit)
          co_await write_answer(stream, plain_text(400, "Bad Request"), 11, false);
        break;
      }
      const auto& head = parser.get();
      const unsigned version = head.version();
      CallerHeaders caller{header(head, http::field::host), header(head, http::field::origin),
                           header(head, http::field::authorization), std::nullopt};
      if (auto length = parser.content_length()) caller.content_length = *length;
      if (auto refusal = check_caller(caller, ctx->state->token())) {
        // The body of a refused request is never read; the connection ends with the answer.
        co_await write_answer(stream, *refusal, version, false);
        break;
      }
      if (!authorised) slot->authorised();
      authorised = true;
      if (!parser.is_done()) {
        auto expect = header(head, http::field::expect);
        if (expect && beast::iequals(beast::string_view(expect->data(), expect->size()), "100-continue")) {
          http::response<http::empty_body> cont{http::status::continue_, version};
          co_await http::async_write(stream, cont, asio::use_awaitable);
        }
        parser.body_limit(kBodyLimit);
        stream.expires_after(kReadTimeout);
        co_await http::async_read(stream, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
        if (ec == http::error::body_limit) {
          co_await write_answer(stream, plain_text(413, "Failed to buffer the request body: length limit exceeded"),
                                version, false);
          break;
        }
        if (ec) break;
      }
      Request req = parser.release();
      const bool keep_alive = req.keep_alive();
      stream.expires_never();
      std::string allow;
      HttpAnswer answer = co_await route(*ctx, req, allow);
      co_await write_answer(stream, answer, version, keep_alive, allow, req.method() == http::verb::head);
      if (!keep_alive) break;
    }
  } catch (const std::exception&) {
    // The peer went away or timed out mid-write; nothing to answer.
  }
  boost::system::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

// Whether the request head already waiting on a just accepted connection is whole and passes
// the caller checks. An agent sends its head as soon as it connects, so by the time a busy
// bridge accepts the connection the head is usually there; such a connection is never closed
// for a newcomer, however fast connections without the token arrive. Nothing is consumed.
bool head_presents_token(tcp::socket& socket, std::string_view token) {
  std::array<char, 8192> peeked;
  const ssize_t n = ::recv(socket.native_handle(), peeked.data(), peeked.size(), MSG_PEEK | MSG_DONTWAIT);
  if (n <= 0) return false;
  http::request_parser<http::empty_body> parser;
  parser.header_limit(peeked.size());
  boost::system::error_code ec;
  parser.put(asio::buffer(peeked.data(), static_cast<std::size_t>(n)), ec);
  if (!parser.is_header_done()) return false;
  const auto& head = parser.get();
  CallerHeaders caller{header(head, http::field::host), header(head, http::field::origin),
                       header(head, http::field::authorization), std::nullopt};
  if (auto length = parser.content_length()) caller.content_length = *length;
  return !check_caller(caller, token);
}

bool transient_accept_error(const boost::system::error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec.value() == ENFILE || ec == asio::error::interrupted;
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  for (std::string_view name : kLoopbackNames) {
    if (host == name) return true;
    if (host.size() > name.size() && host.substr(0, name.size()) == name && host[name.size()] == ':') return true;
  }
  return false;
}

bool is_safe_localhost_origin(std::string_view origin) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (origin.substr(0, scheme.size()) != scheme) continue;
    std::string_view rest = origin.substr(scheme.size());
    for (std::string_view name : kLoopbackNames) {
      if (rest == name) return true;
      if (rest.size() > name.size() && rest.substr(0, name.size()) == name &&
          (rest[name.size()] == ':' || rest[name.size()] == '/'))
        return true;
    }
  }
  return false;
}

std::optional<HttpAnswer> check_caller(const CallerHeaders& h, std::string_view token) {
  if (h.content_length && *h.content_length > kBodyLimit) return plain_text(413, "length limit exceeded");
  const HttpAnswer forbidden{403, "", ""};
  const HttpAnswer unauthorized{401, "", ""};
  if (h.host && (!visible_ascii(*h.host) || !is_loopback_host(*h.host))) return forbidden;
  if (h.origin && (!visible_ascii(*h.origin) || !is_safe_localhost_origin(*h.origin))) return forbidden;
  if (!h.authorization || h.authorization->empty() || !visible_ascii(*h.authorization)) return unauthorized;
  std::string_view auth = *h.authorization;
  if (auth.size() < kBearerPrefix.size() || auth.substr(0, kBearerPrefix.size()) != kBearerPrefix)
    return unauthorized;
  std::string_view presented = auth.substr(kBearerPrefix.size());
  if (presented.size() != token.size() || !crypto::constant_time_equal(presented, token)) return unauthorized;
  return std::nullopt;
}

asio::awaitable<void> serve(tcp::acceptor acceptor, std::shared_ptr<BridgeContext> ctx) {
  auto& io = ctx->app->runtime().io();
  auto slots = std::make_shared<ConnectionSlots>(ctx->options.max_connections, ctx->options.authorised_share);
  bool at_cap = false;
  for (;;) {
    boost::system::error_code ec;
    if (auto delay = slots->admission_delay(kHeadGrace); delay > delay.zero()) {
      asio::steady_timer pause(io, delay);
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    tcp::socket socket(asio::make_strand(io));
    co_await acceptor.async_accept(socket, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      if (transient_accept_error(ec)) {
        asio::steady_timer pause(io, kAcceptRetryDelay);
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        continue;
      }
      log::error(kTarget, "bridge: server exited: " + ec.message());
      co_return;
    }
    const auto token = head_presents_token(socket, ctx->state->token()) ? ConnectionSlots::Token::Presented
                                                                         : ConnectionSlots::Token::NotYet;
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    // Its wait for a request head is cancelled on the connection's own strand, which its reads
    // run on, so the session ends. A head read whole just before is still answered (its read
    // has completed, so there is nothing to cancel): an agent that was slow to be served only
    // then is not cut off.
    auto close = [weak = std::weak_ptr<beast::tcp_stream>(stream), executor = stream->get_executor()] {
      asio::post(executor, [weak] {
        if (auto s = weak.lock()) s->cancel();
      });
    };
    auto slot = slots->admit(std::move(close), token);
    if (!slot) {
      // Every slot is held by a connection with the token: this caller is turned away at once
      // rather than holding a descriptor.
      if (!at_cap) log::warn(kTarget, "bridge: connection limit reached; refusing new connections");
      at_cap = true;
      stream->close();
      continue;
    }
    at_cap = false;
    auto executor = stream->get_executor();
    asio::co_spawn(executor, session(std::move(stream), ctx, std::move(slot)), asio::detached);
  }
}

}  // namespace tavlin::bridge
