// A loopback OpenID provider for the sign-in tests: discovery, an authorize page that
// redirects back to tavlin://oauth-callback, the token endpoint (code and refresh grants)
// and revocation, each with switchable failures.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fake_server.h"

namespace tavlin::auth::testing {

// A JWT with alg none whose payload is the given JSON text.
std::string make_jwt(const std::string& payload_json);
// Issued by `iss` for the client `aud`, as the provider's token endpoint issues them.
std::string make_id_token(const std::string& sub, std::int64_t exp, const std::string& email = "w@example.org",
                          const std::string& iss = "http://127.0.0.1", const std::string& aud = "morva");

class FakeProvider {
 public:
  FakeProvider();
  std::string issuer() const { return server_.base_url(); }
  tavlin::testing::FakeServer& server() { return server_; }

  // Overrides the answer of one endpoint ("/token", "/revoke", "/.well-known/openid-configuration").
  void set_override(const std::string& path, std::function<tavlin::testing::FakeResponse(const tavlin::testing::FakeRequest&)> fn);
  // Lifetime of the id_tokens the token endpoint issues.
  std::atomic<std::int64_t> token_lifetime_seconds{3600};
  // Delay of refresh answers (to overlap callers).
  std::atomic<int> refresh_delay_ms{0};
  // The state the authorize redirect sends back: the request's own, unless replaced.
  std::optional<std::string> forced_state;
  // A provider that keeps offline_access to itself issues no refresh token; one without the
  // optional revocation endpoint leaves it out of its discovery document.
  std::atomic<bool> issue_refresh_tokens{true};
  std::atomic<bool> offer_revocation{true};
  std::atomic<int> refresh_count{0};
  std::atomic<int> revoke_count{0};
  std::atomic<int> code_exchange_count{0};

 private:
  tavlin::testing::FakeResponse handle(const tavlin::testing::FakeRequest& req);
  std::mutex mutex_;
  std::map<std::string, std::function<tavlin::testing::FakeResponse(const tavlin::testing::FakeRequest&)>> overrides_;
  std::atomic<int> generation_{0};
  tavlin::testing::FakeServer server_;
};

// Query or form pairs in order, decoded.
std::vector<std::pair<std::string, std::string>> form_pairs(const std::string& text);

}  // namespace tavlin::auth::testing
