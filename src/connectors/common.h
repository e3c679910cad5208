// What every connector shares: errors, the User-Agent, the 429 retry, JSON fetches, the arXiv
// spacing, DOI normalisation, credentials, DiscoveryResult and small decoding helpers.
// Private to src/connectors.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "connectors/connectors.h"
#include "http/http.h"
#include "lib/credentials/credentials.h"
#include "lib/json.h"
#include "lib/result.h"

namespace tavlin::connectors {

inline constexpr const char* kLogTarget = "tavlin_lib::connectors";

struct ConnectorError {
  enum class Kind { Network, Parse, Other };
  Kind kind = Kind::Other;
  std::string detail;

  static ConnectorError network(std::string d) { return {Kind::Network, std::move(d)}; }
  static ConnectorError parse(std::string d) { return {Kind::Parse, std::move(d)}; }
  static ConnectorError other(std::string d) { return {Kind::Other, std::move(d)}; }

  // "network error: {}", "parse error: {}" or the text alone.
  std::string text() const;
};

template <class T>
using CResult = Result<T, ConnectorError>;

inline Unexpected<ConnectorError> fail(ConnectorError e) { return {std::move(e)}; }

// Logs the error at warn level ("[connectors] {text}") and returns its text.
std::string log_and_string(const ConnectorError& error);

// "Morva/0.1.8 (mailto:{contact})".
const std::string& user_agent();
// The contact address of the User-Agent, also sent to OpenAlex as `mailto`.
const std::string& contact_email();

// "404 Not Found"; codes without a standard phrase get "<unknown status code>".
std::string status_with_reason(long status);
// "{label} HTTP {status with reason}".
std::string status_text(std::string_view label, long status);

// Sleeps for the period, or less when the stop token fires.
void sleep_for(std::chrono::nanoseconds period, std::stop_token stop);

// Unsigned seconds from a Retry-After or backoff value: visible ASCII or tab only, trimmed,
// an optional "+", digits, no overflow.
std::optional<std::uint64_t> parse_seconds_header(std::string_view value);
std::optional<std::uint64_t> retry_after_seconds(const http::Headers& headers);

// Sends build() once per attempt; a 429 is waited out (Retry-After, else 1, 2, 4 seconds,
// each at most 30) and retried at most three times. Runs on a task thread.
CResult<http::Response> send_with_backoff(http::Client& client, const ConnectorConfig& config,
                                          const std::function<http::Request()>& build, std::stop_token stop);

// A GET with the User-Agent, the API body cap, the idle timeout and the request deadline.
http::Request get_request(std::string url, const ConnectorConfig& config);
// The same for a PDF download: the PDF body cap and the PDF deadline.
http::Request pdf_request(std::string url, const ConnectorConfig& config);

// How a key that repeats within one object is taken: refused (typed records), or the last
// one kept in the first one's place (answers passed on as plain JSON values).
enum class RepeatedKeys { Refuse, LastWins };

// The body as JSON; a status outside 2xx is the status error.
CResult<Json> fetch_json(http::Client& client, const ConnectorConfig& config, std::string_view label,
                         const std::function<http::Request()>& build, std::stop_token stop,
                         RepeatedKeys keys = RepeatedKeys::Refuse);
// As fetch_json, but 404 gives none without reading the body.
CResult<std::optional<Json>> fetch_json_or_404(http::Client& client, const ConnectorConfig& config,
                                               std::string_view label, const std::function<http::Request()>& build,
                                               std::stop_token stop, RepeatedKeys keys = RepeatedKeys::Refuse);
// Decodes a body by the same rules.
CResult<Json> decode_body(std::string_view body, RepeatedKeys keys = RepeatedKeys::Refuse);

// Waits until an arXiv request may start: at least the spacing after the previous one.
void arxiv_throttle(ConnectorState& state, std::stop_token stop);

std::optional<std::string> normalize_doi(std::string_view text);

// The stored credential, or the not-configured text, or the keyring's error text.
Result<std::string> require_credential(credentials::CredentialSlot slot, std::string_view label,
                                       std::string_view env_name);

// A value placed into an address path: percent-encoded so it stays inside its segment. With
// keep_slashes, "/" stays a separator and each piece is encoded on its own (dot pieces too).
std::string encode_path_value(std::string_view value, bool keep_slashes = false);

// The service's base, or its refused override as a network error.
CResult<std::string> base_of(const ServiceBase& base);

// "scheme://host:port" of an absolute http(s) URL (default port filled in), or none.
std::optional<std::string> origin_of(std::string_view url);
// Resolves a (possibly relative) reference against an absolute URL.
Result<std::string> resolve_reference(std::string_view base, std::string_view reference);

struct DiscoveryResult {
  std::string provider;
  std::string external_id;
  std::string title;
  std::vector<std::string> authors;
  std::optional<std::int32_t> year;
  std::optional<std::string> venue;
  std::optional<std::string> doi;
  std::optional<std::string> url;
  std::optional<std::string> abstract_text;
  std::optional<std::string> pdf_url;
  std::optional<std::string> oa_url;
  std::optional<std::int64_t> cited_by_count;
  std::vector<std::string> categories;
};

Json to_json(const DiscoveryResult& r);

Json opt_json(const std::optional<std::string>& v);

// Typed reads from decoded JSON with the place of a mismatch in the error text. Absent and
// null count as none for the optional readers.
namespace decode {
std::string where(const std::string& path, std::string_view key);
std::string where(const std::string& path, std::size_t index);
Result<const Json*> object(const Json& v, const std::string& path);
Result<const Json*> array(const Json& v, const std::string& path);
Result<std::optional<std::string>> opt_string(const Json& obj, std::string_view key, const std::string& path);
// Absent gives the fallback; null is refused.
Result<std::string> string_or(const Json& obj, std::string_view key, const std::string& path, std::string fallback);
Result<std::string> required_string(const Json& obj, std::string_view key, const std::string& path);
Result<std::optional<std::int64_t>> opt_i64(const Json& obj, std::string_view key, const std::string& path);
Result<std::optional<std::int32_t>> opt_i32(const Json& obj, std::string_view key, const std::string& path);
Result<std::int64_t> i64_value(const Json& v, const std::string& path);
// The member when present and not null.
const Json* member(const Json& obj, std::string_view key);
// The member when present; absent gives null pointer; null is refused.
Result<const Json*> non_null_member(const Json& obj, std::string_view key, const std::string& path,
                                    std::string_view expected);
}  // namespace decode

// "error decoding response body: {detail}".
std::string decoding_text(std::string_view detail);

}  // namespace tavlin::connectors
