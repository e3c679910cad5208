/*
 * Runs blocking HTTP transfers on libcurl, with a client that either collects the body or streams
 * it to handlers. A call passes through the request-id layer and the span layer, if the client is
 * wrapped, and ends in perform, which drives one transfer on the calling thread. The curl
 * callbacks and perform communicate through a Transfer: a callback records why it stopped and
 * returns 0, and perform turns those flags into a result or an error. Cancellation comes from a
 * stop token, possibly on another thread, and wakes the poll. Each transfer has its own curl
 * handles, so connections are not reused between calls.
 */
#include "http/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "lib/diagnostics.h"
#include "lib/text.h"

namespace tavlin::http {
namespace {

using namespace std::chrono_literals;

constexpr const char* kRequestIdHeader = "x-request-id";
constexpr const char* kSpanTarget = "tavlin::http::request";
constexpr const char* kSpanName = "HTTP request";
constexpr const char* kAllowedProtocols = "http,https";
// Takes effect only for clients that let libcurl follow redirects.
constexpr long kMaxRedirects = 10;
// Longest wait inside the transfer loop when nothing else bounds it; cancellation wakes the
// loop at once, so this only paces the idle-timeout clock.
constexpr auto kPollSlice = 1000ms;

// CURL and CURLM are both void, so each handle kind gets its own deleter.
struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* h) const { curl_slist_free_all(h); }
};
struct UrlDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// A static local is initialised once even when threads race for it, so libcurl's global setup runs
// a single time. The outcome is remembered, so a failure is reported again on later calls rather
// than retried.
bool global_init() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

struct UrlParts {
  std::string scheme;
  std::string host;  // IPv6 literals keep their brackets
  std::string port;
};

// Uses libcurl's own parser, so checks made on the parts agree with what the transfer will connect
// to. Without flags it guesses no scheme: "example.org/a" is refused. The copy is needed because a
// string_view need not end in a NUL.
std::optional<UrlParts> parse_url(std::string_view url) {
  Url u(curl_url());
  if (!u) return std::nullopt;
  std::string copy(url);
  if (curl_url_set(u.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) return std::nullopt;
  // curl_url_get allocates the text it returns, so it is copied and then released with curl_free.
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* out = nullptr;
    if (curl_url_get(u.get(), which, &out, flags) != CURLUE_OK || !out) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  };
  UrlParts p;
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  if (!scheme || !host || host->empty()) return std::nullopt;
  p.scheme = text::to_lower_ascii(*scheme);
  p.host = *host;
  p.port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  return p;
}

// A header value is usable when it holds no control byte other than the horizontal tab, and
// no DEL; bytes from 0x80 upward are fine.
bool is_usable_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// Header names must be non-empty, visible ASCII without separators. The range test has to come
// before strchr, which would otherwise match a NUL byte against the end of the separator list.
bool is_token(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7f || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
  }
  return true;
}

// Folds ASCII letters only, which is enough for header names. Comparing the sizes first avoids
// building lowered copies for names that cannot match.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && text::to_lower_ascii(a) == text::to_lower_ascii(b);
}

// Per-transfer state shared with the curl callbacks (all run on the sending thread, except
// `cancelled`, which the stop callback sets from any thread).
struct Transfer {
  // CurlClient sets either this or `body`, not both; on_body chooses its path by it.
  const StreamHandlers* handlers = nullptr;  // streamed: body goes to the handlers
  std::string* body = nullptr;               // whole: body collected here
  // Zero means no limit.
  std::size_t max_body = 0;
  bool follow_redirects = false;

  // Zero until a status line has been read, and reset by each new one.
  long status = 0;
  Headers headers;
  bool head_delivered = false;
  std::size_t body_bytes = 0;
  std::chrono::steady_clock::time_point last_activity = std::chrono::steady_clock::now();

  // Atomic because it is the one member written from outside the sending thread.
  std::atomic<bool> cancelled{false};
  bool too_large = false;
  bool stopped_by_handler = false;
  bool handler_failed = false;

  // Tells whether the head just completed belongs to the answer the caller should see. Interim 1xx
  // heads do not count, nor does a redirect libcurl is about to follow: a 302 with Location is
  // skipped when redirects are followed but final when they are not. A redirect status without
  // Location is final in either case.
  bool is_final_head() const {
    if (status < 200) return false;
    bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    return !(follow_redirects && redirect && find_header(headers, "location"));
  }

  // Returns false when the transfer must stop.
  bool deliver_head() {
    // Set before the handler runs, so the head is reported once at most, even if the handler
    // throws.
    head_delivered = true;
    if (!handlers || !handlers->on_head) return true;
    // An exception must not pass through libcurl's C frames, and the noexcept callbacks would end
    // the program. It is caught and kept as a flag for perform.
    try {
      if (!handlers->on_head(status, headers)) {
        stopped_by_handler = true;
        return false;
      }
    } catch (...) {
      handler_failed = true;
      return false;
    }
    return true;
  }
};

// libcurl calls this once per header line, including the status line and the blank line that ends
// a head. Any return value other than the full length makes libcurl abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * count;
  if (t->cancelled.load()) return 0;
  t->last_activity = std::chrono::steady_clock::now();
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response begins (an interim 1xx, a redirect being followed, or the final one).
    t->headers.clear();
    t->status = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      // Reads the digits after the first space, so "HTTP/1.1 204 No Content" gives 204. The reason
      // phrase may be absent, as in HTTP/2.
      for (std::size_t i = sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i)
        t->status = t->status * 10 + (line[i] - '0');
    }
    return len;
  }
  if (line.empty()) {
    // The blank line completes a head. The head_delivered test matters because trailers after a
    // body also come through this callback and may end with another blank line.
    if (!t->head_delivered && t->is_final_head() && !t->deliver_head()) return 0;
    return len;
  }
  // A line starting with a blank continues the previous value and is joined with one space: "X-A:
  // one" followed by "  two" is stored as "one two".
  if ((line.front() == ' ' || line.front() == '\t') && !t->headers.empty()) {
    t->headers.back().second += ' ';
    t->headers.back().second += text::trim_ascii(line);
    return len;
  }
  auto colon = line.find(':');
  // A line without a colon is not a header; it is skipped without failing the transfer.
  if (colon == std::string_view::npos) return len;
  t->headers.emplace_back(std::string(line.substr(0, colon)), std::string(text::trim_ascii(line.substr(colon + 1))));
  return len;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * count;
  if (t->cancelled.load()) return 0;
  t->last_activity = std::chrono::steady_clock::now();
  // Makes sure a streaming caller gets the head before any data, should the header callback not
  // have delivered it yet.
  if (!t->head_delivered && !t->deliver_head()) return 0;
  t->body_bytes += len;
  // Checked before the chunk is passed on, so no more than the limit is kept or handed out. With a
  // limit of 10 and two chunks of 6 bytes, the second brings the count to 12 and is refused whole.
  if (t->max_body && t->body_bytes > t->max_body) {
    t->too_large = true;
    return 0;
  }
  if (t->handlers) {
    // Without a data handler the body is read and dropped, and still counts toward the limit.
    if (!t->handlers->on_data) return len;
    try {
      if (!t->handlers->on_data(std::string_view(data, len))) {
        t->stopped_by_handler = true;
        return 0;
      }
    } catch (...) {
      t->handler_failed = true;
      return 0;
    }
    return len;
  }
  try {
    t->body->append(data, len);
  } catch (...) {
    t->handler_failed = true;
    return 0;
  }
  return len;
}

// Groups libcurl's codes into the kinds callers act on. Codes not listed become Transport.
// CURLE_OPERATION_TIMEDOUT covers both the connect and the total limit; the idle limit is measured
// in perform and has its own kind.
ErrorKind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return ErrorKind::InvalidUrl;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ErrorKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorKind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return ErrorKind::Tls;
    default:
      return ErrorKind::Transport;
  }
}

struct Outcome {
  long status = 0;
  Headers headers;
  std::string url;
  bool stopped_by_handler = false;
};

// Runs one transfer on the calling thread. The request's headers go out as given; its request
// id is the middleware's business.
Result<Outcome, Error> perform(const ClientOptions& options, const Request& request, Transfer& t,
                               std::stop_token stop) {
  if (!global_init()) return make_unexpected(Error{ErrorKind::Transport, "the HTTP library failed to start"});
  auto parts = parse_url(request.url);
  if (!parts) return make_unexpected(Error{ErrorKind::InvalidUrl, "the URL cannot be parsed"});
  if (parts->scheme != "http" && parts->scheme != "https")
    return make_unexpected(Error{ErrorKind::InvalidUrl, "only http and https URLs are fetched"});

  // libcurl keeps a pointer to this list and does not copy it. Declared before the easy handle,
  // the list is destroyed after it.
  Slist headers;
  // curl_slist_append returns the head of the list, usually the pointer already owned. Ownership
  // is released before the reset, as a plain reset would free the nodes still in use. On failure
  // the old list stays owned and is freed as usual.
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return false;
    (void)headers.release();
    headers.reset(next);
    return true;
  };
  // A line break in a value would start another header on the wire, and a NUL would cut the C
  // string short, so both are refused. The explicit length 3 keeps the NUL in the set searched
  // for.
  for (const auto& [name, value] : request.headers) {
    if (!is_token(name) || value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return make_unexpected(Error{ErrorKind::Transport, "the request carries a malformed header"});
    // "Name;" is curl's form for a header with an empty value ("Name:" would remove it).
    if (!append(value.empty() ? name + ";" : name + ": " + value))
      return make_unexpected(Error{ErrorKind::Transport, "out of memory"});
  }
  // No "Expect: 100-continue" round trip before bodies.
  if (!append("Expect:")) return make_unexpected(Error{ErrorKind::Transport, "out of memory"});

  Easy easy(curl_easy_init());
  Multi multi(curl_multi_init());
  if (!easy || !multi) return make_unexpected(Error{ErrorKind::Transport, "the HTTP library failed to start"});
  CURL* e = easy.get();
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
  // Keeps libcurl from using signals for timeouts, which do not suit a program with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  // The request's own limit replaces the client's default, even when it is longer.
  auto total = request.total_timeout ? request.total_timeout : options.total_timeout;
  // libcurl takes 0 as "no timeout", so a limit of zero or less is raised to 1 ms and expires
  // almost at once.
  if (total) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(1, total->count())));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
  if (!options.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  // Keeps a proxy's answer to CONNECT away from on_header, which would otherwise read it as a
  // response head of the server.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);

  const std::string& method = request.method;
  // HEAD is tested first, so a body given with it is not sent. NOBODY also tells libcurl not to
  // wait for a response body.
  if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (method == "POST" || !request.body.empty()) {
    // The size is given explicitly because the body may hold NUL bytes. libcurl does not copy the
    // data; it stays valid because the request outlives this blocking call. An empty POST sends
    // length 0.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
    // Setting POSTFIELDS turns the request into a POST, so another method with a body, such as PUT
    // or PATCH, has its name put back here.
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  if (curl_multi_add_handle(multi.get(), e) != CURLM_OK)
    return make_unexpected(Error{ErrorKind::Transport, "the HTTP library failed to start the request"});
  // Takes the easy handle out of the multi on every way out from here. It is declared after both
  // handles, so it runs before either is cleaned up.
  struct Detach {
    CURLM* m;
    CURL* e;
    ~Detach() { curl_multi_remove_handle(m, e); }
  } detach{multi.get(), e};

  CURLM* m = multi.get();
  // Declared after the handles, so it is gone (and no longer wakes the multi) before they are.
  std::stop_callback on_stop(stop, [&t, m] {
    t.cancelled.store(true);
    curl_multi_wakeup(m);
  });

  bool idle_timed_out = false;
  std::optional<CURLcode> done;
  // Restarts the idle clock when the transfer begins, so setup time does not count. The callbacks
  // move it forward on each header line and body chunk; time spent connecting counts as quiet.
  t.last_activity = std::chrono::steady_clock::now();
  while (!t.cancelled.load()) {
    int running = 0;
    if (curl_multi_perform(m, &running) != CURLM_OK) {
      done = CURLE_FAILED_INIT;
      break;
    }
    // Nothing is left running, so the single transfer has ended and its result waits in the
    // message queue. CURLE_OK stands in if no message is found, which keeps `done` set for the
    // code below.
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
        if (msg->msg == CURLMSG_DONE) done = msg->data.result;
      }
      if (!done) done = CURLE_OK;
      break;
    }
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kPollSlice);
    if (request.idle_timeout) {
      auto quiet = std::chrono::steady_clock::now() - t.last_activity;
      if (quiet >= *request.idle_timeout) {
        idle_timed_out = true;
        break;
      }
      // With an idle limit of 1500 ms and 900 ms of quiet, the poll waits 600 ms instead of a full
      // slice. Rounding up and the 1 ms minimum keep a fraction of a millisecond from becoming a
      // zero wait that spins.
      auto remaining = std::chrono::ceil<std::chrono::milliseconds>(*request.idle_timeout - quiet);
      wait = std::min(wait, std::max(remaining, 1ms));
    }
    curl_multi_poll(m, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }

  // The order of these checks matters. A callback that stops the transfer also makes libcurl
  // report an error, so the specific reasons are tested before `done`. After a cancellation or an
  // idle timeout `done` may be empty, so those two must return before it is read. A stop that
  // arrives just as the transfer ends still counts as cancelled.
  if (t.cancelled.load()) return make_unexpected(Error{ErrorKind::Cancelled, "the request was cancelled"});
  if (idle_timed_out)
    return make_unexpected(Error{ErrorKind::IdleTimeout, "no data arrived for " +
                                                             std::to_string(request.idle_timeout->count()) + " ms"});
  if (t.too_large)
    return make_unexpected(
        Error{ErrorKind::TooLarge, "the response body is larger than " + std::to_string(t.max_body) + " bytes"});
  if (t.handler_failed) return make_unexpected(Error{ErrorKind::Transport, "reading the response body failed"});

  Outcome out;
  // A handler that stops the stream is a normal ending: the caller gets the status and headers
  // seen so far, although libcurl reports an aborted write.
  if (t.stopped_by_handler) {
    out.stopped_by_handler = true;
  } else if (*done != CURLE_OK) {
    std::string message = curl_easy_strerror(*done);
    // The error buffer usually says more than the general text for the code, but libcurl can leave
    // it empty.
    if (errbuf[0]) message = errbuf;
    // libcurl refuses a header beyond its size limits as "Out of memory".
    if (*done == CURLE_OUT_OF_MEMORY && !t.head_delivered) message = "the response header is too large";
    return make_unexpected(Error{kind_of(*done), message});
  }
  out.status = t.status;
  // Falls back to libcurl's own record when no status was read from a status line.
  if (out.status == 0) curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &out.status);
  out.headers = std::move(t.headers);
  char* effective = nullptr;
  // The string belongs to the easy handle, so it is copied before the handle is cleaned up. After
  // followed redirects it is the last address.
  if (curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) out.url = effective;
  return out;
}

// The request span of a wrapped client: opened before the transfer, closed with its outcome.
diag::Span open_request_span(const ClientOptions& options, const Request& request) {
  // With the level disabled, the URL is not parsed and no fields are built. A span is still
  // returned, so callers need no second path.
  if (!diag::enabled(diag::Level::Info, kSpanTarget)) return diag::Span(diag::Level::Info, kSpanTarget, kSpanName);
  diag::Fields fields;
  auto parts = parse_url(request.url);
  fields.emplace_back("http.request.method", request.method);
  // Scheme, host and port are recorded but not the path or query. An unparsable URL gives empty
  // strings here, and perform later reports the error.
  fields.emplace_back("url.scheme", parts ? parts->scheme : "");
  fields.emplace_back("server.address", parts ? parts->host : "");
  fields.emplace_back("server.port", parts ? parts->port : "");
  // A user agent header on the request takes precedence over the client's option.
  fields.emplace_back("user_agent.original", find_header(request.headers, "user-agent").value_or(options.user_agent));
  fields.emplace_back("otel.kind", "client");
  fields.emplace_back("otel.name", request.method);
  return diag::Span(diag::Level::Info, kSpanTarget, kSpanName, std::move(fields));
}

// A status such as 404 or 500 is a completed request and is recorded as a status; only a failed
// transfer counts as an error.
void close_request_span(diag::Span& span, long status, const Error* error) {
  if (error) {
    span.record("error.message", error->message);
    span.record("error.cause_chain", error->message);
  } else {
    span.record("http.response.status_code", std::to_string(status));
  }
  span.close();
}

class CurlClient final : public Client {
 public:
  explicit CurlClient(ClientOptions options) : options_(std::move(options)) {}

  // Collects the body in a local string and moves it into the response once the transfer succeeds.
  // On an error the part already received is dropped.
  Result<Response, Error> send(const Request& request, std::stop_token stop) override {
    std::string body;
    Transfer t;
    t.body = &body;
    t.max_body = request.max_body_bytes;
    t.follow_redirects = options_.follow_redirects;
    auto result = run(request, t, stop);
    if (!result) return make_unexpected(std::move(result).error());
    Response r;
    r.status = result->status;
    r.headers = std::move(result->headers);
    r.body = std::move(body);
    r.url = std::move(result->url);
    return r;
  }

  Result<StreamResult, Error> stream(const Request& request, StreamHandlers handlers, std::stop_token stop) override {
    Transfer t;
    // Points at the by-value parameter, which lives until run returns, and callbacks are made only
    // within that call.
    t.handlers = &handlers;
    t.max_body = request.max_body_bytes;
    t.follow_redirects = options_.follow_redirects;
    auto result = run(request, t, stop);
    if (!result) return make_unexpected(std::move(result).error());
    StreamResult r;
    r.status = result->status;
    r.headers = std::move(result->headers);
    r.stopped_by_handler = result->stopped_by_handler;
    return r;
  }

  const ClientOptions& options() const override { return options_; }

 private:
  Result<Outcome, Error> run(const Request& request, Transfer& t, std::stop_token stop) {
    return perform(options_, request, t, stop);
  }

  ClientOptions options_;
};

// Sets "x-request-id" from the request's id, replacing any value of that header, when every
// byte of the id may stand in a header; otherwise the request goes on untouched.
class RequestIdMiddleware final : public Client {
 public:
  explicit RequestIdMiddleware(std::shared_ptr<Client> next) : next_(std::move(next)) {}

  Result<Response, Error> send(const Request& request, std::stop_token stop) override {
    if (!needs_header(request)) return next_->send(request, stop);
    // The changed copy is a temporary that lasts until send returns, which is enough because the
    // call blocks.
    return next_->send(with_header(request), stop);
  }
  Result<StreamResult, Error> stream(const Request& request, StreamHandlers handlers, std::stop_token stop) override {
    if (!needs_header(request)) return next_->stream(request, std::move(handlers), stop);
    return next_->stream(with_header(request), std::move(handlers), stop);
  }
  const ClientOptions& options() const override { return next_->options(); }

 private:
  static bool needs_header(const Request& r) { return r.request_id && is_usable_header_value(*r.request_id); }
  static Request with_header(const Request& r) {
    // The caller's request is const, so the header is changed on a full copy. Existing values are
    // removed first, whatever their case, so that one id goes out.
    Request out = r;
    std::erase_if(out.headers, [](const auto& h) { return iequals(h.first, kRequestIdHeader); });
    out.headers.emplace_back(kRequestIdHeader, *r.request_id);
    return out;
  }

  std::shared_ptr<Client> next_;
};

// Records each request as one diagnostics span and passes results and errors on unchanged.
class RequestSpanLayer final : public Client {
 public:
  explicit RequestSpanLayer(std::shared_ptr<Client> next) : next_(std::move(next)) {}

  Result<Response, Error> send(const Request& request, std::stop_token stop) override {
    // Opened before the call and closed after it, so the span covers the whole transfer. For a
    // stream that includes the time spent in the handlers.
    diag::Span span = open_request_span(next_->options(), request);
    auto result = next_->send(request, stop);
    close_request_span(span, result ? result->status : 0, result ? nullptr : &result.error());
    return result;
  }
  Result<StreamResult, Error> stream(const Request& request, StreamHandlers handlers, std::stop_token stop) override {
    diag::Span span = open_request_span(next_->options(), request);
    auto result = next_->stream(request, std::move(handlers), stop);
    close_request_span(span, result ? result->status : 0, result ? nullptr : &result.error());
    return result;
  }
  const ClientOptions& options() const override { return next_->options(); }

 private:
  std::shared_ptr<Client> next_;
};

}  // namespace

// Returns a copy of the first match in arrival order; later headers of the same name are not
// merged in.
std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

Result<std::shared_ptr<Client>> Client::create(ClientOptions options) {
  if (!global_init()) return Err("the HTTP library failed to start");
  // Read before the options are moved into the client.
  bool wrapped = options.wrapped;
  std::shared_ptr<Client> client = std::make_shared<CurlClient>(std::move(options));
  return wrapped ? wrap_with_middleware(std::move(client)) : client;
}

std::shared_ptr<Client> wrap_with_middleware(std::shared_ptr<Client> inner) {
  // The request-id layer is outermost, so the span layer and the transfer both see the request
  // with its id header in place.
  return std::make_shared<RequestIdMiddleware>(std::make_shared<RequestSpanLayer>(std::move(inner)));
}

ClientOptions model_client_options() { return ClientOptions{}; }

ClientOptions connector_client_options() { return ClientOptions{}; }

ClientOptions signin_client_options() {
  ClientOptions o;
  // Ten seconds for the whole exchange, unless the request brings its own limit.
  o.total_timeout = std::chrono::milliseconds(10000);
  return o;
}

// Redirects stay with the caller because libcurl would repeat custom headers, such as an API key,
// on each hop. Unwrapped, the client also adds no request id and records no span.
ClientOptions attachment_client_options() {
  ClientOptions o;
  o.wrapped = false;
  o.follow_redirects = false;
  return o;
}

// Decides from the text of the host alone and looks up no names, so a name other than "localhost"
// is not loopback whatever it resolves to.
bool is_loopback_url(std::string_view url) {
  auto parts = parse_url(url);
  if (!parts) return false;
  std::string host = text::to_lower_ascii(parts->host);
  if (host == "localhost") return true;
  // parse_url leaves the brackets on IPv6 literals, so they are part of the comparison.
  if (host == "[::1]") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return false;
}

bool is_fetchable_url(std::string_view url, bool loopback_only_http) {
  auto parts = parse_url(url);
  if (!parts) return false;
  if (parts->scheme == "https") return true;
  if (parts->scheme != "http") return false;
  // https is already accepted above for any host. Plain http passes for any host when the flag is
  // off, and only for a loopback host when it is on.
  return !loopback_only_http || is_loopback_url(url);
}

}  // namespace tavlin::http
