/*
 * Runs the nested main-loop wait against small pretend pages. Each test passes run_main_loop_until
 * a start function that receives a Finish callback, then checks whether the wait ended as Finished
 * or TimedOut. The time limits are wide apart, so a wait that ran to its timer shows up as a
 * failed upper bound.
 */
#include "shell/gtk/exit_flush.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace tavlin::shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The callable goes to the heap because the source runs after this call has returned. GLib calls
// the destroy notify once the source is removed, which frees it.
guint add_idle(std::function<void()> fn) {
  auto* held = new std::function<void()>(std::move(fn));
  return g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

TEST(ExitFlush, waits_while_the_loop_keeps_serving_until_the_page_reports_it_has_finished) {
  // The page's work needs several turns of the loop (a write answered on the main thread
  // before its handler settles), as a real save does.
  int turns = 0;
  auto started = Clock::now();
  auto outcome = run_main_loop_until(
      [&](Finish finish) {
        // finish is copied, since the parameter is gone when the idle source runs; turns can be a
        // reference because the wait blocks the test's frame.
        add_idle([&, finish] {
          ++turns;
          add_idle([&, finish] {
            ++turns;
            finish();
          });
        });
      },
      5s);
  EXPECT_EQ(outcome, WaitOutcome::Finished);
  EXPECT_EQ(turns, 2);
  EXPECT_LT(Clock::now() - started, 4s);
}

TEST(ExitFlush, a_finish_reported_from_another_thread_ends_the_wait) {
  std::thread worker;
  auto outcome = run_main_loop_until(
      [&](Finish finish) {
        worker = std::thread([finish] {
          std::this_thread::sleep_for(20ms);
          finish();
        });
      },
      5s);
  // Destroying a thread that is still joinable would terminate the test program.
  worker.join();
  EXPECT_EQ(outcome, WaitOutcome::Finished);
}

TEST(ExitFlush, a_page_that_never_answers_is_left_behind_when_the_time_is_up) {
  bool other_work_ran = false;
  auto started = Clock::now();
  auto outcome = run_main_loop_until([&](Finish) { add_idle([&] { other_work_ran = true; }); }, 100ms);
  auto waited = Clock::now() - started;
  EXPECT_EQ(outcome, WaitOutcome::TimedOut);
  EXPECT_TRUE(other_work_ran);
  EXPECT_GE(waited, 90ms);
  EXPECT_LT(waited, 3s);
}

TEST(ExitFlush, a_finish_that_comes_at_once_returns_without_waiting_for_the_timer) {
  auto started = Clock::now();
  EXPECT_EQ(run_main_loop_until([](Finish finish) { finish(); }, 10s), WaitOutcome::Finished);
  EXPECT_LT(Clock::now() - started, 2s);
  // A late second report is harmless.
  Finish kept;
  // Calling kept after the wait has returned must not touch anything that lived in its frame.
  EXPECT_EQ(run_main_loop_until([&](Finish finish) { kept = finish; finish(); }, 10s), WaitOutcome::Finished);
  kept();
}

}  // namespace
}  // namespace tavlin::shell
