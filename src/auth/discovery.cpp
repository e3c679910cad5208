/*
 * Finds out where and as whom to sign in. The issuer comes from the environment or the built-in
 * value, and its well-known configuration document is downloaded, parsed and checked before anyone
 * may use it. discovery() puts a process-wide cache in front of fetch_discovery(), so the network
 * is used while the cache is empty and later callers share one immutable document. Two mutexes
 * guard that cache and are taken in a fixed order: g_cache_init first, then g_cache_read.
 */
#include "discovery.h"

#include <boost/beast/http/status.hpp>
#include <cstdlib>
#include <mutex>

#include "lib/json.h"
#include "lib/text.h"

namespace tavlin::auth {
namespace {

// Settings of the build: the identity provider the product signs in with, and its public
// client identifier (not a secret: a public PKCE client has none).
constexpr const char* kBuiltInIssuer = "https://auth.morva.app";
constexpr const char* kBuiltInClientId = "mrvDesktop8Q2kZ7";

std::mutex g_cache_init;  // one initialiser at a time
// Guards the pointer itself and is held just long enough to copy, store or clear it, not during a
// download.
std::mutex g_cache_read;
std::shared_ptr<const DiscoveryDoc> g_cache;

// An explicit null counts as a wrong type here, not as a missing field, so the two cases give
// different messages.
Result<std::string> required_text(const Json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end()) return Err(std::string("missing field `") + key + "`");
  if (!it->is_string())
    return Err("invalid type: " + describe_json_value(*it) + ", expected a string for `" + key + "`");
  return it->get<std::string>();
}

// Absent and null both give an empty optional; another non-string value is still an error.
Result<std::optional<std::string>> optional_text(const Json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string())
    return Err("invalid type: " + describe_json_value(*it) + ", expected a string for `" + key + "`");
  return std::optional<std::string>{it->get<std::string>()};
}

// Fields are read in order and the first bad one ends the parse with its message. Other members of
// the document are ignored.
Result<DiscoveryDoc> parse_doc(const std::string& body) {
  auto parsed = parse_json_strict(body);
  if (!parsed) return Err(parsed.error());
  const Json& j = *parsed;
  if (!j.is_object()) return Err("invalid type: " + describe_json_value(j) + ", expected struct DiscoveryDoc");
  DiscoveryDoc d;
  d.issuer = TRY(required_text(j, "issuer"));
  d.authorization_endpoint = TRY(required_text(j, "authorization_endpoint"));
  d.token_endpoint = TRY(required_text(j, "token_endpoint"));
  d.revocation_endpoint = TRY(optional_text(j, "revocation_endpoint"));
  d.userinfo_endpoint = TRY(required_text(j, "userinfo_endpoint"));
  d.jwks_uri = TRY(required_text(j, "jwks_uri"));
  return d;
}

}  // namespace

std::string issuer() {
  if (const char* v = std::getenv("TAVLIN_OAUTH_ISSUER"); v && text::is_valid_utf8(v)) return v;
  return kBuiltInIssuer;
}

std::string oauth_client_id() {
  if (const char* v = std::getenv("TAVLIN_OAUTH_CLIENT_ID"); v && text::is_valid_utf8(v) && !text::trim(v).empty())
    return v;
  return kBuiltInClientId;
}

Result<std::shared_ptr<http::Client>> build_auth_http_client() {
  auto client = http::Client::create(http::signin_client_options());
  if (!client) return Err("auth: building the sign-in HTTP client failed: " + client.error());
  return *client;
}

// An unknown code stays a bare number: 404 gives "404 Not Found", 599 gives "599".
std::string status_with_reason(long status) {
  auto reason = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  std::string out = std::to_string(status);
  if (!reason.empty() && reason != "<unknown-status>") {
    out += ' ';
    out.append(reason.data(), reason.size());
  }
  return out;
}

bool is_secure_endpoint(const std::string& url) { return http::is_fetchable_url(url, /*loopback_only_http=*/true); }

Result<DiscoveryDoc> fetch_discovery() {
  // Read once, so the address fetched and the issuer compared below come from the same value even
  // if the environment changes in between.
  const std::string configured = issuer();
  const std::string address = configured + "/.well-known/openid-configuration";
  // Tokens travel to these addresses: only https, or plain http on this machine.
  if (!is_secure_endpoint(address))
    return Err("discovery: GET " + address + " failed: only https addresses are allowed (http only on loopback)");
  auto client = TRY(build_auth_http_client());
  http::Request req;
  req.url = address;
  auto resp = client->send(req);
  if (!resp) return Err("discovery: GET " + address + " failed: " + resp.error().message);
  if (resp->status < 200 || resp->status > 299)
    return Err("discovery: GET " + address + " returned " + status_with_reason(resp->status));
  auto doc = parse_doc(resp->body);
  if (!doc) return Err("discovery: JSON parse failed: " + doc.error());
  // The comparison is exact text, with no normalising: a trailing slash on one side alone is a
  // mismatch.
  if (doc->issuer != configured)
    return Err("discovery: issuer mismatch \u2014 expected `" + configured + "`, document says `" + doc->issuer + "`");
  // A null pointer stands for a missing revocation endpoint, which the loop then skips.
  for (const std::string* endpoint : {&doc->token_endpoint, doc->revocation_endpoint ? &*doc->revocation_endpoint : nullptr}) {
    if (endpoint && !is_secure_endpoint(*endpoint))
      return Err("discovery: insecure endpoint `" + *endpoint + "` (https required except on loopback)");
  }
  return doc;
}

Result<std::shared_ptr<const DiscoveryDoc>> discovery() {
  {
    std::lock_guard read(g_cache_read);
    if (g_cache) return g_cache;
  }
  std::lock_guard init(g_cache_init);
  {
    // Looked up again because another thread may have filled the cache while this one waited for
    // g_cache_init; without this, each waiter would download the document in turn.
    std::lock_guard read(g_cache_read);
    if (g_cache) return g_cache;
  }
  // Still under g_cache_init, so other callers wait for this download. On failure TRY returns
  // before the cache is touched, and the next caller tries again.
  auto doc = TRY(fetch_discovery());
  auto shared = std::make_shared<const DiscoveryDoc>(std::move(doc));
  std::lock_guard read(g_cache_read);
  g_cache = shared;
  return g_cache;
}

void reset_discovery_cache_for_tests() {
  // Waits for a download in progress, which could otherwise store its document just after the
  // reset.
  std::lock_guard init(g_cache_init);
  std::lock_guard read(g_cache_read);
  g_cache.reset();
}

}  // namespace tavlin::auth
