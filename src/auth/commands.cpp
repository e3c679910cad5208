/*
 * Connects the page's sign-in commands, incoming deep links and the start-up restore to one shared
 * AuthState. A deep link becomes a runtime task that logs its shape and passes it to the
 * orchestrator, the same one a running sign-in command uses, which is how the callback reaches it.
 * Sign-in, sign-out and a successful restore end by emitting the session-changed event. AuthState
 * has to be registered before the tasks run; otherwise addresses are dropped and the restore is
 * skipped.
 */
#include <chrono>
#include <mutex>

#include "auth/auth.h"
#include "auth/discovery.h"
#include "lib/deep_link.h"
#include "lib/log.h"
#include "lib/opener.h"
#include "lib/text.h"

namespace tavlin::auth {
namespace {
constexpr const char* kTarget = "auth";

// Splits at "&" and compares decoded names, so "c%6Fde=1" counts as "code". A name without "="
// matches too, and values are not looked at.
bool query_has(const std::string& query, std::string_view name) {
  std::string_view q(query);
  while (!q.empty()) {
    auto amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    auto key = pair.substr(0, pair.find('='));
    if (text::percent_decode(key) == name) return true;
  }
  return false;
}

// Any program can send addresses of the scheme, as many and as long as it likes, while a
// sign-in brings one: past a few a minute they are not logged, so a burst cannot push the
// earlier lines out of the log file. One budget per installed handler.
constexpr std::size_t kDeepLinkLinesPerMinute = 20;

class DeepLinkLogBudget {
 public:
  bool take() {
    // Addresses are handled in separate runtime tasks that share this budget, so counter and
    // window start must change together.
    std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // The minute starts with the first address counted, not on the clock. A zero count marks a
    // budget not used yet, whose window start means nothing.
    if (count_ == 0 || now - window_ >= std::chrono::minutes(1)) {
      window_ = now;
      count_ = 0;
    }
    // Addresses 1 to 20 are logged, the 21st writes the single warning, and later ones stay silent
    // until a new window opens. Refused addresses do not extend the window.
    if (++count_ <= kDeepLinkLinesPerMinute) return true;
    if (count_ == kDeepLinkLinesPerMinute + 1)
      log::warn(kTarget, "deep-link: more addresses arrived this minute; they are not logged");
    return false;
  }

 private:
  std::mutex mutex_;
  std::chrono::steady_clock::time_point window_;
  std::size_t count_ = 0;
};

// Logs the address's shape only (its query carries the code and the state), each part cut to
// a bounded prefix.
void log_deep_link(const char* source, const std::string& url, DeepLinkLogBudget& budget) {
  if (!budget.take()) return;
  UrlParts p = split_url(url);
  log::info(kTarget, std::string("deep-link ") + source + ": scheme=" + log::bounded_for_log(p.scheme) +
                         " host=" + log::bounded_for_log(p.host.empty() ? "<empty>" : p.host) +
                         " path=" + log::bounded_for_log(p.path) + " has_code=" + (query_has(p.query, "code") ? "true" : "false") +
                         " has_state=" + (query_has(p.query, "state") ? "true" : "false"));
}

void address_task(App& app, const char* source, const std::string& url, DeepLinkLogBudget& budget) {
  // The budget limits log lines alone; an address past it is still dispatched below.
  log_deep_link(source, url, budget);
  auto state = app.states().get<AuthState>();
  if (!state) {
    log::warn(kTarget, std::string(source) == std::string("received")
                           ? "deep-link: AuthState not managed; dropping"
                           : "deep-link cold-start: AuthState not managed; dropping");
    return;
  }
  dispatch_callback(state->orchestrator, url);
}

}  // namespace

AuthState::AuthState() : AuthState(make_system_session_keychain()) {}
AuthState::AuthState(std::shared_ptr<SessionKeychain> keychain) : tokens(std::move(keychain)) {}

// The payload is null, so a page learns the new state by calling auth_get_session.
void emit_session_changed(App& app) { app.emit(kSessionChangedEvent, Json(nullptr)); }

void install_deep_link_handler(App& app) {
  // Shared ownership keeps the budget alive for the subscription and for tasks that are still
  // queued. The app is captured by reference and has to outlive both.
  auto budget = std::make_shared<DeepLinkLogBudget>();
  deep_link::subscribe([&app, budget](const std::vector<std::string>& urls) {
    // The address is copied into the task, as the list it comes from may be gone when the task
    // runs.
    for (const auto& url : urls) app.runtime().spawn([&app, url, budget] { address_task(app, "received", url, *budget); });
  });
  // Launch addresses are read after subscribing, so one that arrives in between already has a
  // handler.
  for (const auto& url : deep_link::launch_urls())
    app.runtime().spawn([&app, url, budget] { address_task(app, "cold-start", url, *budget); });
}

// Succeeds without sending anything when discovery fails or the provider offers no endpoint.
// Errors come from building the client, from sending, or from a status outside 200 to 299.
Status revoke_refresh_token(const std::string& refresh_token) {
  auto doc = discovery();
  if (!doc) {
    log::warn(kTarget, "revoke skipped \u2014 discovery unavailable: " + doc.error());
    return {};
  }
  if (!(*doc)->revocation_endpoint) {
    log::info(kTarget, "revoke skipped \u2014 the provider has no revocation endpoint");
    return {};
  }
  auto client = TRY(build_auth_http_client());
  http::Request req;
  req.method = "POST";
  req.url = *(*doc)->revocation_endpoint;
  req.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  // Both values are encoded because a "&", "=" or "+" in a token would otherwise change how the
  // form is read.
  req.body = "token=" + form_urlencode(refresh_token) + "&token_type_hint=refresh_token&client_id=" +
             form_urlencode(oauth_client_id());
  auto resp = client->send(req);
  if (!resp) return Err("revoke POST " + req.url + ": " + resp.error().message);
  if (resp->status >= 200 && resp->status <= 299) return {};
  return Err("revoke returned " + status_with_reason(resp->status) + ": " + resp->body);
}

void bootstrap_session(App& app) {
  auto state = app.states().get<AuthState>();
  if (!state) {
    log::warn(kTarget, "bootstrap: AuthState not managed; skipping");
    return;
  }
  // There are three outcomes: an error emits the restore-failed event with its text, true
  // announces the session, and false means nothing was stored, which is logged without an event.
  auto present = state->tokens.bootstrap();
  if (!present) {
    log::warn(kTarget, "bootstrap failed: " + present.error());
    Json payload = Json::object();
    payload["error"] = present.error();
    app.emit(kSessionRestoreFailedEvent, payload);
    return;
  }
  if (*present) {
    log::info(kTarget, "bootstrap: session hydrated from Keychain");
    emit_session_changed(app);
  } else {
    log::info(kTarget, "bootstrap: no session in Keychain");
  }
}

void register_auth_commands(CommandTable& t) {
  t.add("auth_start_signin", Run::Async, [](CommandContext& c) -> Result<Json> {
    App& app = c.app();
    auto state = TRY(c.state<AuthState>());
    SignInOptions options;
    options.open_browser = [](const std::string& url) { return opener::open_url(url); };
    options.wait = state->signin_wait;
    options.stop = app.runtime().stop_token();
    auto session = start_signin(state->orchestrator, state->tokens, options);
    // A failed sign-in returns here, before the event, so pages are told of a change only after
    // success.
    if (!session) return Err(session.error().text());
    log::info(kTarget, "sign-in: complete, expires_at=" + std::to_string(session->claims.exp));
    emit_session_changed(app);
    return Json(nullptr);
  });
  t.add("auth_cancel_signin", Run::Async, [](CommandContext& c) -> Result<Json> {
    auto state = TRY(c.state<AuthState>());
    cancel(state->orchestrator);
    return Json(nullptr);
  });
  // The session is copied before anything is cleared, because revocation needs its refresh token.
  // A failed revocation is logged and the local sign-out goes on, so being offline does not keep
  // the writer signed in.
  t.add("auth_signout", Run::Async, [](CommandContext& c) -> Result<Json> {
    App& app = c.app();
    auto state = TRY(c.state<AuthState>());
    // A session without a refresh token has nothing to revoke.
    if (auto session = state->tokens.snapshot(); session && !session->refresh_token.empty()) {
      if (auto revoked = revoke_refresh_token(session->refresh_token); !revoked)
        log::warn(kTarget, "revoke failed (continuing with local sign-out): " + revoked.error());
    }
    // Cancelling comes before clearing; in the other order, a sign-in finishing between the two
    // steps could leave a session behind.
    cancel(state->orchestrator);
    state->tokens.clear_session_atomic();
    log::info(kTarget, "sign-out: complete");
    emit_session_changed(app);
    return Json(nullptr);
  });
  t.add("auth_get_session", Run::Async, [](CommandContext& c) -> Result<Json> {
    auto state = TRY(c.state<AuthState>());
    auto session = state->tokens.snapshot();
    // Being signed out is a normal answer, null, and not an error.
    return session ? session_snapshot_json(*session) : Json(nullptr);
  });
  t.add("auth_get_bearer", Run::Async, [](CommandContext& c) -> Result<Json> {
    auto state = TRY(c.state<AuthState>());
    auto bearer = state->tokens.get_bearer();
    if (!bearer) return Err(bearer.error().text());
    // Two layers are unwrapped: the result, whose error was returned above, and the optional
    // inside it, which is empty when there is no bearer to give.
    return *bearer ? Json(**bearer) : Json(nullptr);
  });
}

}  // namespace tavlin::auth
