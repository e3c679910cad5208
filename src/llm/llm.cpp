#include "llm/llm.h"

#include <cstdio>
#include <cstdlib>

#include "lib/crypto.h"

namespace tavlin::llm {
namespace {

const std::initializer_list<std::string_view> kModeNames = {"direct_anthropic", "access_code_azure"};
const std::initializer_list<std::string_view> kSurfaces = {"chat-default", "test-prompt", "skill-execution",
                                                           "source-analysis"};

Result<Json> get_backend_mode(CommandContext& ctx) {
  auto registry = TRY(ctx.state<LlmStreamRegistry>());
  return mode_to_json(registry->router().current_mode());
}

Result<Json> set_backend_mode(CommandContext& ctx) {
  auto registry = TRY(ctx.state<LlmStreamRegistry>());
  auto name = TRY(ctx.optional_enumeration("mode", kModeNames));
  std::optional<BackendMode> mode = name ? parse_mode_name(*name) : std::nullopt;
  TRY_STATUS(write_persisted_mode(mode));
  // An explicit choice takes effect at once, even over TAVLIN_BACKEND_MODE.
  registry->router().set_mode(mode ? mode : compute_initial_mode());
  return Json(nullptr);
}

// Runs on a runtime task for the whole stream.
Result<Json> call_llm_stream(CommandContext& ctx) {
  auto registry = TRY(ctx.state<LlmStreamRegistry>());
  auto surface = TRY(ctx.enumeration("surfaceId", kSurfaces));
  auto request = TRY(ctx.record("request"));
  auto stream_id = TRY(ctx.text("streamId"));
  auto channel = TRY(ctx.channel("onEvent"));
  auto given_request_id = TRY(ctx.optional_text("requestId"));
  std::string request_id = given_request_id ? *given_request_id : crypto::uuid_v7();

  std::stop_source token;
  // A page that went away reads no more events: its stream ends like a cancelled one, so the
  // provider request is closed instead of running to its end.
  std::stop_callback page_gone(channel->page_gone(), [token]() mutable { token.request_stop(); });
  auto guard = registry->register_scoped(stream_id, token);
  auto done = registry->router().dispatch(request_id, request, surface, *channel, token.get_token());
  if (!done) {
    const ProviderError& error = done.error();
    channel->send(to_json(stream_error_from(error)));
    guard.reset();
    return Err(error.user_facing());
  }
  guard.reset();
  return Json(nullptr);
}

Result<Json> cancel_llm_stream(CommandContext& ctx) {
  auto registry = TRY(ctx.state<LlmStreamRegistry>());
  auto stream_id = TRY(ctx.text("streamId"));
  registry->cancel(stream_id);
  return Json(nullptr);
}

}  // namespace

Result<std::shared_ptr<LlmStreamRegistry>> LlmStreamRegistry::create(RouterOptions options) {
  auto router = TRY(Router::create(options));
  return std::shared_ptr<LlmStreamRegistry>(new LlmStreamRegistry(std::move(router)));
}

std::unique_ptr<LlmStreamRegistry::RegistrationGuard> LlmStreamRegistry::register_scoped(const std::string& stream_id,
                                                                                        std::stop_source token) {
  {
    std::lock_guard lock(mutex_);
    streams_.insert_or_assign(stream_id, std::move(token));
  }
  return std::make_unique<RegistrationGuard>(*this, stream_id);
}

void LlmStreamRegistry::cancel(const std::string& stream_id) {
  std::lock_guard lock(mutex_);
  auto it = streams_.find(stream_id);
  if (it != streams_.end()) it->second.request_stop();
}

bool LlmStreamRegistry::contains(const std::string& stream_id) const {
  std::lock_guard lock(mutex_);
  return streams_.count(stream_id) > 0;
}

void LlmStreamRegistry::remove(const std::string& stream_id) {
  std::lock_guard lock(mutex_);
  streams_.erase(stream_id);
}

Result<std::function<void()>> backend_mode_recompute_for(CommandContext& ctx) {
  auto registry = TRY(ctx.state<LlmStreamRegistry>());
  return std::function<void()>([registry] { recompute_backend_mode(*registry); });
}

void recompute_backend_mode(LlmStreamRegistry& registry) { registry.router().set_mode(compute_initial_mode()); }

void recompute_backend_mode(StateRegistry& states) {
  if (auto registry = states.get<LlmStreamRegistry>()) recompute_backend_mode(*registry);
}

void register_llm_commands(CommandTable& table) {
  table.add("get_backend_mode", Run::Sync, get_backend_mode);
  // Recomputing the mode reads the keyring, so it runs on the runtime.
  table.add("set_backend_mode", Run::Async, set_backend_mode);
  table.add("call_llm_stream", Run::Async, call_llm_stream);
  table.add("cancel_llm_stream", Run::Sync, cancel_llm_stream);
}

}  // namespace tavlin::llm
