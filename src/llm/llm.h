// The model gateway's public face: the managed state LlmStreamRegistry (the router and the
// running streams by id), the commands get_backend_mode, set_backend_mode, call_llm_stream and
// cancel_llm_stream, and the recomputation of the backend mode after a credential changes.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <unordered_map>

#include "lib/dispatch.h"
#include "lib/result.h"
#include "lib/state.h"
#include "llm/router.h"

namespace tavlin::llm {

class LlmStreamRegistry {
 public:
  static Result<std::shared_ptr<LlmStreamRegistry>> create(RouterOptions options = {});

  Router& router() { return *router_; }

  // Removes its stream id from the registry when destroyed, whichever token is stored there.
  class RegistrationGuard {
   public:
    RegistrationGuard(LlmStreamRegistry& registry, std::string stream_id)
        : registry_(registry), stream_id_(std::move(stream_id)) {}
    ~RegistrationGuard() { registry_.remove(stream_id_); }
    RegistrationGuard(const RegistrationGuard&) = delete;
    RegistrationGuard& operator=(const RegistrationGuard&) = delete;

   private:
    LlmStreamRegistry& registry_;
    std::string stream_id_;
  };

  // Stores the token under the id, replacing (not cancelling) one stored before.
  [[nodiscard]] std::unique_ptr<RegistrationGuard> register_scoped(const std::string& stream_id,
                                                                   std::stop_source token);
  // Cancels the stream registered under the id; an unknown id does nothing.
  void cancel(const std::string& stream_id);
  bool contains(const std::string& stream_id) const;

 private:
  explicit LlmStreamRegistry(std::unique_ptr<Router> router) : router_(std::move(router)) {}
  void remove(const std::string& stream_id);

  std::unique_ptr<Router> router_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::stop_source> streams_;
};

// For the credential commands: resolves the registry for the command (the state-not-managed
// error when it is missing) and gives the recomputation to run after a successful change.
Result<std::function<void()>> backend_mode_recompute_for(CommandContext& ctx);

// Recomputes the effective mode (after a credential was stored or deleted).
void recompute_backend_mode(LlmStreamRegistry& registry);
// The same, through the managed state; does nothing when it is not registered.
void recompute_backend_mode(StateRegistry& states);

void register_llm_commands(CommandTable& table);

}  // namespace tavlin::llm
