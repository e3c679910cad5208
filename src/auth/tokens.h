// The signed-in session in memory and its bearer token (the id_token), refreshed through the
// identity provider when fewer than 60 seconds remain: one refresh at a time for any number
// of callers, new tokens written to the keyring before they are used.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <variant>
#include <vector>

#include "auth/keychain.h"
#include "lib/json.h"
#include "lib/result.h"

namespace tavlin::auth {

struct IdTokenClaims {
  std::optional<std::string> iss;
  std::string sub;
  std::optional<std::string> email;
  std::optional<bool> email_verified;
  // Absent (null or missing), one audience, or a list.
  std::variant<std::monostate, std::string, std::vector<std::string>> aud;
  std::optional<std::string> sid;
  std::int64_t exp = 0;
  std::int64_t iat = 0;
};

struct Session {
  std::string access_token;  // empty for a session restored from the keyring
  std::string id_token;
  // Empty when the provider issued none: the session then ends when the id_token expires.
  std::string refresh_token;
  IdTokenClaims claims;
};

struct RefreshError {
  enum class Kind { Revoked, RateLimited, Network, Persist, Parse };
  Kind kind = Kind::Network;
  std::uint64_t retry_after_seconds = 0;
  std::string detail;
  std::string text() const;

  static RefreshError revoked() { return {Kind::Revoked, 0, {}}; }
  static RefreshError rate_limited(std::uint64_t s) { return {Kind::RateLimited, s, {}}; }
  static RefreshError network(std::string d) { return {Kind::Network, 0, std::move(d)}; }
  static RefreshError persist(std::string d) { return {Kind::Persist, 0, std::move(d)}; }
  static RefreshError parse(std::string d) { return {Kind::Parse, 0, std::move(d)}; }
};

using RefreshOutcome = Result<Session, RefreshError>;

// Reads an id_token as a JSON Web Token without checking its signature or claims.
// Errors begin "id_token decode: ".
Result<IdTokenClaims> decode_id_token(const std::string& token);

// A token answer's id_token is taken only when it names the provider (`iss` is the discovered
// issuer), is meant for this client (`aud` holds the client id) and has not expired. No
// signature check: the token came straight from the provider over the TLS-protected answer.
// Errors begin "id_token rejected: ".
Status check_id_token_claims(const IdTokenClaims& claims, const std::string& issuer, const std::string& client_id,
                             std::int64_t now);

// {sub, email, email_verified, expires_at}
Json session_snapshot_json(const Session& session);

// Seconds since the epoch, 0 before it.
std::int64_t current_unix_seconds();

// The wait a 429 asks for: Retry-After as an unsigned decimal (an optional "+"), else 60 s.
std::uint64_t retry_after_seconds(const std::optional<std::string>& header);

// Writes the id_token, then the refresh token; removes the id_token again when the second
// write fails.
Status persist_session_atomic(SessionKeychain& keychain, const Session& session);

class TokenStore {
 public:
  // The token endpoint call, replaceable in tests; default: discovery + form POST.
  using RefreshCall = std::function<Result<Session, RefreshError>(const std::string& refresh_token)>;

  explicit TokenStore(std::shared_ptr<SessionKeychain> keychain);

  // The bearer: none when signed out; refreshed first when due. A task's thread.
  Result<std::optional<std::string>, RefreshError> get_bearer();
  std::optional<Session> snapshot() const;
  // Empties the keyring entries and the session. The write lock is held across the deletes,
  // so a refresh finishing meanwhile cannot bring the session back.
  void clear_session_atomic();
  // Writes the session to the keyring, then installs it.
  Status install_session(Session session);
  // Loads the session from the keyring at start-up; true when a session is present after.
  Result<bool> bootstrap();

  SessionKeychain& keychain() { return *keychain_; }
  void set_refresh_call_for_tests(RefreshCall call) { refresh_call_ = std::move(call); }

 private:
  struct Flight {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<RefreshOutcome> outcome;
    bool closed = false;
  };

  RefreshOutcome refresh_if_needed();
  RefreshOutcome do_refresh_and_persist();

  std::shared_ptr<SessionKeychain> keychain_;
  mutable std::shared_mutex session_mutex_;
  std::optional<Session> session_;
  std::mutex refresh_mutex_;
  std::shared_ptr<Flight> in_flight_;
  RefreshCall refresh_call_;
};

// One refresh-token grant at the token endpoint.
// The new id_token is checked against `issuer` and `client_id` (check_id_token_claims).
RefreshOutcome post_refresh(const std::string& token_endpoint, const std::string& refresh_token,
                            const std::string& client_id, const std::string& issuer);

}  // namespace tavlin::auth
