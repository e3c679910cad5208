/*
 * Plays an OpenID provider from one handler that runs inside a loopback server. A request is first
 * matched against the override table, then against the built-in branch for its path, and an
 * unmatched path gets a 404. The discovery answer builds its endpoint addresses from the server's
 * own base URL, so a client that starts there is led back to this handler. Both kinds of grant
 * draw their token numbers from one shared generation counter.
 */
#include "fake_provider.h"

#include <thread>

#include "auth/tokens.h"
#include "lib/crypto.h"
#include "lib/json.h"
#include "lib/text.h"

namespace tavlin::auth::testing {
using tavlin::testing::FakeRequest;
using tavlin::testing::FakeResponse;

// The third part is a constant, so the result has the three parts a decoder splits on but carries
// no real signature.
std::string make_jwt(const std::string& payload_json) {
  return crypto::base64url_encode(R"({"alg":"none","typ":"JWT"})") + "." + crypto::base64url_encode(payload_json) +
         ".c2ln";
}

std::string make_id_token(const std::string& sub, std::int64_t exp, const std::string& email, const std::string& iss,
                          const std::string& aud) {
  Json p = Json::object();
  p["iss"] = iss;
  p["sub"] = sub;
  p["email"] = email;
  p["email_verified"] = true;
  p["aud"] = aud;
  p["exp"] = exp;
  // Fixed at one hour before exp, whatever the lifetime: a token made to last 30 seconds claims to
  // be 3570 seconds old.
  p["iat"] = exp - 3600;
  return make_jwt(p.dump());
}

std::vector<std::pair<std::string, std::string>> form_pairs(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string_view q(text);
  // Plus signs become spaces before percent decoding, so an encoded plus survives: "a+b%2Bc" gives
  // "a b+c".
  auto decode = [](std::string_view s) {
    std::string t(s);
    for (auto& c : t)
      if (c == '+') c = ' ';
    return text::percent_decode(t);
  };
  while (!q.empty()) {
    auto amp = q.find('&');
    auto pair = q.substr(0, amp);
    // Without the npos case, npos + 1 would wrap to 0 and the loop would read the last pair
    // forever.
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    auto eq = pair.find('=');
    // A piece without "=" is kept as a name with an empty value: "a&b=1" gives ("a", "") and ("b",
    // "1").
    out.emplace_back(decode(pair.substr(0, eq)), eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1)));
  }
  return out;
}

// server_ is the last member declared, so the state that handle uses is built before the server
// and destroyed after it.
FakeProvider::FakeProvider() : server_([this](const FakeRequest& r) { return handle(r); }) {}

void FakeProvider::set_override(const std::string& path, std::function<FakeResponse(const FakeRequest&)> fn) {
  std::lock_guard lock(mutex_);
  overrides_[path] = std::move(fn);
}

FakeResponse FakeProvider::handle(const FakeRequest& req) {
  {
    // The lock stays held while the override runs, so an override must not call set_override.
    std::lock_guard lock(mutex_);
    auto it = overrides_.find(req.path());
    // An empty function counts as no override, so storing one brings the built-in answer back.
    if (it != overrides_.end() && it->second) return it->second(req);
  }
  const std::string base = server_.base_url();
  if (req.path() == "/.well-known/openid-configuration") {
    Json doc = Json::object();
    doc["issuer"] = base;
    doc["authorization_endpoint"] = base + "/authorize";
    doc["token_endpoint"] = base + "/token";
    if (offer_revocation) doc["revocation_endpoint"] = base + "/revoke";
    doc["userinfo_endpoint"] = base + "/userinfo";
    doc["jwks_uri"] = base + "/jwks";
    doc["scopes_supported"] = Json::array({"openid"});
    return FakeResponse{200, {}, doc.dump(), {}, false, {}};
  }
  if (req.path() == "/authorize") {
    std::string state;
    for (auto& [k, v] : form_pairs(req.query()))
      if (k == "state") state = v;
    if (forced_state) state = *forced_state;
    return FakeResponse{302, {{"Location", "tavlin://oauth-callback?code=the-code&state=" + text::form_encode(state)}},
                        "", {}, false, {}};
  }
  if (req.path() == "/token") {
    std::string grant, client_id;
    for (auto& [k, v] : form_pairs(req.body)) {
      if (k == "grant_type") grant = v;
      if (k == "client_id") client_id = v;
    }
    if (grant == "refresh_token") {
      // Counted before the delay, so a test can see a refresh that is still waiting for its
      // answer.
      ++refresh_count;
      if (refresh_delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(refresh_delay_ms.load()));
    } else {
      ++code_exchange_count;
    }
    int g = ++generation_;
    Json reply = Json::object();
    reply["access_token"] = "access-" + std::to_string(g);
    // The audience is whatever client_id the form sent, and a negative lifetime yields a token
    // that has already expired.
    reply["id_token"] =
        make_id_token("user-1234567890", current_unix_seconds() + token_lifetime_seconds.load(), "w@example.org", base, client_id);
    if (issue_refresh_tokens) reply["refresh_token"] = "refresh-" + std::to_string(g);
    reply["token_type"] = "Bearer";
    reply["expires_in"] = 3600;
    return FakeResponse{200, {}, reply.dump(), {}, false, {}};
  }
  if (req.path() == "/revoke") {
    ++revoke_count;
    return FakeResponse{200, {}, "", {}, false, {}};
  }
  return FakeResponse{404, {}, "", {}, false, {}};
}

}  // namespace tavlin::auth::testing
