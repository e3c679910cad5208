// The model router: turns one request of the page into one streaming exchange with the
// provider the effective backend mode selects, and forwards the answer as stream events on
// the stream's channel. Holds one HTTP client per provider, the effective mode and the
// gateway's deployment settings.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>

#include "http/http.h"
#include "lib/app.h"
#include "lib/json.h"
#include "lib/result.h"
#include "llm/azure_config.h"
#include "llm/backend_mode.h"
#include "llm/errors.h"
#include "llm/events.h"

namespace tavlin::llm {

// Waits without an event (Anthropic) or without body bytes (gateway) before a stream counts
// as stalled.
inline constexpr std::chrono::milliseconds kAnthropicIdlePeriod{30000};
inline constexpr std::chrono::milliseconds kAzureIdlePeriod{120000};

struct RouterOptions {
  std::chrono::milliseconds anthropic_idle = kAnthropicIdlePeriod;
  std::chrono::milliseconds azure_idle = kAzureIdlePeriod;
};

// Puts a provider's authentication headers on a request.
class Credentials {
 public:
  virtual ~Credentials() = default;
  virtual void apply(http::Request& request) const = 0;
};

// The writer's own Anthropic key: "x-api-key" and "anthropic-version".
class AnthropicApiKey : public Credentials {
 public:
  AnthropicApiKey(std::string key, std::string version) : key_(std::move(key)), version_(std::move(version)) {}
  void apply(http::Request& request) const override;

 private:
  std::string key_;
  std::string version_;
};

// "authorization: Bearer <token>"; the gateway route's access code.
class BearerToken : public Credentials {
 public:
  explicit BearerToken(std::string token) : token_(std::move(token)) {}
  void apply(http::Request& request) const override;

 private:
  std::string token_;
};

struct AzureRoute {
  std::string deployment;
  std::string base_url;
  std::string credential;  // the access code
};

struct Route {
  ProviderKind provider = ProviderKind::Anthropic;
  std::optional<AzureRoute> azure;
};

// The calling surface: "chat-default", "test-prompt", "skill-execution", "source-analysis".
// Handed through; it changes nothing in routing or requests.
using SurfaceId = std::string;

// The Anthropic address: TAVLIN_ANTHROPIC_BASE_URL when it is set, not blank and an https or
// loopback address, else the fixed one.
std::string anthropic_base_url();

class Router {
 public:
  // Builds both clients and computes the initial mode. Fails only when a client cannot be built.
  static Result<std::unique_ptr<Router>> create(RouterOptions options = {});

  std::optional<BackendMode> current_mode() const;
  void set_mode(std::optional<BackendMode> mode);

  Result<Route, ProviderError> resolve(std::optional<BackendMode> mode) const;

  // Runs one stream to its end on the calling thread (a runtime task), sending its events on
  // the channel. The stop token cancels it at once.
  Result<void, ProviderError> dispatch(const std::string& request_id, const Json& request, const SurfaceId& surface,
                                       Channel& channel, std::stop_token token);

 private:
  Router(RouterOptions options, std::shared_ptr<http::Client> anthropic, std::shared_ptr<http::Client> azure);

  Result<void, ProviderError> stream_anthropic(const std::string& request_id, const Json& request, Channel& channel,
                                               std::stop_token token);
  Result<void, ProviderError> stream_azure(const std::string& request_id, const Json& request, const AzureRoute& route,
                                           Channel& channel, std::stop_token token);

  RouterOptions options_;
  std::shared_ptr<http::Client> anthropic_client_;
  std::shared_ptr<http::Client> azure_client_;
  std::optional<AzureRouteConfig> azure_config_;
  mutable std::shared_mutex mode_mutex_;
  std::optional<BackendMode> mode_;
};

}  // namespace tavlin::llm
