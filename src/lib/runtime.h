// The asynchronous runtime: tasks (which may block on network, timers or locks), a blocking
// pool for CPU-bound work such as PDF extraction, and an Asio io_context for socket servers
// and timers. Cancellation uses std::stop_source / std::stop_token.
#pragma once

#include <boost/asio/io_context.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <vector>

namespace tavlin {

// A pool that grows a thread whenever every worker is busy, so a long task (a model stream,
// a sign-in wait) never starves short ones. Idle workers exit after a while.
class TaskPool {
 public:
  explicit TaskPool(std::size_t max_threads);
  ~TaskPool();  // waits for running tasks
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void post(std::function<void()> task);
  void shutdown();

 private:
  void worker();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable done_cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t max_threads_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// At most a fixed number of threads working through a queue.
class FixedPool {
 public:
  explicit FixedPool(std::size_t threads);
  ~FixedPool();
  FixedPool(const FixedPool&) = delete;
  FixedPool& operator=(const FixedPool&) = delete;
  void post(std::function<void()> task);
  void shutdown();

 private:
  void worker();

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t max_threads_;
  std::size_t idle_ = 0;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

class Runtime {
 public:
  Runtime(std::size_t io_threads = 2, std::size_t blocking_threads = 2);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs a task detached. Any thread may call.
  void spawn(std::function<void()> task);
  // Queues CPU-bound work on the blocking pool.
  void spawn_blocking(std::function<void()> task);

  // Runs fn on the blocking pool and waits for its result (call from a task, never the main thread).
  template <class F>
  auto run_blocking(F&& fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    spawn_blocking([promise, fn = std::forward<F>(fn)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          promise->set_value();
        } else {
          promise->set_value(fn());
        }
      } catch (...) {
        promise->set_exception(std::current_exception());
      }
    });
    return future.get();
  }

  // Any thread; starts the io threads on first use.
  boost::asio::io_context& io();

  // Stop is requested when the runtime shuts down; long tasks should watch it.
  std::stop_token stop_token() const { return stop_.get_token(); }

  // Stops accepting work and joins every thread. Idempotent.
  void shutdown();

 private:
  std::stop_source stop_;
  boost::asio::io_context io_;
  std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::mutex io_mutex_;  // guards io_threads_ and shut_down_
  std::size_t io_thread_count_;
  std::vector<std::thread> io_threads_;
  TaskPool tasks_;
  FixedPool blocking_;
  bool shut_down_ = false;
};

}  // namespace tavlin
