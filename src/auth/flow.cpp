/*
 * Runs a browser sign-in across two threads of control. start_signin() parks a PendingFlow in the
 * orchestrator's single slot, opens the browser and blocks on a CallbackChannel;
 * dispatch_callback() or cancel() later takes the flow out of that slot. A matching callback sends
 * the code and verifier through the channel, while dropping the flow closes it, so the waiter
 * wakes either way. The code is then exchanged for tokens, the id_token's claims are checked, and
 * the session is installed in the store. Whoever takes the flow owns it, so one flow is answered
 * at most once.
 */
#include "flow.h"

#include "auth/discovery.h"
#include "lib/crypto.h"
#include "lib/json.h"
#include "lib/log.h"
#include "lib/text.h"

namespace tavlin::auth {
namespace {
constexpr const char* kTarget = "auth";

std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Plus signs are replaced before percent-decoding, so an encoded plus survives: "a+b%2Bc" becomes
// "a b+c". In the reverse order it would turn into a space.
std::string form_decode(std::string_view s) {
  std::string plus(s);
  for (auto& c : plus)
    if (c == '+') c = ' ';
  return text::percent_decode(plus);
}

Result<Session, FlowError> exchange_error(std::string detail) {
  return make_unexpected(FlowError{FlowError::Kind::TokenExchange, std::move(detail), 0});
}

}  // namespace

std::string form_urlencode(std::string_view s) { return text::percent_encode_keeping(s, "*-._", true); }

Result<PkcePair> make_pkce() {
  auto bytes = TRY(crypto::random_bytes(32));
  PkcePair p;
  p.code_verifier = crypto::base64url_encode(as_text(bytes));
  // The hash covers the encoded verifier text, not the 32 raw bytes, because that text is what the
  // token request sends and the provider hashes.
  p.code_challenge = crypto::base64url_encode(as_text(crypto::sha256(p.code_verifier)));
  return p;
}

Result<std::string> make_state() {
  auto bytes = TRY(crypto::random_bytes(16));
  return crypto::base64url_encode(as_text(bytes));
}

void CallbackChannel::send(CallbackPayload payload) {
  {
    std::lock_guard lock(mutex_);
    // The first payload wins, and one that comes after close() is dropped.
    if (closed_ || payload_) return;
    payload_ = std::move(payload);
  }
  cv_.notify_all();
}

void CallbackChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

CallbackChannel::Wait CallbackChannel::wait(std::chrono::milliseconds timeout, std::stop_token stop,
                                            CallbackPayload& out) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before sleeping, so a send or close that happened before this call is
  // not lost. False means the time ran out or a stop was requested.
  bool done = cv_.wait_for(lock, stop, timeout, [this] { return payload_.has_value() || closed_; });
  // Tested first, so an answer that has arrived is delivered even if the channel was also closed
  // or a stop came at the same moment.
  if (payload_) {
    out = std::move(*payload_);
    return Wait::Payload;
  }
  if (closed_) return Wait::Closed;
  if (!done && stop.stop_requested()) return Wait::Stopped;
  return Wait::TimedOut;
}

// A sender that has sent or been moved from holds no channel and closes nothing; otherwise this is
// what wakes the waiter with Closed.
CallbackSender::~CallbackSender() {
  if (channel_) channel_->close();
}

void CallbackSender::send(CallbackPayload payload) {
  if (!channel_) return;
  channel_->send(std::move(payload));
  // Letting go of the channel makes a second send do nothing and keeps the destructor from closing
  // it after a delivery.
  channel_.reset();
}

// The detail shows up for TokenExchange and Persistence, the seconds for RateLimited; the other
// kinds have fixed texts. The last return is for a value outside the enum.
std::string FlowError::text() const {
  switch (kind) {
    case Kind::AlreadyInProgress:
      return "sign-in already in progress";
    case Kind::BrowserOpen:
      return "couldn't open browser. Set a default browser in Settings \u2192 Default Applications \u2192 Web.";
    case Kind::Expired:
      return "sign-in expired; try again";
    case Kind::Canceled:
      return "sign-in canceled";
    case Kind::TokenExchange:
      return "token exchange failed: " + detail;
    case Kind::RateLimited:
      return "sign-in rate-limited; try again in " + std::to_string(seconds) + "s";
    case Kind::Persistence:
      return "session persistence failed: " + detail;
  }
  return detail;
}

std::optional<PendingFlow> SignInOrchestrator::take() {
  std::lock_guard lock(mutex_);
  std::optional<PendingFlow> out = std::move(pending_);
  // A moved-from optional still counts as holding a value, so without this reset put() would go on
  // refusing new flows.
  pending_.reset();
  return out;
}

// A refused flow is destroyed on return, which closes its own channel and leaves the pending one
// untouched.
bool SignInOrchestrator::put(PendingFlow flow) {
  std::lock_guard lock(mutex_);
  if (pending_) return false;
  pending_ = std::move(flow);
  return true;
}

UrlParts split_url(const std::string& url) {
  UrlParts p;
  auto colon = url.find(':');
  if (colon == std::string::npos) return p;
  p.scheme = text::to_lower_ascii(url.substr(0, colon));
  std::string rest = url.substr(colon + 1);
  // The fragment goes first, so a "?" inside it is not taken for a query; the query goes next, so
  // a "/" inside it is not taken for the path.
  auto hash = rest.find('#');
  if (hash != std::string::npos) rest = rest.substr(0, hash);
  auto q = rest.find('?');
  if (q != std::string::npos) {
    p.query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (rest.rfind("//", 0) == 0) {
    auto slash = rest.find('/', 2);
    std::string authority = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
    p.path = slash == std::string::npos ? "" : rest.substr(slash);
    if (auto at = authority.rfind('@'); at != std::string::npos) authority = authority.substr(at + 1);
    // A bracketed IPv6 host contains colons, so it is cut at the bracket and not at the first
    // colon: "[::1]:8080" gives "[::1]".
    if (!authority.empty() && authority.front() == '[') {
      auto close = authority.find(']');
      p.host = authority.substr(0, close == std::string::npos ? authority.size() : close + 1);
    } else {
      p.host = authority.substr(0, authority.find(':'));
    }
    p.host = text::to_lower_ascii(p.host);
  } else {
    p.path = rest;
  }
  return p;
}

Result<std::string> build_authorize_url(const std::string& endpoint, const std::string& client_id,
                                        const std::string& redirect_uri, const std::string& challenge,
                                        const std::string& state) {
  UrlParts parts = split_url(endpoint);
  if (parts.scheme.empty() || parts.host.empty() || endpoint.find("://") == std::string::npos)
    return Err("authorization endpoint is not an absolute URL: " + endpoint);
  std::string base = endpoint;
  // The fragment is set aside and put back last, since parameters added after "#" would not reach
  // the provider.
  std::string fragment;
  if (auto hash = base.find('#'); hash != std::string::npos) {
    fragment = base.substr(hash);
    base = base.substr(0, hash);
  }
  std::string query = "response_type=code&client_id=" + form_urlencode(client_id) +
                      "&redirect_uri=" + form_urlencode(redirect_uri) + "&scope=" + form_urlencode(kScope) +
                      "&state=" + form_urlencode(state) + "&code_challenge=" + form_urlencode(challenge) +
                      "&code_challenge_method=S256";
  // Keeps a query the endpoint already has: "/auth" gets "?", "/auth?x=1" gets "&", and "/auth?"
  // gets nothing.
  if (base.find('?') == std::string::npos)
    base += "?";
  else if (base.back() != '?' && base.back() != '&')
    base += "&";
  return base + query + fragment;
}

Result<Session, FlowError> post_token_exchange(const std::string& token_endpoint, const std::string& client_id,
                                               const std::string& redirect_uri, const std::string& code,
                                               const std::string& code_verifier, const std::string& issuer) {
  auto client = build_auth_http_client();
  if (!client) return exchange_error(client.error());
  http::Request req;
  req.method = "POST";
  req.url = token_endpoint;
  req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  // redirect_uri must repeat the value used in the authorize address, and code_verifier must be
  // the text whose hash was sent there as the challenge, or the provider rejects the code.
  req.body = "grant_type=authorization_code&code=" + form_urlencode(code) +
             "&redirect_uri=" + form_urlencode(redirect_uri) + "&client_id=" + form_urlencode(client_id) +
             "&code_verifier=" + form_urlencode(code_verifier);
  auto resp = (*client)->send(req);
  if (!resp) return exchange_error("POST " + token_endpoint + ": " + resp.error().message);
  // Handled ahead of the other failures so the caller gets the waiting time as a number and not
  // just a message.
  if (resp->status == 429) {
    auto secs = retry_after_seconds(resp->header("Retry-After"));
    log::warn(kTarget, "token exchange rate-limited; retry_after=" + std::to_string(secs) + "s");
    return make_unexpected(FlowError{FlowError::Kind::RateLimited, "", secs});
  }
  if (resp->status < 200 || resp->status > 299) {
    // An error body that isn't a JSON object, or has no string "error", leaves this empty; the
    // status alone is then reported.
    std::optional<std::string> error_code;
    if (auto j = parse_json_strict(resp->body); j && j->is_object()) {
      auto e = j->find("error");
      if (e != j->end() && e->is_string()) error_code = e->get<std::string>();
    }
    log::warn(kTarget, "token exchange failed: status=" + std::to_string(resp->status) +
                           " error_code=" + log::escape_for_log(error_code.value_or("<none>")));
    if (error_code) return exchange_error("token endpoint returned " + status_with_reason(resp->status) + ": " + *error_code);
    return exchange_error("token endpoint returned " + status_with_reason(resp->status) +
                          " (no parseable error envelope)");
  }
  auto j = parse_json_strict(resp->body);
  if (!j) return exchange_error("response JSON: " + j.error());
  if (!j->is_object()) return exchange_error("response JSON: invalid type: " + describe_json_value(*j) + ", expected struct TokenResponse");
  // Filled in the order of names, so index 1 is the id_token decoded below. Index 2 stays empty
  // when the provider gives no refresh token.
  std::string tokens[3];
  const char* names[3] = {"access_token", "id_token", "refresh_token"};
  for (int i = 0; i < 3; ++i) {
    auto it = j->find(names[i]);
    // A provider may issue no refresh token (the offline_access scope is its to grant): the
    // session then lasts until the id_token expires.
    if (i == 2 && (it == j->end() || it->is_null())) continue;
    if (it == j->end()) return exchange_error(std::string("response JSON: missing field `") + names[i] + "`");
    if (!it->is_string())
      return exchange_error("response JSON: invalid type: " + describe_json_value(*it) + ", expected a string for `" +
                            names[i] + "`");
    tokens[i] = it->get<std::string>();
  }
  auto claims = decode_id_token(tokens[1]);
  if (!claims) return exchange_error("id_token decode: " + claims.error());
  // Runs before a Session is built, so tokens whose claims fail the check never reach the store.
  if (auto checked = check_id_token_claims(*claims, issuer, client_id, current_unix_seconds()); !checked)
    return exchange_error(checked.error());
  return Session{tokens[0], tokens[1], tokens[2], std::move(*claims)};
}

Result<Session, FlowError> start_signin(SignInOrchestrator& orchestrator, TokenStore& store,
                                        const SignInOptions& options) {
  auto pkce = make_pkce();
  auto state = make_state();
  if (!pkce || !state) return exchange_error("random source failed");
  auto channel = std::make_shared<CallbackChannel>();
  // The slot is claimed before any network or browser work, so a second sign-in is refused early.
  // From here on, a failure before the wait must take the flow back out, or later attempts would
  // get AlreadyInProgress.
  if (!orchestrator.put(PendingFlow{pkce->code_verifier, *state, std::make_unique<CallbackSender>(channel)}))
    return make_unexpected(FlowError{FlowError::Kind::AlreadyInProgress, "", 0});

  auto doc = discovery();
  if (!doc) {
    // Discarding the result destroys the flow and frees the slot.
    orchestrator.take();
    return exchange_error("discovery: " + doc.error());
  }
  // Kept in a variable so the authorize address and the token request name the same client.
  const std::string client_id = oauth_client_id();
  auto url = build_authorize_url((*doc)->authorization_endpoint, client_id, kRedirectUri, pkce->code_challenge, *state);
  if (!url) {
    orchestrator.take();
    return exchange_error(url.error());
  }
  // A missing callback counts as a failure to open the browser.
  if (!options.open_browser || !options.open_browser(*url)) {
    orchestrator.take();
    return make_unexpected(FlowError{FlowError::Kind::BrowserOpen, "", 0});
  }
  log::info(kTarget, "sign-in: browser opened, awaiting callback");

  CallbackPayload payload;
  switch (channel->wait(options.wait, options.stop, payload)) {
    case CallbackChannel::Wait::Payload:
      break;
    case CallbackChannel::Wait::Closed:
      // Closed means the sender was destroyed, so the flow has already left the slot. A take()
      // here could remove a newer sign-in's flow.
      return make_unexpected(FlowError{FlowError::Kind::Canceled, "", 0});
    case CallbackChannel::Wait::Stopped:
      orchestrator.take();
      return make_unexpected(FlowError{FlowError::Kind::Canceled, "", 0});
    case CallbackChannel::Wait::TimedOut:
      orchestrator.take();
      return make_unexpected(FlowError{FlowError::Kind::Expired, "", 0});
  }

  auto session = TRY(post_token_exchange((*doc)->token_endpoint, client_id, kRedirectUri, payload.code,
                                         payload.code_verifier, (*doc)->issuer));
  // The session is returned only once the store has accepted it; if this fails, the tokens just
  // issued are dropped with the local copy.
  if (auto installed = store.install_session(session); !installed)
    return make_unexpected(FlowError{FlowError::Kind::Persistence, installed.error(), 0});
  // At most the first eight code points of the subject are logged, escaped because the text comes
  // from the provider.
  log::info(kTarget, "sign-in: token exchange complete, sub=" + log::escape_for_log(text::take_code_points(session.claims.sub, 8)));
  return session;
}

void dispatch_callback(SignInOrchestrator& orchestrator, const std::string& url) {
  // Taken before the address is looked at, so a callback that is dropped further down also ends
  // the sign-in: flow is destroyed on return, the channel closes, and start_signin() reports
  // Canceled.
  auto flow = orchestrator.take();
  if (!flow) {
    log::debug(kTarget, "deep-link: callback arrived with no pending flow; dropping");
    return;
  }
  UrlParts parts = split_url(url);
  if (parts.scheme == "tavlin" && parts.host == "oauth-callback") {
    std::optional<std::string> code, state;
    std::string_view q(parts.query);
    // Empty pairs are skipped, a name without "=" gets an empty value, and a repeated name keeps
    // its last value: "code=a&&code=b" gives "b".
    while (!q.empty()) {
      auto amp = q.find('&');
      std::string_view pair = q.substr(0, amp);
      q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
      if (pair.empty()) continue;
      auto eq = pair.find('=');
      std::string name = form_decode(pair.substr(0, eq));
      std::string value = eq == std::string_view::npos ? "" : form_decode(pair.substr(eq + 1));
      if (name == "code") code = value;
      if (name == "state") state = value;
    }
    if (!code || !state) {
      log::debug(kTarget, "deep-link: missing code or state; dropping");
      return;
    }
    // The state ties the callback to the flow that opened the browser; the code is passed on only
    // when both match.
    if (*state == flow->state) {
      flow->reply->send(CallbackPayload{*code, flow->code_verifier});
      return;
    }
    log::warn(kTarget, "deep-link: state mismatch \u2014 CSRF or stale flow; dropping");
    return;
  }
  log::debug(kTarget, "deep-link: scheme/host mismatch (" + log::escape_for_log(parts.scheme) + "://" +
                          log::escape_for_log(parts.host.empty() ? "<empty>" : parts.host) + "); dropping");
}

void cancel(SignInOrchestrator& orchestrator) {
  // The taken flow is a temporary, destroyed at the end of the condition, which closes the channel
  // and wakes start_signin(). With no flow pending, nothing happens.
  if (orchestrator.take()) log::info(kTarget, "sign-in: canceled by user");
}

}  // namespace tavlin::auth
