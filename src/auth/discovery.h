// The identity provider's configuration: issuer, client identifier, the discovery document
// (fetched once per process, verified, then kept), and the sign-in HTTP client.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "http/http.h"
#include "lib/result.h"

namespace tavlin::auth {

struct DiscoveryDoc {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  // Optional in the discovery standard: without it, sign-out revokes nothing.
  std::optional<std::string> revocation_endpoint;
  std::string userinfo_endpoint;
  std::string jwks_uri;
};

// TAVLIN_OAUTH_ISSUER when set (verbatim, even empty), else the built-in issuer.
std::string issuer();
// TAVLIN_OAUTH_CLIENT_ID when set and not blank (verbatim), else the built-in client id.
std::string oauth_client_id();

// A new sign-in client: 10 s total timeout, wrapped with the request-id and span middleware.
Result<std::shared_ptr<http::Client>> build_auth_http_client();

// The cached document, fetching it when the cache is empty (one fetch at a time; a failure
// is not cached). Runs on a task.
Result<std::shared_ptr<const DiscoveryDoc>> discovery();
// One fetch, no cache.
Result<DiscoveryDoc> fetch_discovery();
// Empties the cache (tests only).
void reset_discovery_cache_for_tests();

// "400 Bad Request"
std::string status_with_reason(long status);
// True for https, or http on a loopback host.
bool is_secure_endpoint(const std::string& url);

}  // namespace tavlin::auth
