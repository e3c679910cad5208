/*
 * Blocks the caller while still turning GLib's default main context, until one of two shared flags
 * is set.
 */
#include "shell/gtk/exit_flush.h"

#include <glib.h>

#include <atomic>
#include <memory>

namespace tavlin::shell {

WaitOutcome run_main_loop_until(const std::function<void(Finish)>& start, std::chrono::milliseconds timeout) {
  GMainContext* context = g_main_context_default();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  auto timed_out = std::make_shared<std::atomic<bool>>(false);

  // Wakes the loop at the deadline, so a page that never answers cannot hold the exit.
  GSource* timer = g_timeout_source_new(static_cast<guint>(timeout.count()));
  // The timer holds its own share of the flag; the destroy callback frees it whether the timer
  // fired or was removed early.
  auto* flag = new std::shared_ptr<std::atomic<bool>>(timed_out);
  g_source_set_callback(
      timer,
      [](gpointer data) -> gboolean {
        (*static_cast<std::shared_ptr<std::atomic<bool>>*>(data))->store(true);
        return G_SOURCE_REMOVE;
      },
      flag, [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<bool>>*>(data); });
  g_source_attach(timer, context);

  // Capturing the flag by value keeps a Finish called after the timeout valid. The store must
  // precede the wakeup, or the loop could recheck too early and sleep again.
  start([finished, context] {
    finished->store(true);
    g_main_context_wakeup(context);
  });
  while (!finished->load() && !timed_out->load()) g_main_context_iteration(context, TRUE);

  g_source_destroy(timer);
  g_source_unref(timer);
  return finished->load() ? WaitOutcome::Finished : WaitOutcome::TimedOut;
}

}  // namespace tavlin::shell
