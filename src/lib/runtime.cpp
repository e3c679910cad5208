/*
 * Runs queued tasks on two kinds of thread pool and serves an io_context on threads of its own. In
 * both pools a mutex guards the queue, and workers hold it except while waiting or running a task.
 * Shutdown lets queued tasks finish, while later posts are dropped. Runtime owns the pools and
 * fixes the order in which they stop.
 */
#include "runtime.h"

#include <chrono>
#include <cstdio>
#include <exception>

namespace tavlin {
namespace {
constexpr auto kIdleWorkerLifetime = std::chrono::seconds(30);

// An exception leaving a thread's function would end the process, so it is reported here and the
// worker carries on.
void run_guarded(std::function<void()>& task) noexcept {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "runtime: task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "runtime: task failed\n");
  }
}

// Takes the first task of the queue and runs it with the pool's lock released.
void run_next(std::unique_lock<std::mutex>& lock, std::deque<std::function<void()>>& queue) {
  auto task = std::move(queue.front());
  queue.pop_front();
  lock.unlock();
  run_guarded(task);
  // Destroys the closure while the lock is still released, so a captured object's destructor may
  // post to the same pool.
  task = nullptr;
  lock.lock();
}
}  // namespace

TaskPool::TaskPool(std::size_t max_threads) : max_threads_(max_threads) {}

TaskPool::~TaskPool() { shutdown(); }

void TaskPool::post(std::function<void()> task) {
  std::unique_lock lock(mutex_);
  if (stopping_) return;
  queue_.push_back(std::move(task));
  // At the limit, or with a worker idle, the task only waits in the queue; a busy worker looks
  // there again before it sleeps.
  if (idle_ == 0 && threads_ < max_threads_) {
    // Counted before the thread starts, so shutdown() cannot see zero while a worker is on its
    // way.
    ++threads_;
    std::thread([this] { worker(); }).detach();
  } else {
    cv_.notify_one();
  }
}

void TaskPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stopping_) break;
      ++idle_;
      // False means the time ran out with nothing queued, and the worker retires.
      bool woke = cv_.wait_for(lock, kIdleWorkerLifetime, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (!woke) break;
      continue;
    }
    run_next(lock, queue_);
  }
  --threads_;
  done_cv_.notify_all();
}

// Detached workers cannot be joined, so this waits for their count to reach zero. A pool task must
// not call it: its own worker would still be counted.
void TaskPool::shutdown() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  cv_.notify_all();
  done_cv_.wait(lock, [this] { return threads_ == 0; });
}

// Threads start as work arrives, up to the limit: a program that never blocks on the pool (most
// runs of tavlin-cmd, a window opened and closed) starts none.
FixedPool::FixedPool(std::size_t threads) : max_threads_(threads) {}

void FixedPool::worker() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    --idle_;
    // An empty queue after the wait means stopping_ is set; remaining tasks are run first.
    if (queue_.empty()) return;
    run_next(lock, queue_);
  }
}

FixedPool::~FixedPool() { shutdown(); }

void FixedPool::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  queue_.push_back(std::move(task));
  // The queue length includes the new task: with one idle worker and two queued tasks, 1 < 2
  // starts another thread if the limit allows.
  if (idle_ < queue_.size() && threads_.size() < max_threads_)
    threads_.emplace_back([this] { worker(); });
  else
    cv_.notify_one();
}

void FixedPool::shutdown() {
  {
    // The lock is dropped before joining because workers need it to finish. Once stopping_ is set,
    // post() adds no more threads.
    std::lock_guard lock(mutex_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

Runtime::Runtime(std::size_t io_threads, std::size_t blocking_threads)
    : work_(std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
          io_.get_executor())),
      io_thread_count_(io_threads),
      tasks_(256),
      blocking_(blocking_threads) {}

boost::asio::io_context& Runtime::io() {
  // The io threads start with the first use of the io_context (a socket server, a timer), not
  // before: most runs never use it.
  std::lock_guard lock(io_mutex_);
  if (!shut_down_ && io_threads_.empty())
    for (std::size_t i = 0; i < io_thread_count_; ++i) io_threads_.emplace_back([this] { io_.run(); });
  return io_;
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) { tasks_.post(std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> task) { blocking_.post(std::move(task)); }

// The order matters: tasks are told to stop first, and the blocking pool outlives the task pool so
// that a task waiting in run_blocking still gets its result. The io threads go last.
void Runtime::shutdown() {
  {
    std::lock_guard lock(io_mutex_);
    if (shut_down_) return;
    shut_down_ = true;
  }
  stop_.request_stop();
  tasks_.shutdown();
  blocking_.shutdown();
  work_.reset();
  io_.stop();
  for (auto& t : io_threads_)
    if (t.joinable()) t.join();
  io_threads_.clear();
}

}  // namespace tavlin
