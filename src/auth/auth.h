// Sign-in state and the session commands: auth_start_signin, auth_cancel_signin,
// auth_signout, auth_get_session, auth_get_bearer; the start-up restore and the deep-link
// handler that carries the provider's callback into the pending sign-in.
#pragma once

#include <chrono>
#include <memory>

#include "auth/flow.h"
#include "auth/tokens.h"
#include "lib/app.h"
#include "lib/dispatch.h"

namespace tavlin::auth {

inline constexpr const char* kSessionChangedEvent = "tavlin://auth-session-changed";
// {error}: the start-up could not read the stored session (a keyring left locked), so the
// writer is signed out; the page says so.
inline constexpr const char* kSessionRestoreFailedEvent = "tavlin://auth-session-restore-failed";

struct AuthState {
  AuthState();  // empty store, no pending flow; touches neither the keyring nor the network
  explicit AuthState(std::shared_ptr<SessionKeychain> keychain);

  SignInOrchestrator orchestrator;
  TokenStore tokens;
  std::chrono::milliseconds signin_wait = kSignInWait;  // shortened by tests
};

void register_auth_commands(CommandTable& table);

// The set-up's steps: register AuthState, install the deep-link handler, start the restore.
void emit_session_changed(App& app);
void install_deep_link_handler(App& app);
// Restores the session from the keyring; runs as a task.
void bootstrap_session(App& app);

// Best-effort revocation of the refresh token at sign-out.
Status revoke_refresh_token(const std::string& refresh_token);

}  // namespace tavlin::auth
