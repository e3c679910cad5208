#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <thread>

#include "auth/auth.h"
#include "auth/discovery.h"
#include "fake_provider.h"
#include "lib/crypto.h"
#include "lib/deep_link.h"
#include "lib/headless.h"
#include "lib/log.h"
#include "lib/opener.h"

namespace tavlin::auth {
namespace {
using testing::FakeProvider;
using tavlin::testing::FakeRequest;
using tavlin::testing::FakeResponse;

// Built by the lambda on the first call and kept until the program ends. Each `HeadlessApp` is
// given its address, so the table has to outlive the apps, including the ones a test destroys
// halfway.
CommandTable& auth_table() {
  static CommandTable t = [] {
    CommandTable table;
    register_auth_commands(table);
    return table;
  }();
  return t;
}

// Asks the separate `secret-tool` program, so a check on stored entries does not go through the
// keychain code being tested. An absent entry and a command that could not be started both give
// "", which is why several tests first see a non-empty entry and only then expect an empty one.
std::string secret_tool_lookup(const char* account) {
  std::string cmd = std::string("secret-tool lookup service com.prask.tavlin account ") + account + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  std::string out;
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  return out;
}

// A keyring stand-in whose writes can be made to fail.
class MemoryKeychain : public SessionKeychain {
 public:
  // No value means that the entry is absent. Tests read and set these fields directly to prepare
  // or inspect the stored state without going through a store.
  std::optional<std::string> id, refresh;
  // A failing write or delete returns before it touches the field, so the old value stays as it
  // would in a keyring that refused the request.
  bool fail_refresh_write = false, fail_id_delete = false;
  // When set, this text becomes the error of `get_id_token`. Reading the refresh token is
  // unaffected, so a failed read can be told apart from an entry that is merely absent.
  std::optional<std::string> fail_get;
  Result<std::optional<std::string>> get_id_token() override {
    if (fail_get) return Err(*fail_get);
    return id;
  }
  Status set_id_token(const std::string& t) override {
    id = t;
    return {};
  }
  Status delete_id_token() override {
    if (fail_id_delete) return Err("Keyring delete id_token failed: denied");
    id.reset();
    return {};
  }
  Result<std::optional<std::string>> get_refresh_token() override { return refresh; }
  Status set_refresh_token(const std::string& t) override {
    if (fail_refresh_write) return Err("Keyring set refresh_token failed: locked");
    refresh = t;
    return {};
  }
  Status delete_refresh_token() override {
    refresh.reset();
    return {};
  }
};

// The stand-in browser: follows the authorize address to the provider, reads its redirect
// and hands the callback to the running program like a second launch would.
Status stand_in_browser(const std::string& url) {
  // The redirect answer itself is needed here, because the callback address is in its Location
  // header and uses a scheme that an HTTP client cannot fetch.
  auto client = http::Client::create(http::signin_client_options());
  if (!client) return Err(client.error());
  http::Request req;
  req.url = url;
  auto resp = (*client)->send(req);
  if (!resp) return Err(resp.error().message);
  auto location = resp->header("Location");
  if (!location) return Err("no redirect");
  // The address is copied into the thread because `location` is gone once this function returns.
  // The thread is detached, so the callback may arrive before or after the opener has reported
  // success, and sign-in has to cope with either order.
  std::thread([loc = *location] { deep_link::publish({loc}); }).detach();
  return {};
}

// GoogleTest builds a new fixture for each test, so the provider's counters, overrides and
// switches start afresh. The keyring does not: entries written by one test can still be there in
// the next.
class SignIn : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TAVLIN_OAUTH_ISSUER", provider.issuer().c_str(), 1);
    setenv("TAVLIN_OAUTH_CLIENT_ID", "testclient000001", 1);
    // Comes after the issuer is set: a document cached earlier would name another provider's
    // endpoints, and the next discovery has to fetch this provider's own.
    reset_discovery_cache_for_tests();
    opener::set_url_opener(stand_in_browser);
  }
  void TearDown() override {
    unsetenv("TAVLIN_OAUTH_ISSUER");
    unsetenv("TAVLIN_OAUTH_CLIENT_ID");
    // The cache is emptied along with the variables, since the provider it describes is destroyed
    // with the fixture.
    reset_discovery_cache_for_tests();
    opener::set_url_opener(nullptr);
  }

  // Each call makes a new `AuthState`, so a session passes from one app to the next only through
  // the keyring. The state is registered before the deep-link handler is installed, because
  // installing it can already set a launch address in motion.
  std::unique_ptr<HeadlessApp> start_app() {
    auto app = std::make_unique<HeadlessApp>(&auth_table());
    app->states().manage(std::make_shared<AuthState>());
    install_deep_link_handler(*app);
    return app;
  }

  FakeProvider provider;
};

TEST_F(SignIn, a_whole_sign_in_stores_the_session_and_a_restart_restores_it) {
  {
    // The inner block destroys this app before the second one is built, so nothing kept in its
    // memory can supply the session that is restored below.
    auto app = start_app();
    auto r = app->call("auth_start_signin", Json::object(), "main", std::chrono::seconds(20));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r, Json(nullptr));

    auto requests = provider.server().requests();
    const FakeRequest* authorize = nullptr;
    const FakeRequest* token = nullptr;
    // These pointers refer to elements of the local `requests`, which must stay alive and
    // unchanged while they are used. If a path was requested more than once, the last request is
    // kept.
    for (const auto& q : requests) {
      if (q.path() == "/authorize") authorize = &q;
      if (q.path() == "/token") token = &q;
    }
    ASSERT_TRUE(authorize && token);
    auto a = testing::form_pairs(authorize->query());
    ASSERT_EQ(a.size(), 7u);
    EXPECT_EQ(a[0], (std::pair<std::string, std::string>{"response_type", "code"}));
    EXPECT_EQ(a[1], (std::pair<std::string, std::string>{"client_id", "testclient000001"}));
    EXPECT_EQ(a[2], (std::pair<std::string, std::string>{"redirect_uri", "tavlin://oauth-callback"}));
    EXPECT_EQ(a[3], (std::pair<std::string, std::string>{"scope", "openid profile email offline_access"}));
    EXPECT_EQ(a[4].first, "state");
    // 22 characters is what 16 bytes take in base64url without padding: 128 bits at 6 bits a
    // character, rounded up.
    EXPECT_EQ(a[4].second.size(), 22u);
    EXPECT_EQ(a[5].first, "code_challenge");
    // A SHA-256 digest is 32 bytes, or 256 bits, which makes 43 base64url characters without
    // padding.
    EXPECT_EQ(a[5].second.size(), 43u);
    EXPECT_EQ(a[6], (std::pair<std::string, std::string>{"code_challenge_method", "S256"}));
    // The raw query is checked too, because `form_pairs` has already decoded the values and would
    // not show whether spaces were sent as `+`.
    EXPECT_NE(authorize->query().find("scope=openid+profile+email+offline_access"), std::string::npos);

    EXPECT_EQ(token->header("content-type"), "application/x-www-form-urlencoded");
    auto f = testing::form_pairs(token->body);
    ASSERT_EQ(f.size(), 5u);
    EXPECT_EQ(f[0], (std::pair<std::string, std::string>{"grant_type", "authorization_code"}));
    EXPECT_EQ(f[1], (std::pair<std::string, std::string>{"code", "the-code"}));
    EXPECT_EQ(f[2], (std::pair<std::string, std::string>{"redirect_uri", "tavlin://oauth-callback"}));
    EXPECT_EQ(f[3], (std::pair<std::string, std::string>{"client_id", "testclient000001"}));
    EXPECT_EQ(f[4].first, "code_verifier");
    // The PKCE link between the two requests: hashing the verifier sent to the token endpoint must
    // give the challenge sent to the authorize endpoint. A verifier from another attempt would
    // fail here although both requests look well formed.
    EXPECT_EQ(crypto::base64url_encode(std::string(
                  reinterpret_cast<const char*>(crypto::sha256(f[4].second).data()), 32)),
              a[5].second);

    app->drain_main();
    int session_events = 0;
    // The comparison adds 0 or 1, so the sum is the number of session events. One sign-in must
    // announce itself once, not once for each entry stored.
    for (const auto& e : app->events()) session_events += e.name == kSessionChangedEvent;
    EXPECT_EQ(session_events, 1);
    EXPECT_EQ(secret_tool_lookup(kRefreshTokenAccount), "refresh-1");
    EXPECT_FALSE(secret_tool_lookup(kIdTokenAccount).empty());
  }
  // A new process: the session comes back from the keyring.
  auto app = start_app();
  bootstrap_session(*app);
  // The restore reports through an event, so the session is read only after that event has
  // arrived. Asking at once could find the store still empty.
  EXPECT_TRUE(app->wait_for_event(kSessionChangedEvent, std::chrono::seconds(5)).has_value());
  auto snap = app->call("auth_get_session");
  ASSERT_TRUE(snap.ok()) << snap.error();
  EXPECT_EQ((*snap)["sub"], "user-1234567890");
  EXPECT_EQ((*snap)["email"], "w@example.org");
  // The restored id_token is still far enough from expiry, so a restart alone must not cost a
  // request to the token endpoint.
  EXPECT_EQ(provider.refresh_count.load(), 0);

  ASSERT_TRUE(app->call("auth_signout").ok());
  EXPECT_EQ(secret_tool_lookup(kIdTokenAccount), "");
  EXPECT_EQ(secret_tool_lookup(kRefreshTokenAccount), "");
  // Being signed out is an ordinary answer for this command: null, not an error.
  EXPECT_EQ(*app->call("auth_get_bearer"), Json(nullptr));
}

// The provider sends back a state other than the one it was given. The sign-in must end before the
// code is used, so the exchange count stays at 0, and the waiting command is told of a
// cancellation instead of being left to time out.
TEST_F(SignIn, a_callback_with_a_wrong_state_cancels_the_sign_in) {
  provider.forced_state = "not-the-state";
  auto app = start_app();
  auto r = app->call("auth_start_signin", Json::object(), "main", std::chrono::seconds(20));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "sign-in canceled");
  EXPECT_EQ(provider.code_exchange_count.load(), 0);
}

TEST_F(SignIn, a_second_start_is_refused_and_cancel_ends_the_waiting_one) {
  // Atomic because the opener sets it while the test's own thread polls it.
  std::atomic<bool> opened{false};
  opener::set_url_opener([&](const std::string&) -> Status {  // the writer never comes back
    opened = true;
    return {};
  });
  auto app = start_app();
  std::thread first([&] {
    auto r = app->call("auth_start_signin", Json::object(), "main", std::chrono::seconds(20));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "sign-in canceled");
  });
  // Waits up to 60 s (12000 steps of 5 ms) for the first sign-in to reach the browser. A second
  // start made earlier could win the slot itself, and the test would then check the wrong call.
  for (int i = 0; i < 12000 && !opened; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(opened);
  auto second = app->call("auth_start_signin");
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error(), "sign-in already in progress");
  EXPECT_EQ(*app->call("auth_cancel_signin"), Json(nullptr));
  // Joined before `app` and `opened` go out of scope, since the thread and the opener use both by
  // reference.
  first.join();
  EXPECT_EQ(*app->call("auth_cancel_signin"), Json(nullptr));  // nothing pending: still fine
}

TEST_F(SignIn, no_callback_within_the_wait_expires) {
  opener::set_url_opener([](const std::string&) -> Status { return {}; });
  auto app = start_app();
  // Shortens the wait for this app only, as the value lives in its `AuthState`. It is set before
  // the sign-in starts, so that the command sees it.
  app->states().get<AuthState>()->signin_wait = std::chrono::milliseconds(100);
  auto r = app->call("auth_start_signin");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "sign-in expired; try again");
  // The slot is free again.
  auto again = app->call("auth_start_signin");
  // Expiring a second time is the proof: a slot still held by the first attempt would answer
  // "sign-in already in progress" instead.
  EXPECT_EQ(again.error(), "sign-in expired; try again");
}

TEST_F(SignIn, token_endpoint_failures_give_the_flow_texts) {
  // Each reply fails at a different point. A 429 gives the wait from Retry-After, or 60 s without
  // the header. An error envelope adds its `error` code but not its description, a body that is
  // not JSON is reported as such without being quoted, and a 200 still fails when a required field
  // is missing.
  struct Case {
    FakeResponse reply;
    std::string error;
  } cases[] = {
      {{429, {}, "", {}, false, {}}, "sign-in rate-limited; try again in 60s"},
      {{429, {{"Retry-After", "120"}}, "", {}, false, {}}, "sign-in rate-limited; try again in 120s"},
      {{400, {}, R"({"error":"invalid_grant","error_description":"x"})", {}, false, {}},
       "token exchange failed: token endpoint returned 400 Bad Request: invalid_grant"},
      {{500, {{"Content-Type", "text/html"}}, "<html>oops</html>", {}, false, {}},
       "token exchange failed: token endpoint returned 500 Internal Server Error (no parseable error envelope)"},
      {{200, {}, R"({"id_token":"x.y.z","refresh_token":"r"})", {}, false, {}},
       "token exchange failed: response JSON: missing field `access_token`"},
  };
  for (const auto& c : cases) {
    // The reply is captured by reference, which holds because `c` outlives the call made in the
    // same pass. The next pass, and the override after the loop, replace this one before another
    // request is made.
    provider.set_override("/token", [&](const FakeRequest&) { return c.reply; });
    auto app = start_app();
    auto r = app->call("auth_start_signin", Json::object(), "main", std::chrono::seconds(20));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    // A failed exchange must leave no session behind, not even a partial one built from the fields
    // that did arrive.
    EXPECT_EQ(app->states().get<AuthState>()->tokens.snapshot().has_value(), false);
  }
  provider.set_override("/token", [](const FakeRequest&) {
    return FakeResponse{200, {}, R"({"access_token":"a","id_token":"not-a-jwt","refresh_token":"r"})", {}, false, {}};
  });
  auto app = start_app();
  auto r = app->call("auth_start_signin");
  // `rfind(text, 0) == 0` tests for a prefix. Only the flow's own prefix is fixed here, while the
  // decoder's detail after it is left open.
  EXPECT_EQ(r.error().rfind("token exchange failed: id_token decode: ", 0), 0u) << r.error();
}

TEST_F(SignIn, an_id_token_for_another_issuer_or_client_or_already_expired_is_refused) {
  // An hour ahead, so expiry cannot be the reason for a refusal except in the case that sets `exp`
  // to 1000.
  const std::int64_t later = current_unix_seconds() + 3600;
  const std::string us = provider.issuer(), client = "testclient000001";
  // Each payload breaks one claim and keeps the others good, so the error shows which check
  // refused it. The issuer is compared exactly: a single trailing slash is enough to refuse it.
  // The last text stops at "(now " because the current time follows.
  struct Case {
    std::string payload;
    std::string error;
  } cases[] = {
      {Json({{"sub", "s"}, {"aud", client}, {"exp", later}, {"iat", 1}}).dump(),
       "id_token rejected: it names no issuer (`iss`); expected `" + us + "`"},
      {Json({{"iss", us + "/"}, {"sub", "s"}, {"aud", client}, {"exp", later}, {"iat", 1}}).dump(),
       "id_token rejected: issuer `" + us + "/` is not the provider's `" + us + "`"},
      {Json({{"iss", us}, {"sub", "s"}, {"aud", "someone-else"}, {"exp", later}, {"iat", 1}}).dump(),
       "id_token rejected: its audience (`someone-else`) does not include this client `" + client + "`"},
      {Json({{"iss", us}, {"sub", "s"}, {"aud", Json::array({"a", "b"})}, {"exp", later}, {"iat", 1}}).dump(),
       "id_token rejected: its audience (`a`, `b`) does not include this client `" + client + "`"},
      {Json({{"iss", us}, {"sub", "s"}, {"exp", later}, {"iat", 1}}).dump(),
       "id_token rejected: its audience (none) does not include this client `" + client + "`"},
      {Json({{"iss", us}, {"sub", "s"}, {"aud", client}, {"exp", 1000}, {"iat", 1}}).dump(),
       "id_token rejected: it expired at 1000 (now "},
  };
  // One program for every case: each one a sign-in of its own.
  auto app = start_app();
  // Using one app for all cases also shows that a refused token frees the sign-in slot, since the
  // next case could not start otherwise.
  for (const auto& c : cases) {
    const std::string reply =
        Json({{"access_token", "a"}, {"id_token", testing::make_jwt(c.payload)}, {"refresh_token", "r"}}).dump();
    provider.set_override("/token", [&](const FakeRequest&) { return FakeResponse{200, {}, reply, {}, false, {}}; });
    auto r = app->call("auth_start_signin", Json::object(), "main", std::chrono::seconds(20));
    ASSERT_FALSE(r.ok()) << c.payload;
    EXPECT_EQ(r.error().rfind("token exchange failed: " + c.error, 0), 0u) << r.error();
    EXPECT_FALSE(app->states().get<AuthState>()->tokens.snapshot().has_value());
  }
  // One audience of several is enough; a refresh whose new id_token is for another client is
  // refused and the session stays.
  const std::string good = Json({{"access_token", "a"},
                                 {"id_token", testing::make_jwt(Json({{"iss", us}, {"sub", "s"},
                                                                      {"aud", Json::array({"x", client})},
                                                                      {"exp", current_unix_seconds() + 30}, {"iat", 1}})
                                                                    .dump())},
                                 {"refresh_token", "r"}})
                               .dump();
  // Both grants go to the same endpoint, so the body decides the answer. The code exchange gets a
  // token with 30 s left, which passes the expiry check but is already due for refresh. The next
  // bearer request therefore refreshes and receives a token made out to the client `other`.
  provider.set_override("/token", [&](const FakeRequest& req) {
    if (req.body.find("grant_type=refresh_token") == std::string::npos) return FakeResponse{200, {}, good, {}, false, {}};
    const std::string other = Json({{"access_token", "a"},
                                    {"id_token", testing::make_id_token("s", current_unix_seconds() + 3600, "w@example.org", us, "other")},
                                    {"refresh_token", "r2"}})
                                  .dump();
    return FakeResponse{200, {}, other, {}, false, {}};
  });
  auto r = app->call("auth_start_signin", Json::object(), "main", std::chrono::seconds(20));
  ASSERT_TRUE(r.ok()) << r.error();
  auto bearer = app->call("auth_get_bearer");  // due: under 60 s left
  ASSERT_FALSE(bearer.ok());
  EXPECT_EQ(bearer.error(), "refresh response parse failed: id_token rejected: its audience (`other`) does not include this client `" + client + "`");
  // The refused reply replaces nothing, so the earlier session is still there. Only an answer that
  // the refresh token itself is no longer good ends a session.
  EXPECT_TRUE(app->states().get<AuthState>()->tokens.snapshot().has_value());
  // Removes the session from the system keyring, which would otherwise keep it after this app is
  // gone.
  ASSERT_TRUE(app->call("auth_signout").ok());
}

TEST_F(SignIn, a_provider_that_issues_no_refresh_token_gives_a_session_until_the_id_token_expires) {
  provider.issue_refresh_tokens = false;
  provider.token_lifetime_seconds = 30;  // within the refresh margin from the start
  {
    auto app = start_app();
    auto r = app->call("auth_start_signin", Json::object(), "main", std::chrono::seconds(20));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_FALSE(secret_tool_lookup(kIdTokenAccount).empty());
    EXPECT_EQ(secret_tool_lookup(kRefreshTokenAccount), "");
    // Due, but nothing to refresh with: the token serves until it expires, with no request.
    auto bearer = app->call("auth_get_bearer");
    ASSERT_TRUE(bearer.ok()) << bearer.error();
    // The very token from the sign-in is handed out, although it is inside the margin in which a
    // session with a refresh token would be renewed.
    EXPECT_EQ(bearer->get<std::string>(), app->states().get<AuthState>()->tokens.snapshot()->id_token);
    EXPECT_EQ(provider.refresh_count.load(), 0);
  }
  // A restart keeps that session while its id_token lasts.
  auto app = start_app();
  bootstrap_session(*app);
  EXPECT_TRUE(app->wait_for_event(kSessionChangedEvent, std::chrono::seconds(5)).has_value());
  auto state = app->states().get<AuthState>();
  ASSERT_TRUE(state->tokens.snapshot().has_value());

  // Expired: the session ends as a refused refresh ends it.
  Session expired = *state->tokens.snapshot();
  // Expired by one second, with issuer and client still right, so age is the only thing wrong with
  // it. The claims are decoded again because they must describe the new token: the old ones would
  // still carry the earlier expiry.
  expired.id_token = testing::make_id_token("user-1", current_unix_seconds() - 1, "w@example.org", provider.issuer(),
                                            "testclient000001");
  expired.claims = *decode_id_token(expired.id_token);
  // Installing does not check the expiry; that is left to the next request for a bearer, which is
  // the step tested here.
  ASSERT_TRUE(state->tokens.install_session(expired).ok());
  auto bearer = app->call("auth_get_bearer");
  ASSERT_FALSE(bearer.ok());
  EXPECT_EQ(bearer.error(), "refresh token revoked or expired");
  EXPECT_FALSE(state->tokens.snapshot().has_value());
  EXPECT_EQ(secret_tool_lookup(kIdTokenAccount), "");
  // The session ended without a request, since there was no refresh token to send.
  EXPECT_EQ(provider.refresh_count.load(), 0);
}

TEST_F(SignIn, sign_out_skips_a_revocation_it_cannot_make_and_still_empties_the_keyring) {
  // Revoking needs both a refresh token and a revocation endpoint, and each case takes one of them
  // away. Sign-out must then still succeed and remove what is stored.
  struct Case {
    bool refresh_tokens, revocation;
  } cases[] = {{true, false}, {false, true}};
  auto app = start_app();
  for (const auto& c : cases) {
    provider.issue_refresh_tokens = c.refresh_tokens;
    provider.offer_revocation = c.revocation;
    // The revocation endpoint is announced in the discovery document, so a cached copy would hide
    // the change just made to the provider.
    reset_discovery_cache_for_tests();
    auto r = app->call("auth_start_signin", Json::object(), "main", std::chrono::seconds(20));
    ASSERT_TRUE(r.ok()) << r.error();
    // Shows that there was something to remove, as the empty lookups after sign-out would
    // otherwise prove nothing.
    ASSERT_FALSE(secret_tool_lookup(kIdTokenAccount).empty());
    EXPECT_EQ(*app->call("auth_signout"), Json(nullptr));
    EXPECT_EQ(provider.revoke_count.load(), 0);
    EXPECT_EQ(secret_tool_lookup(kIdTokenAccount), "");
    EXPECT_EQ(secret_tool_lookup(kRefreshTokenAccount), "");
    EXPECT_FALSE(app->states().get<AuthState>()->tokens.snapshot().has_value());
  }
  // With both, the refresh token is revoked.
  provider.issue_refresh_tokens = true;
  provider.offer_revocation = true;
  reset_discovery_cache_for_tests();
  ASSERT_TRUE(app->call("auth_start_signin", Json::object(), "main", std::chrono::seconds(20)).ok());
  ASSERT_TRUE(app->call("auth_signout").ok());
  // The count was still 0 after both cases above, so this one revocation belongs to the last
  // sign-out.
  EXPECT_EQ(provider.revoke_count.load(), 1);
}

// Discovery comes first because it supplies the authorize address. When it fails there is nothing
// to open, and the error names the address and status that failed.
TEST_F(SignIn, a_discovery_failure_opens_no_browser) {
  bool opened = false;
  opener::set_url_opener([&](const std::string&) -> Status {
    opened = true;
    return {};
  });
  provider.set_override("/.well-known/openid-configuration",
                        [](const FakeRequest&) { return FakeResponse{404, {}, "", {}, false, {}}; });
  auto app = start_app();
  auto r = app->call("auth_start_signin");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "token exchange failed: discovery: discovery: GET " + provider.issuer() +
                           "/.well-known/openid-configuration returned 404 Not Found");
  EXPECT_FALSE(opened);
}

TEST_F(SignIn, a_browser_that_cannot_be_opened_names_the_linux_setting) {
  // The opener's own reason does not reach the user: the expected text is the advice alone, and it
  // must match in full.
  opener::set_url_opener([](const std::string&) -> Status { return Err("no handler for https"); });
  auto app = start_app();
  auto r = app->call("auth_start_signin");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "couldn't open browser. Set a default browser in Settings \u2192 Default Applications \u2192 Web.");
}

// The logger owns the sink once it is installed, so the lines and their mutex are shared and the
// test can read them after the sink has gone. Records can come from other threads, so both writing
// and reading take the mutex.
class LineSink : public tavlin::log::Sink {
 public:
  explicit LineSink(std::shared_ptr<std::vector<std::string>> lines, std::shared_ptr<std::mutex> mutex)
      : lines_(std::move(lines)), mutex_(std::move(mutex)) {}
  void write(const tavlin::log::Record& record, const std::string&) override {
    std::lock_guard lock(*mutex_);
    lines_->push_back(record.message);
  }

 private:
  std::shared_ptr<std::vector<std::string>> lines_;
  std::shared_ptr<std::mutex> mutex_;
};

// Installs the logger with one sink that keeps each record's message in `lines`.
void capture_log_lines(const std::shared_ptr<std::vector<std::string>>& lines, const std::shared_ptr<std::mutex>& mutex) {
  std::vector<std::unique_ptr<tavlin::log::Sink>> sinks;
  sinks.push_back(std::make_unique<LineSink>(lines, mutex));
  tavlin::log::install(std::move(sinks));
}

TEST_F(SignIn, a_launch_address_is_handled_as_cold_start) {
  auto lines = std::make_shared<std::vector<std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  capture_log_lines(lines, mutex);
  // Set before the app starts, because the launch address is picked up when the handler is
  // installed. It is cleared right after, so that an app started later does not handle it again.
  deep_link::set_launch_urls({"tavlin://oauth-callback?code=c&state=s"});
  auto app = start_app();
  deep_link::set_launch_urls({});
  // The line says whether a code and a state were present but not their values, so the `c` and `s`
  // sent above must not appear.
  const std::string expected = "deep-link cold-start: scheme=tavlin host=oauth-callback path= has_code=true has_state=true";
  bool seen = false;
  // Waits up to 5 s (500 steps of 10 ms), as the address is handled in the background. The lock is
  // released before each sleep, or the sink could not add the line being waited for.
  for (int i = 0; i < 500 && !seen; ++i) {
    {
      std::lock_guard lock(*mutex);
      for (const auto& l : *lines) seen = seen || l == expected;
    }
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  tavlin::log::uninstall();
  EXPECT_TRUE(seen);
  // No sign-in was pending that early: the address was dropped and a later sign-in is unaffected.
  auto r = app->call("auth_start_signin", Json::object(), "main", std::chrono::seconds(20));
  ASSERT_TRUE(r.ok()) << r.error();
}

// Any program can send the scheme's addresses: a burst of long ones leaves a few short lines
// in the log, not thousands of lines as long as the addresses.
TEST_F(SignIn, a_burst_of_long_addresses_leaves_a_few_short_lines) {
  auto lines = std::make_shared<std::vector<std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  capture_log_lines(lines, mutex);
  auto app = start_app();
  // The path is 2001 bytes with its slash, so the 2000 addresses would put about 4 MB in the log
  // if each were written out in full.
  const std::string path = "/" + std::string(2000, 'p');
  std::vector<std::string> burst(2000, "tavlin://oauth-callback" + path + "?code=c&state=s");
  deep_link::publish(burst);
  // The addresses are handled on the runtime, each as its own task: wait until it is idle.
  for (int i = 0; i < 500; ++i) {
    // A probe that runs within 10 ms is taken as a sign that the queue ahead of it is empty. The
    // flag is shared, since a slow probe can still run after its pass of the loop has ended.
    auto done = std::make_shared<std::atomic<bool>>(false);
    app->runtime().spawn([done] { *done = true; });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (*done) break;
  }
  // Tasks that had started but not finished do not hold up the probe, so they get a little longer
  // to write their lines before the logger is removed.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  tavlin::log::uninstall();
  std::lock_guard lock(*mutex);
  // Both the number and the total size are bounded, as few long lines or many short ones would
  // each fill the log. The total of 8000 bytes is less than four of the 2001-byte paths.
  std::size_t deep_link_lines = 0, bytes = 0;
  for (const auto& l : *lines) {
    if (l.rfind("deep-link", 0) != 0) continue;
    ++deep_link_lines;
    bytes += l.size();
    EXPECT_LT(l.size(), 400u) << l.substr(0, 200);
  }
  EXPECT_GE(deep_link_lines, 1u);
  EXPECT_LE(deep_link_lines, 21u);
  EXPECT_LT(bytes, 8000u);
  auto first = std::find_if(lines->begin(), lines->end(), [](const std::string& l) { return l.rfind("deep-link received", 0) == 0; });
  ASSERT_NE(first, lines->end());
  EXPECT_NE(first->find(" path=/pppp"), std::string::npos) << first->substr(0, 200);
  // The number in brackets is the length of the whole path, 2000 letters and the slash, and not of
  // the part that was cut. The flags follow it, so shortening must not lose them.
  EXPECT_NE(first->find("\u2026 (2001 bytes) has_code=true has_state=true"), std::string::npos) << first->substr(0, 300);
}

TEST_F(SignIn, ten_callers_with_a_due_token_share_one_refresh) {
  auto app = start_app();
  auto state = app->states().get<AuthState>();
  Session s;
  s.id_token = testing::make_id_token("user-1", current_unix_seconds() + 30);  // due: under 60 s left
  s.refresh_token = "refresh-0";
  s.claims = *decode_id_token(s.id_token);
  ASSERT_TRUE(state->tokens.install_session(s).ok());
  // Keeps the refresh open for 300 ms, so that the other callers arrive while it is running. With
  // an instant answer, late callers would simply find the new token and sharing would not be
  // tested.
  provider.refresh_delay_ms = 300;
  std::vector<std::thread> callers;
  // All ten slots exist before the threads start and each thread writes only its own, so no lock
  // is needed. They are read after the joins.
  std::vector<Result<Json>> results(10, Result<Json>(Json()));
  for (int i = 0; i < 10; ++i)
    callers.emplace_back([&, i] { results[i] = app->call("auth_get_bearer", Json::object(), "main", std::chrono::seconds(20)); });
  for (auto& t : callers) t.join();
  EXPECT_EQ(provider.refresh_count.load(), 1);
  for (auto& r : results) {
    ASSERT_TRUE(r.ok()) << r.error();
    // Callers that waited must receive the new token, not the due one they found on arrival.
    EXPECT_NE(r->get<std::string>(), s.id_token);
  }
  // The refresh is the last request the server saw. It carries the token that was installed above,
  // and exactly three fields.
  auto form = testing::form_pairs(provider.server().requests().back().body);
  ASSERT_EQ(form.size(), 3u);
  EXPECT_EQ(form[0], (std::pair<std::string, std::string>{"grant_type", "refresh_token"}));
  EXPECT_EQ(form[1], (std::pair<std::string, std::string>{"refresh_token", "refresh-0"}));
  EXPECT_EQ(form[2], (std::pair<std::string, std::string>{"client_id", "testclient000001"}));
}

// Here the provider says that the refresh token itself is no longer good, so the session goes from
// memory and from the keyring. Compare the refresh that returns a token for another client, where
// the session stays.
TEST_F(SignIn, an_invalid_grant_refresh_signs_out) {
  auto app = start_app();
  auto state = app->states().get<AuthState>();
  Session s;
  s.id_token = testing::make_id_token("user-1", current_unix_seconds() - 1000);
  s.refresh_token = "refresh-0";
  s.claims = *decode_id_token(s.id_token);
  ASSERT_TRUE(state->tokens.install_session(s).ok());
  provider.set_override("/token", [](const FakeRequest&) {
    return FakeResponse{400, {}, R"({"error":"invalid_grant"})", {}, false, {}};
  });
  auto r = app->call("auth_get_bearer");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "refresh token revoked or expired");
  EXPECT_FALSE(state->tokens.snapshot().has_value());
  EXPECT_EQ(secret_tool_lookup(kRefreshTokenAccount), "");
}

TEST(TokenStore, a_sign_out_during_a_refresh_wins) {
  auto keychain = std::make_shared<MemoryKeychain>();
  TokenStore store(keychain);
  Session s;
  s.id_token = testing::make_id_token("u", current_unix_seconds() - 5);
  s.refresh_token = "r0";
  s.claims = *decode_id_token(s.id_token);
  ASSERT_TRUE(store.install_session(s).ok());
  std::atomic<bool> in_refresh{false}, signed_out{false};
  // Stands in for the request to the provider. It reports that it has begun, waits up to 60 s for
  // the sign-out and then returns a perfectly good session. The sign-out is then the only reason
  // left for `get_bearer` to fail.
  store.set_refresh_call_for_tests([&](const std::string&) -> RefreshOutcome {
    in_refresh = true;
    // Held until the sign-out has happened (bounded, for a busy machine's slow main thread).
    for (int i = 0; i < 30000 && !signed_out; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Session fresh = s;
    fresh.id_token = testing::make_id_token("u", current_unix_seconds() + 3600);
    fresh.refresh_token = "r1";
    fresh.claims = *decode_id_token(fresh.id_token);
    return fresh;
  });
  std::thread caller([&] {
    auto r = store.get_bearer();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "refresh token revoked or expired");
  });
  for (int i = 0; i < 60000 && !in_refresh; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(in_refresh.load()) << "the refresh never started";
  // Must finish while the refresh is still being held. `signed_out` is set only afterwards: the
  // other way round, the refresh could return first and the test would no longer check a late
  // result.
  store.clear_session_atomic();
  signed_out = true;
  caller.join();
  // The late session must not come back in memory or in either keyring entry, or the user would be
  // signed in again after signing out.
  EXPECT_FALSE(store.snapshot().has_value());
  EXPECT_FALSE(keychain->id.has_value());
  EXPECT_FALSE(keychain->refresh.has_value());
}

// The id_token is written first, so a failure on the refresh token leaves a half-stored session
// unless that first write is undone. The strings need not be real tokens, as storing does not
// decode them.
TEST(TokenStore, a_failed_refresh_token_write_rolls_the_id_token_back) {
  MemoryKeychain k;
  k.fail_refresh_write = true;
  Session s;
  s.id_token = "id";
  s.refresh_token = "r";
  auto r = persist_session_atomic(k, s);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Keyring: refresh_token write failed: Keyring set refresh_token failed: locked");
  EXPECT_FALSE(k.id.has_value());
  // Now the undo fails as well: the id_token written first stays in the keychain. The error
  // therefore carries both reasons and warns that the stored session may be inconsistent.
  k.fail_id_delete = true;
  r = persist_session_atomic(k, s);
  EXPECT_EQ(r.error(),
            "Keyring: refresh_token write failed (Keyring set refresh_token failed: locked); id_token rollback also "
            "failed (Keyring delete id_token failed: denied) \u2014 session may be inconsistent");
}

TEST(TokenStore, start_up_cleans_a_lone_entry) {
  auto k = std::make_shared<MemoryKeychain>();
  k->refresh = "orphan";
  TokenStore store(k);
  // False means that no session was restored, which is not an error. A refresh token alone cannot
  // form a session, so the entry is removed.
  EXPECT_EQ(*store.bootstrap(), false);
  EXPECT_FALSE(k->refresh.has_value());
  // A lone id_token that can no longer serve goes.
  k->id = testing::make_id_token("u", current_unix_seconds() - 10);
  EXPECT_EQ(*store.bootstrap(), false);
  EXPECT_FALSE(k->id.has_value());
  // One still valid is the session of a provider that issued no refresh token.
  k->id = testing::make_id_token("u", current_unix_seconds() + 3600);
  EXPECT_EQ(*store.bootstrap(), true);
  EXPECT_TRUE(k->id.has_value());
  // An empty string is how a session says that it has no refresh token.
  EXPECT_EQ(store.snapshot()->refresh_token, "");
  // Clears the session restored just above, in memory and in the keychain, so the next case starts
  // from nothing.
  store.clear_session_atomic();
  k->id = "garbage";
  k->refresh = "r";
  // Both entries are present this time, so this is not the lone-entry clean-up. An id_token that
  // cannot be decoded is reported as an error and nothing is deleted.
  auto r = store.bootstrap();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("bootstrap: id_token decode failed: id_token decode: ", 0), 0u);
  EXPECT_TRUE(k->id.has_value());  // left for the next sign-out to remove
}

TEST(TokenStore, a_session_the_start_up_cannot_read_is_announced_not_dropped_silently) {
  auto keychain = std::make_shared<MemoryKeychain>();
  // A keyring that cannot be read is not an empty one: the session may still be there. The failure
  // has its own event, and its text reaches the listener unchanged.
  keychain->fail_get = "Couldn't access platform secure storage: the keyring is locked";
  HeadlessApp app(&auth_table());
  app.states().manage(std::make_shared<AuthState>(keychain));
  bootstrap_session(app);
  auto event = app.wait_for_event(kSessionRestoreFailedEvent, std::chrono::seconds(5));
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->payload["error"], "Couldn't access platform secure storage: the keyring is locked");
  EXPECT_FALSE(app.states().get<AuthState>()->tokens.snapshot().has_value());
}

TEST(IdToken, claims_are_read_strictly) {
  // A list of audiences is kept as a list, and the unknown claim `x` is passed over even though
  // its value is an object.
  auto claims = decode_id_token(testing::make_jwt(R"({"sub":"s","aud":["a","b"],"exp":10,"iat":1,"x":{}})"));
  ASSERT_TRUE(claims.ok()) << claims.error();
  EXPECT_EQ(std::get<std::vector<std::string>>(claims->aud).size(), 2u);
  // A claim given twice is refused instead of letting one of the two win, and 1.5 is refused as an
  // expiry instead of being cut to 1.
  struct Case {
    const char* payload;
    const char* fragment;
  } bad[] = {
      {R"({"exp":10,"iat":1})", "missing field `sub`"},
      {R"({"sub":"s","iat":1})", "missing field `exp`"},
      {R"({"sub":"s","sub":"t","exp":10,"iat":1})", "duplicate key `sub`"},
      {R"({"sub":"s","aud":5,"exp":10,"iat":1})", "data did not match any variant of untagged enum AudienceField"},
      {R"({"sub":"s","exp":1.5,"iat":1})", "expected i64"},
  };
  for (const auto& c : bad) {
    auto r = decode_id_token(testing::make_jwt(c.payload));
    ASSERT_FALSE(r.ok()) << c.payload;
    EXPECT_EQ(r.error().rfind("id_token decode: ", 0), 0u);
    EXPECT_NE(r.error().find(c.fragment), std::string::npos) << r.error();
  }
  // A JWT has three parts separated by dots, and this has two.
  EXPECT_FALSE(decode_id_token("a.b").ok());
}

// Anything that does not parse as a whole number of seconds gives the default of 60: a trailing
// space, a minus sign, a date, or a value above the 64-bit limit of about 1.8e19. A leading plus
// is accepted, so `+5` gives 5, and 0 stays 0 instead of turning into the default.
TEST(RetryAfter, only_plain_unsigned_numbers_count) {
  struct Case {
    std::optional<std::string> header;
    std::uint64_t seconds;
  } cases[] = {{std::nullopt, 60}, {"", 60},     {"120", 120}, {"120 ", 60}, {"+5", 5},
               {"-5", 60},         {"0", 0},     {"Wed, 21 Oct 2015 07:28:00 GMT", 60},
               {"99999999999999999999", 60}};
  for (const auto& c : cases) EXPECT_EQ(retry_after_seconds(c.header), c.seconds) << c.header.value_or("<none>");
}

TEST(Discovery, the_document_is_verified_and_cached_once) {
  FakeProvider provider;
  setenv("TAVLIN_OAUTH_ISSUER", provider.issuer().c_str(), 1);
  reset_discovery_cache_for_tests();
  provider.set_override("/.well-known/openid-configuration", [&](const FakeRequest&) {
    // Differs from the expected issuer only by its final slash, which is enough for a mismatch.
    Json doc = {{"issuer", provider.issuer() + "/"}, {"authorization_endpoint", "a"}, {"token_endpoint", "t"},
                {"revocation_endpoint", "r"}, {"userinfo_endpoint", "u"}, {"jwks_uri", "j"}};
    return FakeResponse{200, {}, doc.dump(), {}, false, {}};
  });
  // A failed discovery is not cached. The calls that follow a failure fetch the next document
  // without a reset.
  auto r = discovery();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "discovery: issuer mismatch \u2014 expected `" + provider.issuer() + "`, document says `" +
                           provider.issuer() + "/`");
  provider.set_override("/.well-known/openid-configuration", [&](const FakeRequest&) {
    Json doc = {{"issuer", provider.issuer()}, {"authorization_endpoint", "a"}, {"token_endpoint", "t"},
                {"userinfo_endpoint", "u"}, {"jwks_uri", "j"}};
    return FakeResponse{200, {}, doc.dump(), {}, false, {}};
  });
  // `t` has no scheme at all, so it does not count as https and is refused like a plain http
  // address.
  r = discovery();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "discovery: insecure endpoint `t` (https required except on loopback)");
  // The revocation endpoint is optional; the other five are not.
  provider.set_override("/.well-known/openid-configuration", [&](const FakeRequest&) {
    Json doc = {{"issuer", provider.issuer()}, {"authorization_endpoint", "a"}, {"token_endpoint", provider.issuer() + "/token"},
                {"userinfo_endpoint", "u"}, {"jwks_uri", "j"}};
    return FakeResponse{200, {}, doc.dump(), {}, false, {}};
  });
  r = discovery();
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_FALSE((*r)->revocation_endpoint.has_value());
  // The document just accepted is now cached, and without this reset the ones below would never be
  // requested.
  reset_discovery_cache_for_tests();
  provider.set_override("/.well-known/openid-configuration", [&](const FakeRequest&) {
    Json doc = {{"issuer", provider.issuer()}, {"authorization_endpoint", "a"}, {"token_endpoint", "t"},
                {"revocation_endpoint", "r"}, {"jwks_uri", "j"}};
    return FakeResponse{200, {}, doc.dump(), {}, false, {}};
  });
  // The token endpoint `t` would be refused too, but the missing field is reported, because the
  // document is parsed in full before its endpoints are checked.
  r = discovery();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "discovery: JSON parse failed: missing field `userinfo_endpoint`");
  provider.set_override("/.well-known/openid-configuration", [&](const FakeRequest&) {
    Json doc = {{"issuer", provider.issuer()}, {"authorization_endpoint", "a"},
                {"token_endpoint", "http://example.org/token"}, {"revocation_endpoint", "r"},
                {"userinfo_endpoint", "u"}, {"jwks_uri", "j"}};
    return FakeResponse{200, {}, doc.dump(), {}, false, {}};
  });
  r = discovery();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("insecure endpoint `http://example.org/token`"), std::string::npos);
  // Removes the override, so the provider answers with its own document again.
  provider.set_override("/.well-known/openid-configuration", nullptr);
  // Counted before the two calls: the first one fetches the document and the second answers from
  // the cache, so the total rises by one.
  std::size_t before = provider.server().request_count();
  ASSERT_TRUE(discovery().ok());
  ASSERT_TRUE(discovery().ok());
  EXPECT_EQ(provider.server().request_count(), before + 1);
  setenv("TAVLIN_OAUTH_ISSUER", "", 1);
  reset_discovery_cache_for_tests();
  r = discovery();
  EXPECT_EQ(r.error().rfind("discovery: GET /.well-known/openid-configuration failed: ", 0), 0u);
  // This test does not use the `SignIn` fixture, so it has to undo the variable and the cache
  // itself.
  unsetenv("TAVLIN_OAUTH_ISSUER");
  reset_discovery_cache_for_tests();
}

TEST(DeepLink, the_shape_is_split_without_the_query_values) {
  // The host ends at the first slash, the path keeps its leading slash, and the query comes
  // without the question mark.
  auto p = split_url("tavlin://oauth-callback/done?code=abc&state=xyz");
  EXPECT_EQ(p.scheme, "tavlin");
  EXPECT_EQ(p.host, "oauth-callback");
  EXPECT_EQ(p.path, "/done");
  EXPECT_EQ(p.query, "code=abc&state=xyz");
  SignInOrchestrator orch;
  auto channel = std::make_shared<CallbackChannel>();
  // The flow keeps the verifier and the expected state, while its sender is the only way to reach
  // the waiting channel.
  orch.put(PendingFlow{"verifier", "st", std::make_unique<CallbackSender>(channel)});
  dispatch_callback(orch, "tavlin://oauth-callback?code=first&state=st&code=last");
  CallbackPayload got;
  EXPECT_EQ(channel->wait(std::chrono::milliseconds(100), {}, got), CallbackChannel::Wait::Payload);
  // When a parameter is repeated the last one counts: `code=first` is overtaken by `code=last`.
  EXPECT_EQ(got.code, "last");
  // The verifier comes from the pending flow, as the callback address never contains it.
  EXPECT_EQ(got.code_verifier, "verifier");
  // With nothing pending, a callback is dropped.
  dispatch_callback(orch, "tavlin://oauth-callback?code=x&state=st");
  // The first callback used up its flow, so the one repeated above with the same state found
  // nothing to deliver to. A new channel is needed for the next case.
  auto c2 = std::make_shared<CallbackChannel>();
  orch.put(PendingFlow{"v", "st", std::make_unique<CallbackSender>(c2)});
  dispatch_callback(orch, "tavlin://elsewhere?code=x&state=st");
  // The state is right but the host is not, so no payload is delivered. The waiting side learns
  // that the flow has ended instead of running into its time limit.
  EXPECT_EQ(c2->wait(std::chrono::milliseconds(100), {}, got), CallbackChannel::Wait::Closed);
}

TEST(AuthorizeUrl, parameters_follow_an_existing_query) {
  auto u = build_authorize_url("https://id.example/auth?prompt=login", "cid", kRedirectUri, "ch", "st");
  ASSERT_TRUE(u.ok());
  // The provider's own `prompt=login` stays first and the rest is joined with `&`, not with a
  // second question mark. Values are form-encoded: `://` becomes `%3A%2F%2F` and the spaces in the
  // scope become `+`.
  EXPECT_EQ(*u,
            "https://id.example/auth?prompt=login&response_type=code&client_id=cid&redirect_uri=tavlin%3A%2F%2Foauth-"
            "callback&scope=openid+profile+email+offline_access&state=st&code_challenge=ch&code_challenge_method=S256");
  // An address without scheme and host cannot be opened in a browser, so it is refused here.
  EXPECT_FALSE(build_authorize_url("/relative", "cid", kRedirectUri, "ch", "st").ok());
}

}  // namespace
}  // namespace tavlin::auth
