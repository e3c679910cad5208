// The runtime's threads: started as work arrives, never more than asked for, all joined at the end.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
#include <thread>

#include <boost/asio/post.hpp>

#include "lib/runtime.h"

namespace tavlin {
namespace {

using namespace std::chrono_literals;

std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The thread count once the threads just joined are gone: a joined thread's task can still be
// listed for a moment after the join returns, as the system finishes its exit.
std::size_t thread_count_once_joined(std::size_t expected) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  std::size_t n = thread_count();
  while (n != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
    n = thread_count();
  }
  return n;
}

TEST(Runtime, starts_no_thread_before_it_has_work) {
  const std::size_t before = thread_count();
  Runtime runtime(2, 2);
  EXPECT_EQ(thread_count(), before);
  runtime.shutdown();
  EXPECT_EQ(thread_count(), before);
}

TEST(Runtime, the_blocking_pool_grows_with_its_work_up_to_its_size) {
  const std::size_t before = thread_count();
  Runtime runtime(2, 2);
  std::latch release(1);
  std::promise<void> first_running, second_running, third_ran;
  runtime.spawn_blocking([&] {
    first_running.set_value();
    release.wait();
  });
  ASSERT_EQ(first_running.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(thread_count(), before + 1);
  runtime.spawn_blocking([&] {
    second_running.set_value();
    release.wait();
  });
  ASSERT_EQ(second_running.get_future().wait_for(10s), std::future_status::ready);
  // Both threads are busy: the third task waits for one of them instead of a thread of its own.
  runtime.spawn_blocking([&] { third_ran.set_value(); });
  auto third = third_ran.get_future();
  EXPECT_EQ(thread_count(), before + 2);
  release.count_down();
  ASSERT_EQ(third.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(thread_count(), before + 2);
  runtime.shutdown();
  EXPECT_EQ(thread_count_once_joined(before), before);
}

TEST(Runtime, the_io_threads_start_with_the_first_use_of_the_io_context) {
  const std::size_t before = thread_count();
  Runtime runtime(2, 2);
  std::promise<void> ran;
  boost::asio::post(runtime.io(), [&] { ran.set_value(); });
  ASSERT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(thread_count(), before + 2);
  runtime.shutdown();
  EXPECT_EQ(thread_count_once_joined(before), before);
  // After the end nothing starts again.
  (void)runtime.io();
  EXPECT_EQ(thread_count(), before);
}

}  // namespace
}  // namespace tavlin
