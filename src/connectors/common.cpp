/*
 * Holds what the connectors share: settings from the environment, HTTP requests with retry,
 * address and DOI handling, and type-checked reading of JSON. A request usually starts with
 * base_of, goes through get_request and send_with_backoff, and ends in decode_body, after which
 * the decode helpers read single members and report a mismatch with its path. ConnectorState
 * carries the settings, two HTTP clients and the time of the last arXiv request, which
 * arxiv_throttle reads and writes under a lock. Failures travel as ConnectorError values and
 * become text at the command boundary.
 */
#include "connectors/common.h"

#include <curl/curl.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <thread>

#include "lib/log.h"
#include "lib/text.h"

#ifndef TAVLIN_CONNECTOR_CONTACT_EMAIL
// Used when the build defines no address of its own. It goes into the user agent and into the
// mailto parameter of the OpenAlex requests.
#define TAVLIN_CONNECTOR_CONTACT_EMAIL "support@morva.app"
#endif

namespace tavlin::connectors {
namespace {

using namespace std::chrono_literals;

constexpr const char* kProductVersion = "0.1.8";
// Counts the repeats and not the sends, so a request goes out at most four times.
constexpr std::uint64_t kMaxRetries429 = 3;
constexpr std::uint64_t kLongestWaitSeconds = 30;
constexpr long kTooManyRequests = 429;
constexpr long kNotFound = 404;

// Gives nullptr for a status outside the table, and status_with_reason then puts a placeholder in
// its place.
const char* reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return nullptr;
  }
}

bool visible_ascii_or_tab(std::string_view value) {
  // The bytes are read as unsigned, so those above 0x7f compare as large numbers and are refused
  // instead of turning negative.
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, UrlDeleter>;

// libcurl allocates the text it hands out, so it is copied and then released with curl_free. A
// part that the address lacks gives nullopt, just as a failed call does.
std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

bool is_dot_piece(std::string_view piece) { return piece == "." || piece == ".."; }

}  // namespace

// ---- configuration ---------------------------------------------------------------------

ServiceBase resolve_base_override(const char* variable, std::string_view value, std::string fixed) {
  std::string v(text::trim(value));
  // A variable that is set but blank counts as unset and keeps the fixed address.
  if (v.empty()) return {std::move(fixed), {}};
  while (!v.empty() && v.back() == '/') v.pop_back();
  // The rejected value is returned together with an error text instead of stopping the start.
  // base_of reports it when the service is used, so one bad variable leaves the other connectors
  // working. Trailing slashes are gone by now because the callers append paths that begin with
  // one.
  if (!http::is_fetchable_url(v, /*loopback_only_http=*/true) || !origin_of(v))
    return {v, std::string(variable) + " is not usable: give an https address, or http on a loopback host"};
  return {v, {}};
}

ConnectorConfig ConnectorConfig::from_environment() {
  ConnectorConfig c;
  auto apply = [](ServiceBase& base, const char* variable) {
    // getenv gives null for an unset variable, and the default address already in base then stays.
    if (const char* v = std::getenv(variable)) base = resolve_base_override(variable, v, base.url);
  };
  apply(c.arxiv, "TAVLIN_ARXIV_BASE_URL");
  apply(c.openalex, "TAVLIN_OPENALEX_BASE_URL");
  apply(c.crossref, "TAVLIN_CROSSREF_BASE_URL");
  apply(c.unpaywall, "TAVLIN_UNPAYWALL_BASE_URL");
  apply(c.zotero, "TAVLIN_ZOTERO_BASE_URL");
  return c;
}

// Has to be called before an address is built, since an unusable override keeps its text in url
// and is marked by the error alone.
CResult<std::string> base_of(const ServiceBase& base) {
  if (!base.error.empty()) return fail(ConnectorError::network(base.error));
  return base.url;
}

// ---- state -----------------------------------------------------------------------------

void FifoMutex::lock() {
  // Callers get the lock in the order of their tickets. If two threads draw 5 and 6 while 4 is
  // served, the unlock of 4 lets 5 in and 6 waits on. The first caller passes at once provided
  // both counters start equal.
  std::unique_lock l(mutex_);
  std::uint64_t ticket = next_ticket_++;
  cv_.wait(l, [&] { return serving_ == ticket; });
}

void FifoMutex::unlock() {
  {
    std::lock_guard l(mutex_);
    ++serving_;
  }
  // The waiters hold different tickets, so all of them are woken to find the one whose turn it is;
  // notify_one could wake another, which would go back to sleep and leave the right one waiting.
  cv_.notify_all();
}

Result<std::shared_ptr<ConnectorState>> ConnectorState::create(ConnectorConfig config) {
  auto state = std::make_shared<ConnectorState>();
  // Both clients are built from this one object, so the order matters: the general client is
  // created while redirects are on, the Zotero client after they are switched off. If either
  // cannot be created, no state is returned.
  http::ClientOptions options = http::connector_client_options();
  options.follow_redirects = true;
  state->http_ = TRY(http::Client::create(options));
  options.follow_redirects = false;
  state->zotero_http_ = TRY(http::Client::create(options));
  state->config_ = std::move(config);
  return state;
}

// ---- errors, texts ---------------------------------------------------------------------

std::string ConnectorError::text() const {
  // Kind Other has no prefix because its messages are complete sentences for the user, such as
  // "not a DOI: ...". The return after the switch covers a value outside the enumerators.
  switch (kind) {
    case Kind::Network: return "network error: " + detail;
    case Kind::Parse: return "parse error: " + detail;
    case Kind::Other: return detail;
  }
  return detail;
}

std::string log_and_string(const ConnectorError& error) {
  std::string t = error.text();
  // The log gets the escaped text, while the caller gets the text as it was.
  log::warn(kLogTarget, "[connectors] " + log::escape_for_log(t));
  return t;
}

const std::string& contact_email() {
  static const std::string email = TAVLIN_CONNECTOR_CONTACT_EMAIL;
  return email;
}

// Built on the first call and kept; the initialization of a local static is thread-safe, and the
// reference stays valid until the program ends.
const std::string& user_agent() {
  static const std::string ua = std::string("Morva/") + kProductVersion + " (mailto:" + contact_email() + ")";
  return ua;
}

// 404 gives "404 Not Found", and 599, which has no phrase, gives "599 <unknown status code>".
std::string status_with_reason(long status) {
  const char* phrase = reason_phrase(status);
  return std::to_string(status) + " " + (phrase ? phrase : "<unknown status code>");
}

std::string status_text(std::string_view label, long status) {
  return std::string(label) + " HTTP " + status_with_reason(status);
}

std::string decoding_text(std::string_view detail) { return "error decoding response body: " + std::string(detail); }

// ---- waiting ---------------------------------------------------------------------------

void sleep_for(std::chrono::nanoseconds period, std::stop_token stop) {
  if (period <= 0ns) return;
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock l(m);
  // Nothing notifies this local condition variable, and the predicate stays false, so a spurious
  // wake-up goes on waiting. The wait ends when the period is over or a stop is requested; the
  // caller is not told which.
  cv.wait_for(l, stop, period, [] { return false; });
}

// Accepts a whole number of seconds with an optional plus sign: " +5 " gives 5. The date form of
// Retry-After, a fraction, a minus sign or a number beyond 64 bits gives nullopt, and
// send_with_backoff then uses its own waiting time.
std::optional<std::uint64_t> parse_seconds_header(std::string_view value) {
  if (!visible_ascii_or_tab(value)) return std::nullopt;
  std::string_view v = text::trim_ascii(value);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  for (char c : v)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t out = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  // from_chars reports an overflow through ec; the digits were checked above, so a number that is
  // too large is what remains to catch.
  if (ec != std::errc() || ptr != v.data() + v.size()) return std::nullopt;
  return out;
}

std::optional<std::uint64_t> retry_after_seconds(const http::Headers& headers) {
  auto value = http::find_header(headers, "retry-after");
  if (!value) return std::nullopt;
  return parse_seconds_header(*value);
}

// ---- requests --------------------------------------------------------------------------

http::Request get_request(std::string url, const ConnectorConfig& config) {
  http::Request r;
  r.method = "GET";
  r.url = std::move(url);
  r.headers.emplace_back("user-agent", user_agent());
  r.max_body_bytes = config.max_api_body_bytes;
  r.idle_timeout = config.idle_timeout;
  r.total_timeout = config.request_deadline;
  return r;
}

// Starts from get_request and replaces the size limit and the total deadline; the idle timeout and
// the user agent stay the same.
http::Request pdf_request(std::string url, const ConnectorConfig& config) {
  http::Request r = get_request(std::move(url), config);
  r.max_body_bytes = config.max_pdf_body_bytes;
  r.total_timeout = config.pdf_deadline;
  return r;
}

CResult<http::Response> send_with_backoff(http::Client& client, const ConnectorConfig& config,
                                          const std::function<http::Request()>& build, std::stop_token stop) {
  for (std::uint64_t attempt = 0;; ++attempt) {
    // build is called anew for each attempt, so it has to be repeatable and must not give away
    // what it captured.
    auto response = client.send(build(), stop);
    if (!response) return fail(ConnectorError::network(response.error().message));
    // After the last repeat the 429 itself is returned as a response, not as an error, so callers
    // still have to check the status.
    if (response->status != kTooManyRequests || attempt >= kMaxRetries429) return std::move(*response);
    // Without a usable Retry-After the waits are 1, 2 and 4 seconds for attempts 0, 1 and 2.
    std::uint64_t seconds = retry_after_seconds(response->headers).value_or(std::uint64_t{1} << attempt);
    // The cap comes before the conversion to a signed number, so a huge header value cannot
    // overflow it. A header of 0 leads to an immediate repeat.
    seconds = std::min(seconds, kLongestWaitSeconds);
    // wait_second is the configured length of one second, so the whole backoff can be scaled
    // through it.
    sleep_for(config.wait_second * static_cast<std::int64_t>(seconds), stop);
  }
}

CResult<Json> decode_body(std::string_view body, RepeatedKeys keys) {
  auto value = keys == RepeatedKeys::Refuse ? parse_json_strict(body) : parse_json(body);
  if (!value) return fail(ConnectorError::parse(decoding_text(value.error())));
  return std::move(*value);
}

CResult<Json> fetch_json(http::Client& client, const ConnectorConfig& config, std::string_view label,
                         const std::function<http::Request()>& build, std::stop_token stop,
                         RepeatedKeys keys) {
  auto response = TRY(send_with_backoff(client, config, build, stop));
  if (response.status < 200 || response.status > 299)
    return fail(ConnectorError::network(status_text(label, response.status)));
  return decode_body(response.body, keys);
}

CResult<std::optional<Json>> fetch_json_or_404(http::Client& client, const ConnectorConfig& config,
                                               std::string_view label, const std::function<http::Request()>& build,
                                               std::stop_token stop, RepeatedKeys keys) {
  auto response = TRY(send_with_backoff(client, config, build, stop));
  // Has to come before the general status test, which would turn the 404 into a network error. An
  // empty optional means "not found", while a body of JSON null comes back as an optional that
  // holds null.
  if (response.status == kNotFound) return std::optional<Json>();
  if (response.status < 200 || response.status > 299)
    return fail(ConnectorError::network(status_text(label, response.status)));
  return std::optional<Json>(TRY(decode_body(response.body, keys)));
}

void arxiv_throttle(ConnectorState& state, std::stop_token stop) {
  // Held through the sleep, so the next caller waits here and then measures from the time this one
  // writes. Releasing it earlier would let two callers see the same old time and go out together.
  std::lock_guard guard(state.arxiv_lock);
  if (state.arxiv_last_request) {
    auto passed = std::chrono::steady_clock::now() - *state.arxiv_last_request;
    auto spacing = state.config().arxiv_spacing;
    // With a spacing of 3 seconds and a last request 1 second ago, the wait is 2 seconds.
    if (passed < spacing) sleep_for(spacing - passed, stop);
  }
  // Taken after the wait, at the moment the caller is let through; the length of its request does
  // not count toward the spacing.
  state.arxiv_last_request = std::chrono::steady_clock::now();
}

// ---- DOIs, credentials, addresses ------------------------------------------------------

std::optional<std::string> normalize_doi(std::string_view input) {
  std::string s = text::to_lower_ascii(text::trim(input));
  std::string_view v = s;
  if (v.starts_with("https://"))
    v.remove_prefix(8);
  else if (v.starts_with("http://"))
    v.remove_prefix(7);
  if (v.starts_with("dx.doi.org/"))
    v.remove_prefix(11);
  else if (v.starts_with("doi.org/"))
    v.remove_prefix(8);
  if (v.starts_with("doi:")) v.remove_prefix(4);
  v = text::trim(v);
  // At least one character has to follow "10."; nothing further is checked, so a value without a
  // suffix passes too.
  if (v.size() >= 4 && v.starts_with("10.")) return std::string(v);
  return std::nullopt;
}

Result<std::string> require_credential(credentials::CredentialSlot slot, std::string_view label,
                                       std::string_view env_name) {
  auto stored = TRY(credentials::get_api_key_for(slot));
  // A stored value of blanks counts as not configured. env_name is used in the message alone and
  // is not read here.
  if (!stored || text::trim(*stored).empty())
    return Err(std::string(label) + " not configured. Set " + std::string(env_name) +
               " (dev) or add it in Settings.");
  return std::move(*stored);
}

std::string encode_path_value(std::string_view value, bool keep_slashes) {
  auto encode_piece = [](std::string_view piece) {
    // "." and ".." would be taken as dot segments and move the request to another path.
    if (is_dot_piece(piece)) return std::string(piece.size() == 1 ? "%2E" : "%2E%2E");
    return text::percent_encode(piece);
  };
  if (!keep_slashes) return encode_piece(value);
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t slash = value.find('/', start);
    // The piece between two slashes is encoded by itself: "10.1000/a b" becomes "10.1000/a%20b".
    // Empty pieces pass through, so double and trailing slashes keep their places, and the last
    // piece ends the loop.
    out += encode_piece(value.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

std::optional<std::string> origin_of(std::string_view url) {
  CurlUrl u(curl_url());
  if (!u) return std::nullopt;
  std::string copy(url);
  if (curl_url_set(u.get(), CURLUPART_URL, copy.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url_part(u.get(), CURLUPART_SCHEME);
  auto host = url_part(u.get(), CURLUPART_HOST);
  // The default port is filled in when the address has none, so an https address with and without
  // ":443" gives the same origin and two results can be compared as strings. A scheme without a
  // known default port and without an explicit one gives nullopt.
  auto port = url_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || host->empty() || !port) return std::nullopt;
  return text::to_lower_ascii(*scheme) + "://" + text::to_lower_ascii(*host) + ":" + *port;
}

Result<std::string> resolve_reference(std::string_view base, std::string_view reference) {
  CurlUrl u(curl_url());
  if (!u) return Err("out of memory");
  std::string b(base), r(reference);
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, b.c_str(), 0); rc != CURLUE_OK) return Err(curl_url_strerror(rc));
  // libcurl resolves a relative address against the one the handle already holds, so the base has
  // to be set first. "z" against a base path /x/y gives /x/z, and an absolute reference replaces
  // the base. Schemes unknown to libcurl are let through here, so the caller has to check the
  // result's scheme.
  if (auto rc = curl_url_set(u.get(), CURLUPART_URL, r.c_str(), CURLU_ALLOW_SPACE | CURLU_NON_SUPPORT_SCHEME);
      rc != CURLUE_OK)
    return Err(curl_url_strerror(rc));
  auto out = url_part(u.get(), CURLUPART_URL);
  if (!out) return Err("the redirect address cannot be resolved");
  return *out;
}

// ---- records ---------------------------------------------------------------------------

Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// A missing value is written as null and its key is kept, so a reader finds the same set of keys
// in each record.
Json to_json(const DiscoveryResult& r) {
  Json j = Json::object();
  j["provider"] = r.provider;
  j["externalId"] = r.external_id;
  j["title"] = r.title;
  j["authors"] = r.authors;
  j["year"] = r.year ? Json(*r.year) : Json(nullptr);
  j["venue"] = opt_json(r.venue);
  j["doi"] = opt_json(r.doi);
  j["url"] = opt_json(r.url);
  j["abstractText"] = opt_json(r.abstract_text);
  j["pdfUrl"] = opt_json(r.pdf_url);
  j["oaUrl"] = opt_json(r.oa_url);
  j["citedByCount"] = r.cited_by_count ? Json(*r.cited_by_count) : Json(nullptr);
  j["categories"] = r.categories;
  return j;
}

namespace decode {

// Paths grow from the outside in: "results" with index 2 gives "results[2]", and the key "title"
// then gives "results[2].title". An empty path is the root and adds no leading dot.
std::string where(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}
std::string where(const std::string& path, std::size_t index) { return path + "[" + std::to_string(index) + "]"; }

namespace {
std::string mismatch(const Json& v, std::string_view expected, const std::string& path) {
  return decoding_text("invalid type: " + describe_json_value(v) + ", expected " + std::string(expected) + " at `" +
                       (path.empty() ? std::string(".") : path) + "`");
}
}  // namespace

// Treats null like a missing member, for fields where both mean "no value"; non_null_member
// reports null as an error. The pointer refers into obj and is valid no longer than obj is.
const Json* member(const Json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

Result<const Json*> non_null_member(const Json& obj, std::string_view key, const std::string& path,
                                    std::string_view expected) {
  // An absent member is a null pointer in a successful result, so callers have to test the pointer
  // as well as the result.
  auto it = obj.find(key);
  if (it == obj.end()) return static_cast<const Json*>(nullptr);
  if (it->is_null()) return Err(mismatch(*it, expected, where(path, key)));
  return &*it;
}

Result<const Json*> object(const Json& v, const std::string& path) {
  if (!v.is_object()) return Err(mismatch(v, "a map", path));
  return &v;
}

Result<const Json*> array(const Json& v, const std::string& path) {
  if (!v.is_array()) return Err(mismatch(v, "a sequence", path));
  return &v;
}

Result<std::optional<std::string>> opt_string(const Json& obj, std::string_view key, const std::string& path) {
  const Json* v = member(obj, key);
  if (!v) return std::optional<std::string>();
  if (!v->is_string()) return Err(mismatch(*v, "a string", where(path, key)));
  return std::optional<std::string>(v->get<std::string>());
}

Result<std::string> string_or(const Json& obj, std::string_view key, const std::string& path, std::string fallback) {
  // The fallback covers a missing member but not null, which is an error here, unlike in
  // opt_string.
  const Json* v = TRY(non_null_member(obj, key, path, "a string"));
  if (!v) return fallback;
  if (!v->is_string()) return Err(mismatch(*v, "a string", where(path, key)));
  return v->get<std::string>();
}

Result<std::string> required_string(const Json& obj, std::string_view key, const std::string& path) {
  auto it = obj.find(key);
  if (it == obj.end()) return Err(decoding_text("missing field `" + std::string(key) + "` at `" +
                                                (path.empty() ? std::string(".") : path) + "`"));
  // A null member is present, so it passes the test above and is refused here as a wrong type, not
  // as a missing field.
  if (!it->is_string()) return Err(mismatch(*it, "a string", where(path, key)));
  return it->get<std::string>();
}

Result<std::int64_t> i64_value(const Json& v, const std::string& path) {
  // is_number_integer is true for unsigned numbers too, so the second test sends those to the
  // range check below. 9223372036854775807 is accepted, one more is refused, and a number stored
  // as floating point, such as 3.0, is refused as well.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
  }
  return Err(mismatch(v, "a 64-bit signed integer", path));
}

Result<std::optional<std::int64_t>> opt_i64(const Json& obj, std::string_view key, const std::string& path) {
  const Json* v = member(obj, key);
  if (!v) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(TRY(i64_value(*v, where(path, key))));
}

Result<std::optional<std::int32_t>> opt_i32(const Json& obj, std::string_view key, const std::string& path) {
  const Json* v = member(obj, key);
  if (!v) return std::optional<std::int32_t>();
  auto wide = i64_value(*v, where(path, key));
  // wide is tested first because it holds no number after a failure. Its own error text is
  // dropped, so that 2147483648 and a string are both reported against the 32-bit type the caller
  // asked for.
  if (!wide || *wide < std::numeric_limits<std::int32_t>::min() || *wide > std::numeric_limits<std::int32_t>::max())
    return Err(mismatch(*v, "a 32-bit signed integer", where(path, key)));
  return std::optional<std::int32_t>(static_cast<std::int32_t>(*wide));
}

}  // namespace decode

}  // namespace tavlin::connectors
