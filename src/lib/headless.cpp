/*
 * Runs the app without a real user interface: one thread plays the main thread and works through a
 * queue of functions in order. A command call, its answer, channel messages and events all pass
 * through that queue, so they are seen in the order they were posted. The caller of a command
 * waits on a future that the main thread fulfils. mutex_ guards the queue, events, exit hooks and
 * menu bar, while the channel list has its own lock; callbacks run with neither held.
 */
#include "headless.h"

#include <future>

namespace tavlin {
namespace {

// Keeps only a set of visible labels. Two labels are known, "main" and "capture", and just "main"
// starts visible; showing or hiding a window twice is harmless.
class HeadlessWindows : public Windows {
 public:
  Status show(std::string_view label) override {
    std::lock_guard lock(mutex_);
    if (!known(label)) return Err("window not found");
    visible_.insert(std::string(label));
    return {};
  }
  Status hide(std::string_view label) override {
    std::lock_guard lock(mutex_);
    if (!known(label)) return Err("window not found");
    visible_.erase(std::string(label));
    return {};
  }
  Status focus(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return known(label) ? Status{} : Status{Err("window not found")};
  }
  bool is_visible(std::string_view label) override {
    std::lock_guard lock(mutex_);
    return visible_.count(std::string(label)) > 0;
  }
  bool exists(std::string_view label) override { return known(label); }

 private:
  static bool known(std::string_view label) { return label == "main" || label == "capture"; }
  std::mutex mutex_;
  std::set<std::string> visible_{"main"};
};

class HeadlessChannel : public Channel {
 public:
  HeadlessChannel(HeadlessApp& app, std::uint64_t id, std::function<void(std::uint64_t, const Json&)> deliver)
      : app_(app), id_(id), deliver_(std::move(deliver)) {}
  std::uint64_t id() const override { return id_; }
  void send(const Json& message) override {
    // The queued function carries its own copies, so a message still arrives if the channel is
    // destroyed before the main thread reaches it.
    auto deliver = deliver_;
    auto id = id_;
    app_.post_main([deliver, id, message] {
      if (deliver) deliver(id, message);
    });
  }

 private:
  HeadlessApp& app_;
  std::uint64_t id_;
  std::function<void(std::uint64_t, const Json&)> deliver_;
};

class PromiseReply : public Reply {
 public:
  explicit PromiseReply(HeadlessApp& app) : app_(app) {}
  void resolve(Json value) override { settle(Result<Json>(std::move(value))); }
  void reject(std::string error) override { settle(Result<Json>(Err(std::move(error)))); }
  std::future<Result<Json>> future() { return promise_.get_future(); }

 private:
  void settle(Result<Json> r) {
    // Through the main queue, so channel messages sent earlier are delivered first.
    auto p = promise_ptr_;
    app_.post_main([p, r = std::move(r)]() mutable {
      // A promise throws when set twice, so later answers are dropped. The flag needs no lock
      // because only the main thread touches it.
      if (!p->done) {
        p->done = true;
        p->promise.set_value(std::move(r));
      }
    });
  }
  // Held through a shared pointer so that a queued answer can outlive the reply object.
  struct Shared {
    std::promise<Result<Json>> promise;
    bool done = false;
  };
  HeadlessApp& app_;
  std::shared_ptr<Shared> promise_ptr_ = std::make_shared<Shared>();
  // Refers into the shared block, so it must be declared after promise_ptr_, which is initialised
  // first.
  std::promise<Result<Json>>& promise_ = promise_ptr_->promise;
};

}  // namespace

// The thread may start running during construction, so the members main_loop uses must be declared
// before main_thread_.
HeadlessApp::HeadlessApp(const CommandTable* table)
    : table_(table), windows_(std::make_unique<HeadlessWindows>()), main_thread_([this] { main_loop(); }) {}

HeadlessApp::~HeadlessApp() {
  // The runtime stops first, while the queue still accepts answers from its tasks. Once stopping_
  // is set, post_main discards what it is given. The join means the app must not be destroyed on
  // its own main thread.
  runtime_.shutdown();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (main_thread_.joinable()) main_thread_.join();
}

void HeadlessApp::main_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // Reached with an empty queue only when stopping, so functions queued before the stop still
    // run.
    if (queue_.empty()) return;
    auto fn = std::move(queue_.front());
    queue_.pop_front();
    // The function runs unlocked because it may post more work or record an event, and both take
    // this mutex.
    lock.unlock();
    fn();
    lock.lock();
  }
}

void HeadlessApp::post_main(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(fn));
  }
  cv_.notify_one();
}

void HeadlessApp::emit(std::string_view event, const Json& payload) { emit_to("", event, payload); }

void HeadlessApp::emit_to(std::string_view window, std::string_view event, const Json& payload) {
  Event e{std::string(window), std::string(event), payload};
  // Recording happens on the main thread, not at the call, so an event is not yet in events() when
  // emit_to returns.
  post_main([this, e = std::move(e)] {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
    }
    events_cv_.notify_all();
    // Called outside the lock, so the sink may itself use methods such as events().
    if (event_sink_) event_sink_(e);
  });
}

std::shared_ptr<Channel> HeadlessApp::channel(std::string_view window, std::uint64_t id) {
  // The sink is looked up at delivery, so one set after the channel was created still receives its
  // messages.
  auto created = std::make_shared<HeadlessChannel>(*this, id, [this](std::uint64_t cid, const Json& m) {
    if (channel_sink_) channel_sink_(cid, m);
  });
  std::lock_guard lock(channels_mutex_);
  // The list holds weak references and does not keep channels alive; dead entries are swept out
  // whenever a new one is added.
  std::erase_if(channels_, [](const auto& entry) { return entry.second.expired(); });
  channels_.emplace_back(std::string(window), created);
  return created;
}

void HeadlessApp::close_page(std::string_view window) {
  // Channels are collected under the lock but closed after it is released, so closing one may call
  // back into the app. Their entries are already gone, so a second close does not reach them
  // again.
  std::vector<std::shared_ptr<Channel>> closing;
  {
    std::lock_guard lock(channels_mutex_);
    for (auto it = channels_.begin(); it != channels_.end();) {
      if (it->first == window) {
        if (auto channel = it->second.lock()) closing.push_back(std::move(channel));
        it = channels_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& channel : closing) channel->close_page();
}

Windows& HeadlessApp::windows() { return *windows_; }

void HeadlessApp::on_exit(ExitHook hook) {
  std::lock_guard lock(mutex_);
  exit_hooks_.push_back(std::move(hook));
}

Status HeadlessApp::set_menu_bar(const menu::MenuBar& bar) {
  std::lock_guard lock(mutex_);
  menu_bar_ = bar;
  return {};
}

std::optional<menu::MenuBar> HeadlessApp::menu_bar() const {
  std::lock_guard lock(mutex_);
  return menu_bar_;
}

// Runs the hooks once, in registration order, on the calling thread. They are copied first so that
// a hook can take the lock itself; one registered afterwards is stored but not run.
void HeadlessApp::run_exit_hooks() {
  std::vector<ExitHook> hooks;
  {
    std::lock_guard lock(mutex_);
    if (exited_) return;
    exited_ = true;
    hooks = exit_hooks_;
  }
  for (auto& h : hooks) h();
}

// Must not be called on the main thread, which would then wait for work only it can do. The
// timeout includes time spent in the queue, and running out of it does not cancel the command.
Result<Json> HeadlessApp::call(std::string_view command, Json args, std::string_view window,
                               std::chrono::milliseconds timeout) {
  if (!table_) return Err("no command table");
  auto reply = std::make_shared<PromiseReply>(*this);
  auto future = reply->future();
  Call c{std::string(command), std::move(args), std::string(window), reply};
  post_main([this, c = std::move(c)]() mutable {
    // The name and the reply are copied before the call is moved away, because dispatch drops an
    // unknown command unanswered and the rejection needs both.
    std::string name = c.command;
    auto r = c.reply;
    if (!dispatch(*table_, *this, std::move(c))) r->reject(command_not_found_text(name));
  });
  if (future.wait_for(timeout) != std::future_status::ready) return Err("timed out waiting for the command's answer");
  return future.get();
}

std::vector<HeadlessApp::Event> HeadlessApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::optional<HeadlessApp::Event> HeadlessApp::wait_for_event(std::string_view name,
                                                              std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<Event> found;
  // The search covers all events recorded so far, so an earlier one returns at once. The first
  // match by name wins, whatever its window; a timeout gives an empty result.
  events_cv_.wait_for(lock, timeout, [&] {
    for (const auto& e : events_)
      if (e.name == name) {
        found = e;
        return true;
      }
    return false;
  });
  return found;
}

// Waits until everything queued before this call has run; work those functions post themselves may
// still be pending. Calling it on the main thread would block forever.
void HeadlessApp::drain_main() {
  std::promise<void> p;
  auto f = p.get_future();
  post_main([&p] { p.set_value(); });
  f.wait();
}

}  // namespace tavlin
