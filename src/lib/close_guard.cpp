/*
 * Hands a close request of the main window to the page while the guard is armed, and hides the
 * window itself when the page does not answer within the limit. Forwarding a request and releasing
 * the guard both raise g_request, which wakes waiting fallbacks and tells them that they are out
 * of date.
 */
#include "lib/close_guard.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "lib/log.h"

namespace tavlin::close_guard {
namespace {

constexpr const char* kTarget = "app";
std::atomic<bool> g_armed{false};
// Counts forwarded requests, so a late fallback never closes after a newer request.
std::atomic<unsigned> g_request{0};
std::mutex g_mutex;
std::condition_variable g_changed;

// A release or a newer request ends the wait of an earlier fallback.
void next_request() {
  {
    // The counter is atomic, but raising it under the mutex keeps a waiter from missing the change
    // between its check and its sleep.
    std::lock_guard lock(g_mutex);
    ++g_request;
  }
  g_changed.notify_all();
}

}  // namespace

bool forward_close_request(App& app, std::chrono::milliseconds limit) {
  if (!g_armed.load()) return false;
  next_request();
  unsigned request = g_request.load();
  app.emit_to("main", kCloseRequestedEvent, Json::object());
  app.runtime().spawn([&app, request, limit] {
    std::unique_lock lock(g_mutex);
    if (g_changed.wait_for(lock, limit, [request] { return g_request.load() != request; })) return;
    lock.unlock();
    app.post_main([&app, request] {
      // The number can change between the timeout and this main-thread step, so it is compared
      // again. The exchange tests and disarms the guard in one go.
      if (g_request.load() != request || !g_armed.exchange(false)) return;
      log::warn(kTarget, "close: the page did not release the close guard in time; closing");
      (void)app.windows().hide("main");
    });
  });
  return true;
}

void register_commands(CommandTable& table) {
  table.add("set_close_guard", Run::Sync, [](CommandContext& ctx) -> Result<Json> {
    auto armed = TRY(ctx.record("armed"));
    if (!armed.is_boolean()) return Err(ctx.invalid("armed", "expected a boolean"));
    g_armed.store(armed.get<bool>());
    return Json(nullptr);
  });
  table.add("close_guard_release", Run::Sync, [](CommandContext& ctx) -> Result<Json> {
    g_armed.store(false);
    next_request();
    TRY_STATUS(ctx.app().windows().hide("main"));
    return Json(nullptr);
  });
}

}  // namespace tavlin::close_guard
