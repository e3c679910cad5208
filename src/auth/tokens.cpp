/*
 * Keeps a signed-in session usable by decoding and checking id_tokens, trading refresh tokens for
 * new ones and holding memory and keychain in step. A request for the bearer gets the cached
 * id_token while more than the margin remains; after that it passes a gate where one caller
 * refreshes and the others wait for the same outcome. session_mutex_ guards the session,
 * refresh_mutex_ guards only the pointer to the running flight, and each flight guards its own
 * outcome. A refreshed or newly installed session is written to the keychain before it replaces
 * the one in memory.
 */
#include "tokens.h"

#include <algorithm>
#include <chrono>
#include <limits>

#include "auth/discovery.h"
#include "auth/flow.h"
#include "lib/crypto.h"
#include "lib/log.h"
#include "lib/text.h"

namespace tavlin::auth {
namespace {
constexpr const char* kTarget = "auth";
constexpr std::int64_t kRefreshMarginSeconds = 60;
constexpr std::uint64_t kDefaultRetryAfterSeconds = 60;

Result<std::int64_t> read_i64(const Json& v, const char* key) {
  // The integer test also holds for unsigned numbers, so those are sent to the next line, where a
  // value above INT64_MAX is refused instead of wrapping to a negative time. A fraction such as
  // 1.5 fails both tests.
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(v.get<std::uint64_t>());
  return Err("invalid type: " + describe_json_value(v) + ", expected i64 for `" + key + "`");
}

// Missing and null both give an empty optional. Any other non-string is an error, so a malformed
// optional claim refuses the whole token instead of being dropped.
Result<std::optional<std::string>> read_optional_text(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return Err("invalid type: " + describe_json_value(*it) + ", expected a string for `" + key + "`");
  return std::optional<std::string>{it->get<std::string>()};
}

// The first bad claim ends the read. sub, exp and iat must be present, while the others may be
// missing or null but must have the right type when given.
Result<IdTokenClaims> read_claims(const Json& j) {
  if (!j.is_object()) return Err("invalid type: " + describe_json_value(j) + ", expected struct IdTokenClaims");
  IdTokenClaims c;
  c.iss = TRY(read_optional_text(j, "iss"));
  auto sub = j.find("sub");
  if (sub == j.end()) return Err("missing field `sub`");
  if (!sub->is_string()) return Err("invalid type: " + describe_json_value(*sub) + ", expected a string for `sub`");
  c.sub = sub->get<std::string>();
  c.email = TRY(read_optional_text(j, "email"));
  if (auto ev = j.find("email_verified"); ev != j.end() && !ev->is_null()) {
    if (!ev->is_boolean())
      return Err("invalid type: " + describe_json_value(*ev) + ", expected a boolean for `email_verified`");
    c.email_verified = ev->get<bool>();
  }
  if (auto aud = j.find("aud"); aud != j.end() && !aud->is_null()) {
    if (aud->is_string()) {
      c.aud = aud->get<std::string>();
    } else if (aud->is_array() && std::all_of(aud->begin(), aud->end(), [](const Json& e) { return e.is_string(); })) {
      // all_of also holds for an empty array, so [] becomes an empty list here and
      // check_id_token_claims later refuses it with the audience shown as none.
      std::vector<std::string> list;
      for (const auto& e : *aud) list.push_back(e.get<std::string>());
      c.aud = std::move(list);
    } else {
      return Err("data did not match any variant of untagged enum AudienceField");
    }
  }
  c.sid = TRY(read_optional_text(j, "sid"));
  auto exp = j.find("exp");
  if (exp == j.end()) return Err("missing field `exp`");
  c.exp = TRY(read_i64(*exp, "exp"));
  auto iat = j.find("iat");
  if (iat == j.end()) return Err("missing field `iat`");
  c.iat = TRY(read_i64(*iat, "iat"));
  return c;
}

struct TokenReply {
  std::string id_token, access_token, refresh_token;
};

Result<TokenReply> read_refresh_reply(const std::string& body) {
  auto parsed = parse_json_strict(body);
  if (!parsed) return Err(parsed.error());
  const Json& j = *parsed;
  if (!j.is_object()) return Err("invalid type: " + describe_json_value(j) + ", expected struct TokenResponse");
  TokenReply r;
  // Each key is paired with the member it fills, so one loop checks presence and type alike. An
  // empty string passes; an empty refresh_token later makes persist_session_atomic delete the
  // stored one.
  for (auto [key, field] : {std::pair{"id_token", &r.id_token}, std::pair{"access_token", &r.access_token},
                            std::pair{"refresh_token", &r.refresh_token}}) {
    auto it = j.find(key);
    if (it == j.end()) return Err(std::string("missing field `") + key + "`");
    if (!it->is_string())
      return Err("invalid type: " + describe_json_value(*it) + ", expected a string for `" + key + "`");
    *field = it->get<std::string>();
  }
  // Only the type is checked. The value is not kept, because the session's lifetime is taken from
  // the exp claim of the id_token.
  if (auto e = j.find("expires_in"); e != j.end() && !e->is_null() && !e->is_number_unsigned())
    return Err("invalid type: " + describe_json_value(*e) + ", expected u64 for `expires_in`");
  return r;
}

}  // namespace

std::string RefreshError::text() const {
  switch (kind) {
    case Kind::Revoked:
      return "refresh token revoked or expired";
    case Kind::RateLimited:
      return "rate limited; retry after " + std::to_string(retry_after_seconds) + "s";
    case Kind::Network:
      return "refresh network error: " + detail;
    case Kind::Persist:
      return "refresh persist failed: " + detail;
    case Kind::Parse:
      return "refresh response parse failed: " + detail;
  }
  return detail;
}

Result<IdTokenClaims> decode_id_token(const std::string& token) {
  auto fail = [](const std::string& why) { return Err("id_token decode: " + why); };
  auto first = token.find('.');
  auto second = first == std::string::npos ? std::string::npos : token.find('.', first + 1);
  // Exactly two dots are required, so "a.b" and "a.b.c.d" are both refused. The third part is
  // never decoded.
  if (first == std::string::npos || second == std::string::npos || token.find('.', second + 1) != std::string::npos)
    return fail("InvalidToken: expected three dot-separated parts");
  auto header = crypto::base64url_decode(std::string_view(token).substr(0, first));
  if (!header) return fail("InvalidToken: header is not base64url");
  auto header_json = parse_json_strict(*header);
  if (!header_json || !header_json->is_object()) return fail("InvalidToken: header is not a JSON object");
  // With dots at positions 3 and 8, the payload is the 8 - 3 - 1 = 4 characters starting at
  // position 4.
  auto payload = crypto::base64url_decode(std::string_view(token).substr(first + 1, second - first - 1));
  if (!payload) return fail("InvalidToken: payload is not base64url");
  auto payload_json = parse_json_strict(*payload);
  if (!payload_json) return fail("Json: " + payload_json.error());
  auto claims = read_claims(*payload_json);
  if (!claims) return fail("Json: " + claims.error());
  return claims;
}

Status check_id_token_claims(const IdTokenClaims& claims, const std::string& issuer, const std::string& client_id,
                             std::int64_t now) {
  if (!claims.iss) return Err("id_token rejected: it names no issuer (`iss`); expected `" + issuer + "`");
  // The comparison is exact, so even a trailing slash on one side makes the issuers differ.
  if (*claims.iss != issuer)
    return Err("id_token rejected: issuer `" + *claims.iss + "` is not the provider's `" + issuer + "`");
  bool meant_for_us = false;
  std::string audience = "none";
  // A missing audience matches neither branch, which leaves meant_for_us false and the text
  // "none".
  if (const auto* one = std::get_if<std::string>(&claims.aud)) {
    meant_for_us = *one == client_id;
    audience = "`" + *one + "`";
  } else if (const auto* list = std::get_if<std::vector<std::string>>(&claims.aud)) {
    meant_for_us = std::find(list->begin(), list->end(), client_id) != list->end();
    audience.clear();
    // Builds the list for the error message, for example `a`, `b`.
    for (const auto& a : *list) audience += (audience.empty() ? "`" : ", `") + a + "`";
    if (audience.empty()) audience = "none";
  }
  if (!meant_for_us)
    return Err("id_token rejected: its audience (" + audience + ") does not include this client `" + client_id + "`");
  // There is no leeway: a token whose exp equals now has already expired.
  if (claims.exp <= now)
    return Err("id_token rejected: it expired at " + std::to_string(claims.exp) + " (now " + std::to_string(now) + ")");
  return {};
}

// Unknown values are written as null, so all four keys are present in each snapshot. None of the
// tokens is included.
Json session_snapshot_json(const Session& s) {
  Json j = Json::object();
  j["sub"] = s.claims.sub;
  j["email"] = s.claims.email ? Json(*s.claims.email) : Json(nullptr);
  j["email_verified"] = s.claims.email_verified ? Json(*s.claims.email_verified) : Json(nullptr);
  j["expires_at"] = s.claims.exp;
  return j;
}

std::int64_t current_unix_seconds() {
  auto secs =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

std::uint64_t retry_after_seconds(const std::optional<std::string>& header) {
  if (!header || header->empty()) return kDefaultRetryAfterSeconds;
  // A space fails this test, so a Retry-After given as an HTTP date falls back to the default
  // here.
  for (unsigned char c : *header)
    if (!((c >= 0x21 && c <= 0x7e) || c == '\t')) return kDefaultRetryAfterSeconds;
  std::string_view digits(*header);
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return kDefaultRetryAfterSeconds;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return kDefaultRetryAfterSeconds;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With n = 1844674407370955161, the digit 5 gives
    // exactly the largest 64-bit value and is accepted, while the digit 6 lowers the limit to
    // 1844674407370955160 and the default is returned.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return kDefaultRetryAfterSeconds;
    n = n * 10 + d;
  }
  return n;
}

Status persist_session_atomic(SessionKeychain& keychain, const Session& session) {
  // A failure here returns before the stored refresh token has been touched.
  TRY_STATUS(keychain.set_id_token(session.id_token));
  if (session.refresh_token.empty()) {
    // A session without a refresh token: none of an earlier session may be left to refresh it.
    auto cleared = keychain.delete_refresh_token();
    if (cleared) return {};
    (void)keychain.delete_id_token();
    return Err("Keyring: refresh_token delete failed: " + cleared.error());
  }
  auto refresh = keychain.set_refresh_token(session.refresh_token);
  if (refresh) return {};
  const std::string e1 = refresh.error();
  // Takes the new id_token out again so that it is not left beside a refresh token from another
  // session. bootstrap reads a keychain without an id_token as signed out.
  auto rollback = keychain.delete_id_token();
  if (rollback) return Err("Keyring: refresh_token write failed: " + e1);
  return Err("Keyring: refresh_token write failed (" + e1 + "); id_token rollback also failed (" + rollback.error() +
             ") \u2014 session may be inconsistent");
}

// Sorts the answer into the error kinds that do_refresh_and_persist acts on. A 429 carries its
// wait, a 2xx answer that cannot be read or fails the claim checks is a Parse error, and what
// remains is Revoked or Network depending on the body.
RefreshOutcome post_refresh(const std::string& token_endpoint, const std::string& refresh_token,
                            const std::string& client_id, const std::string& issuer) {
  auto client = build_auth_http_client();
  if (!client) return make_unexpected(RefreshError::network(client.error()));
  http::Request req;
  req.method = "POST";
  req.url = token_endpoint;
  req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  // Both values are encoded because a raw "&" or "+" in a token would change how the form is read.
  req.body = "grant_type=refresh_token&refresh_token=" + form_urlencode(refresh_token) +
             "&client_id=" + form_urlencode(client_id);
  auto resp = (*client)->send(req);
  if (!resp) return make_unexpected(RefreshError::network("POST " + token_endpoint + ": " + resp.error().message));
  if (resp->status == 429) return make_unexpected(RefreshError::rate_limited(retry_after_seconds(resp->header("Retry-After"))));
  if (resp->status >= 200 && resp->status <= 299) {
    auto reply = read_refresh_reply(resp->body);
    if (!reply) return make_unexpected(RefreshError::parse("JSON: " + reply.error()));
    auto claims = decode_id_token(reply->id_token);
    if (!claims) return make_unexpected(RefreshError::parse(claims.error()));
    // Checked before a Session is built, so a token for another issuer or client never reaches the
    // keychain through this path.
    if (auto checked = check_id_token_claims(*claims, issuer, client_id, current_unix_seconds()); !checked)
      return make_unexpected(RefreshError::parse(checked.error()));
    return Session{reply->access_token, reply->id_token, reply->refresh_token, std::move(*claims)};
  }
  auto err = parse_json_strict(resp->body);
  if (err && err->is_object()) {
    auto e = err->find("error");
    // This error code alone yields Revoked, whatever the failing status was. The distinction
    // matters because Revoked makes the store drop the session, while the other kinds keep it.
    if (e != err->end() && e->is_string() && e->get<std::string>() == "invalid_grant")
      return make_unexpected(RefreshError::revoked());
  }
  return make_unexpected(
      RefreshError::network("POST returned " + status_with_reason(resp->status) + ": " + resp->body));
}

TokenStore::TokenStore(std::shared_ptr<SessionKeychain> keychain) : keychain_(std::move(keychain)) {
  // Discovery is asked at each refresh, not at construction, and the endpoint and the expected
  // issuer come from the same document.
  refresh_call_ = [](const std::string& refresh_token) -> RefreshOutcome {
    auto doc = discovery();
    if (!doc) return make_unexpected(RefreshError::network(doc.error()));
    return post_refresh((*doc)->token_endpoint, refresh_token, oauth_client_id(), (*doc)->issuer);
  };
}

Result<std::optional<std::string>, RefreshError> TokenStore::get_bearer() {
  {
    // A shared lock lets many callers read the cached token at once. Its block ends before the
    // refresh, which needs the same mutex exclusively to install the new session.
    std::shared_lock lock(session_mutex_);
    if (!session_) return std::optional<std::string>{};
    // With exp at 1000, a call at 939 gets the cached token and a call at 940 goes on to refresh.
    if (current_unix_seconds() < session_->claims.exp - kRefreshMarginSeconds)
      return std::optional<std::string>{session_->id_token};
  }
  // A session without a refresh token also comes here in its last 60 seconds and gets its current
  // id_token back until that expires.
  auto outcome = refresh_if_needed();
  if (!outcome) return make_unexpected(std::move(outcome).error());
  return std::optional<std::string>{outcome->id_token};
}

// The first caller creates the flight and does the work, and callers that arrive while it is in
// the slot share its outcome, errors included. Nothing is remembered afterwards: a call made once
// the slot is empty starts a new refresh.
RefreshOutcome TokenStore::refresh_if_needed() {
  std::shared_ptr<Flight> flight;
  {
    std::lock_guard lock(refresh_mutex_);
    if (in_flight_) {
      flight = in_flight_;
    } else {
      in_flight_ = std::make_shared<Flight>();
      // A null local pointer marks this caller as the one that must run the refresh.
      flight = nullptr;
    }
  }
  if (flight) {
    std::unique_lock wait(flight->mutex);
    // The predicate is tested under the flight's mutex, so a result published before the wait
    // began is not missed and a spurious wake-up goes back to waiting.
    flight->cv.wait(wait, [&] { return flight->closed; });
    if (flight->outcome) return *flight->outcome;
    return make_unexpected(RefreshError::network("in-flight refresh channel closed without result"));
  }
  // Runs with neither refresh_mutex_ nor the flight's mutex held, so other callers can join the
  // flight during the network call.
  RefreshOutcome outcome = do_refresh_and_persist();
  std::shared_ptr<Flight> mine;
  {
    std::lock_guard lock(refresh_mutex_);
    // The slot is emptied before the outcome is published. Waiters hold their own shared_ptr, so
    // the flight outlives its removal, and a successful refresh has already updated session_ for
    // callers that come later.
    mine = std::move(in_flight_);
    in_flight_.reset();
  }
  {
    std::lock_guard publish(mine->mutex);
    mine->outcome = outcome;
    mine->closed = true;
  }
  // Notified after the mutex is released, so woken waiters can take it without blocking on this
  // thread.
  mine->cv.notify_all();
  return outcome;
}

RefreshOutcome TokenStore::do_refresh_and_persist() {
  std::string refresh_token;
  {
    std::shared_lock lock(session_mutex_);
    // A sign-out can fall between the caller's own check and this one, and is then reported as
    // Revoked.
    if (!session_) return make_unexpected(RefreshError::revoked());
    // Copied out so that the network call below can run without the session lock.
    refresh_token = session_->refresh_token;
    // Without a refresh token the session lasts as long as its id_token, then ends as a
    // refused refresh does.
    if (refresh_token.empty() && current_unix_seconds() < session_->claims.exp) return *session_;
  }
  // Only an expired session gets this far with an empty refresh token. The shared lock has been
  // released by now, as it must be, because clear_session_atomic takes the same mutex exclusively.
  if (refresh_token.empty()) {
    log::info(kTarget, "session ended: its id_token expired and the provider gave no refresh token");
    clear_session_atomic();
    return make_unexpected(RefreshError::revoked());
  }
  RefreshOutcome result = refresh_call_(refresh_token);
  if (result) {
    // A failed write returns before session_ is replaced, so callers are never handed a token that
    // could not be stored.
    auto persisted = persist_session_atomic(*keychain_, *result);
    if (!persisted) return make_unexpected(RefreshError::persist(persisted.error()));
    std::unique_lock lock(session_mutex_);
    // A sign-out may have emptied the session while no lock was held, and the write above then put
    // tokens back into the keychain. They are deleted again under the exclusive lock, and the new
    // session is discarded.
    if (!session_) {
      (void)keychain_->delete_id_token();
      (void)keychain_->delete_refresh_token();
      log::info(kTarget, "refresh: sign-out raced refresh; honoring sign-out (Keychain restored to empty)");
      return make_unexpected(RefreshError::revoked());
    }
    session_ = *result;
    std::int64_t left = result->claims.exp - current_unix_seconds();
    lock.unlock();
    log::debug(kTarget, "refresh success: expires_in_s=" + std::to_string(left));
    return result;
  }
  const RefreshError& e = result.error();
  // Only Revoked ends the session. After the other kinds it stays in memory, so a later call can
  // try again.
  switch (e.kind) {
    case RefreshError::Kind::Revoked:
      log::warn(kTarget, "refresh failed: revoked \u2014 forcing re-auth");
      clear_session_atomic();
      break;
    case RefreshError::Kind::RateLimited:
      log::warn(kTarget, "refresh rate-limited; retry_after=" + std::to_string(e.retry_after_seconds) + "s");
      break;
    default:
      log::warn(kTarget, "refresh failed: " + e.text());
      break;
  }
  return result;
}

// Returns a copy, so a later refresh or sign-out does not change what the caller holds.
std::optional<Session> TokenStore::snapshot() const {
  std::shared_lock lock(session_mutex_);
  return session_;
}

void TokenStore::clear_session_atomic() {
  std::unique_lock lock(session_mutex_);
  if (auto r = keychain_->delete_id_token(); !r) log::warn(kTarget, "Keychain: delete id_token failed: " + r.error());
  if (auto r = keychain_->delete_refresh_token(); !r)
    log::warn(kTarget, "Keychain: delete refresh_token failed: " + r.error());
  // Reached even when a delete failed, since that is only logged: the session in memory ends in
  // any case.
  session_.reset();
}

Status TokenStore::install_session(Session session) {
  // A keychain failure returns here and leaves the session in memory as it was.
  TRY_STATUS(persist_session_atomic(*keychain_, session));
  std::unique_lock lock(session_mutex_);
  session_ = std::move(session);
  return {};
}

Result<bool> TokenStore::bootstrap() {
  // A keychain that cannot be read is returned as an error, which keeps it apart from the false
  // that means no session.
  auto id_token = TRY(keychain_->get_id_token());
  if (!id_token) {
    (void)keychain_->delete_refresh_token();
    return false;
  }
  auto refresh_token = TRY(keychain_->get_refresh_token());
  // Decoded before the refresh token is looked at, because the branch without one needs exp. A
  // decoding failure becomes an error only when a refresh token exists; otherwise the id_token is
  // cleared.
  auto claims = decode_id_token(*id_token);
  if (!refresh_token) {
    // A provider that issued no refresh token leaves the id_token alone: that session lasts
    // until the token expires. Anything else without its refresh token is cleared.
    if (claims && current_unix_seconds() < claims->exp) {
      std::unique_lock lock(session_mutex_);
      // The access token is not among the stored entries, so it stays empty.
      session_ = Session{"", *id_token, "", std::move(*claims)};
      return true;
    }
    log::warn(kTarget, "Keychain: id_token present but refresh_token missing; clearing");
    (void)keychain_->delete_id_token();
    return false;
  }
  if (!claims) return Err("bootstrap: id_token decode failed: " + claims.error());
  {
    // The lock is confined to this block because get_bearer locks the same mutex.
    std::unique_lock lock(session_mutex_);
    session_ = Session{"", *id_token, *refresh_token, std::move(*claims)};
  }
  (void)get_bearer();
  // The outcome of get_bearer is ignored and only the surviving session counts. If the token has
  // expired and the provider cannot be reached, the session stays and the result is true; if the
  // refresh token was revoked, the session is gone and the result is false.
  std::shared_lock lock(session_mutex_);
  return session_.has_value();
}

}  // namespace tavlin::auth
