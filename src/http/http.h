// The outgoing HTTP client (libcurl). One client type with options per use:
//   - model and connector clients: connect timeout 15 s, no overall timeout, wrapped;
//   - sign-in client: total request timeout 10 s, wrapped;
//   - Zotero attachment download: unwrapped, automatic redirects off, connect timeout 15 s.
// "Wrapped" means the middleware chain: the request id header ("x-request-id", from
// Request::request_id) outermost, then a diagnostics span per request.
// Only http and https URLs are fetched. A client is thread-safe: any number of threads may
// send through one client at once.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.h"

namespace tavlin::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Case-insensitive lookup of the first header with this name.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // The request id extension: sent as "x-request-id" by wrapped clients when present.
  std::optional<std::string> request_id;
  // Overrides the client's total timeout for this request.
  std::optional<std::chrono::milliseconds> total_timeout;
  // A streamed request fails with ErrorKind::IdleTimeout when no body bytes arrive for this long.
  std::optional<std::chrono::milliseconds> idle_timeout;
  // Bodies larger than this fail with ErrorKind::TooLarge (0: no cap).
  std::size_t max_body_bytes = 0;
};

struct Response {
  long status = 0;
  Headers headers;  // in arrival order, names as sent
  std::string body;
  std::string url;  // the URL that answered
  std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

enum class ErrorKind {
  InvalidUrl,   // not http/https, or unparsable
  Connect,      // refused, unreachable, DNS
  Timeout,      // connect or total timeout
  IdleTimeout,  // no bytes for the request's idle timeout
  Tls,
  Cancelled,    // the stop token was triggered
  TooLarge,     // body over the cap
  Transport,    // anything else the transport reports (reset, truncated transfer ...)
};

struct Error {
  ErrorKind kind = ErrorKind::Transport;
  std::string message;  // human-readable; never contains request headers or bodies
};

struct ClientOptions {
  std::chrono::milliseconds connect_timeout{15000};
  std::optional<std::chrono::milliseconds> total_timeout;  // none: no overall timeout
  bool follow_redirects = false;
  bool wrapped = true;  // request id header and diagnostics span
  std::string user_agent;
};

// Handlers of a streamed response. on_head runs once with the status and headers; returning
// false stops the transfer (the result then carries what was read so far and no error).
// on_data runs for each chunk of the body; returning false stops the transfer likewise.
struct StreamHandlers {
  std::function<bool(long status, const Headers& headers)> on_head;
  std::function<bool(std::string_view chunk)> on_data;
};

struct StreamResult {
  long status = 0;
  Headers headers;
  bool stopped_by_handler = false;
};

class Client {
 public:
  static Result<std::shared_ptr<Client>> create(ClientOptions options);
  virtual ~Client() = default;

  // Sends the request and reads the whole body. A triggered stop token aborts the transfer
  // at once (ErrorKind::Cancelled).
  virtual Result<Response, Error> send(const Request& request, std::stop_token stop = {}) = 0;
  // Sends the request and hands the body to the handlers as it arrives.
  virtual Result<StreamResult, Error> stream(const Request& request, StreamHandlers handlers,
                                             std::stop_token stop = {}) = 0;

  virtual const ClientOptions& options() const = 0;
};

// Puts the middleware chain in front of a client: outermost the request id layer (the header
// "x-request-id" from Request::request_id), then the request span, then `inner`. The layers
// keep no state. Client::create does this itself for options with `wrapped` set.
std::shared_ptr<Client> wrap_with_middleware(std::shared_ptr<Client> inner);

// The clients of the overview, with the shared User-Agent given by the caller.
ClientOptions model_client_options();      // connect 15 s, no total timeout, wrapped
ClientOptions connector_client_options();  // connect 15 s, no total timeout, wrapped
ClientOptions signin_client_options();     // total 10 s, wrapped
ClientOptions attachment_client_options(); // connect 15 s, unwrapped, no redirects

// True for http and https URLs; plain http only for loopback hosts when loopback_only_http.
bool is_fetchable_url(std::string_view url, bool loopback_only_http = false);
// True when the URL's host is 127.0.0.0/8, ::1 or localhost.
bool is_loopback_url(std::string_view url);

}  // namespace tavlin::http
