// The browser sign-in: authorization code with PKCE (S256) and a random state, the
// provider's page opened in the system browser, the answer awaited through the
// tavlin://oauth-callback deep link, the code exchanged for tokens.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "auth/tokens.h"
#include "lib/result.h"

namespace tavlin::auth {

inline constexpr const char* kRedirectUri = "tavlin://oauth-callback";
inline constexpr const char* kScope = "openid profile email offline_access";
inline constexpr std::chrono::seconds kSignInWait{300};

struct PkcePair {
  std::string code_verifier;   // 32 random bytes, base64url (43 characters)
  std::string code_challenge;  // base64url(SHA-256(verifier))
};
Result<PkcePair> make_pkce();
Result<std::string> make_state();  // 16 random bytes, base64url (22 characters)

struct CallbackPayload {
  std::string code;
  std::string code_verifier;
};

// A one-shot channel for the callback. Dropping the last sender without sending closes it.
class CallbackChannel {
 public:
  enum class Wait { Payload, Closed, TimedOut, Stopped };
  void send(CallbackPayload payload);
  void close();
  Wait wait(std::chrono::milliseconds timeout, std::stop_token stop, CallbackPayload& out);

 private:
  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::optional<CallbackPayload> payload_;
  bool closed_ = false;
};

// The sending end held by the pending flow: closes the channel when destroyed unsent.
class CallbackSender {
 public:
  explicit CallbackSender(std::shared_ptr<CallbackChannel> channel) : channel_(std::move(channel)) {}
  ~CallbackSender();
  CallbackSender(CallbackSender&&) = default;
  CallbackSender& operator=(CallbackSender&&) = default;
  void send(CallbackPayload payload);

 private:
  std::shared_ptr<CallbackChannel> channel_;
};

struct PendingFlow {
  std::string code_verifier;
  std::string state;
  std::unique_ptr<CallbackSender> reply;
};

struct FlowError {
  enum class Kind { AlreadyInProgress, BrowserOpen, Expired, Canceled, TokenExchange, RateLimited, Persistence };
  Kind kind;
  std::string detail;
  std::uint64_t seconds = 0;
  std::string text() const;
};

class SignInOrchestrator {
 public:
  // Takes the pending flow out of the slot (the slot is empty afterwards).
  std::optional<PendingFlow> take();
  // Stores the flow unless one is pending; false when one is.
  bool put(PendingFlow flow);

 private:
  std::mutex mutex_;
  std::optional<PendingFlow> pending_;
};

struct SignInOptions {
  std::function<Status(const std::string& url)> open_browser;
  std::chrono::milliseconds wait = kSignInWait;
  std::stop_token stop;
};

// Runs one flow: returns the installed session or the flow's error. A task's thread.
Result<Session, FlowError> start_signin(SignInOrchestrator& orchestrator, TokenStore& store,
                                        const SignInOptions& options);

// The provider's sign-in page address; fails when the endpoint is not an absolute URL.
Result<std::string> build_authorize_url(const std::string& authorization_endpoint, const std::string& client_id,
                                        const std::string& redirect_uri, const std::string& code_challenge,
                                        const std::string& state);

// The id_token of the answer is checked against `issuer` and `client_id` (check_id_token_claims);
// an answer without a refresh token gives a session that ends when the id_token expires.
Result<Session, FlowError> post_token_exchange(const std::string& token_endpoint, const std::string& client_id,
                                               const std::string& redirect_uri, const std::string& code,
                                               const std::string& code_verifier, const std::string& issuer);

// Delivers a deep-link address to the pending flow (completing or ending it).
void dispatch_callback(SignInOrchestrator& orchestrator, const std::string& url);
// Ends the pending flow, if any.
void cancel(SignInOrchestrator& orchestrator);

// application/x-www-form-urlencoded: letters, digits and * - . _ kept, space as "+".
std::string form_urlencode(std::string_view s);

// Parts of an address for logging and matching.
struct UrlParts {
  std::string scheme, host, path, query;
};
UrlParts split_url(const std::string& url);

}  // namespace tavlin::auth
