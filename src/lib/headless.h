// An App without windows, for tavlin-cmd and tests. It runs its own "main thread" (a queue
// worker) so synchronous commands, posted work, channel messages and replies keep the same
// ordering rules as in the GTK shell.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "app.h"
#include "dispatch.h"

namespace tavlin {

class HeadlessApp : public App {
 public:
  struct Event {
    std::string window;  // empty: every window
    std::string name;
    Json payload;
  };
  using EventSink = std::function<void(const Event&)>;
  using ChannelSink = std::function<void(std::uint64_t id, const Json& message)>;

  explicit HeadlessApp(const CommandTable* table = nullptr);
  ~HeadlessApp() override;

  void emit(std::string_view event, const Json& payload) override;
  void emit_to(std::string_view window, std::string_view event, const Json& payload) override;
  void post_main(std::function<void()> fn) override;
  std::shared_ptr<Channel> channel(std::string_view window, std::uint64_t id) override;
  StateRegistry& states() override { return states_; }
  Runtime& runtime() override { return runtime_; }
  Windows& windows() override;
  void on_exit(ExitHook hook) override;
  // Keeps the menu bar so tests can read it back; there is nothing to draw.
  Status set_menu_bar(const menu::MenuBar& bar) override;
  std::optional<menu::MenuBar> menu_bar() const;

  // Called on the main thread, in order. Set before calling commands.
  void set_event_sink(EventSink sink) { event_sink_ = std::move(sink); }
  void set_channel_sink(ChannelSink sink) { channel_sink_ = std::move(sink); }
  // As if the page of `window` went away (a reload): the channels it made report it.
  void close_page(std::string_view window);

  // Dispatches a call from `window` on the main thread and waits for its answer. An unknown
  // command answers with the shell's not-found text. Needs a table.
  Result<Json> call(std::string_view command, Json args = Json::object(), std::string_view window = "main",
                    std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // Events seen so far (also kept when a sink is set).
  std::vector<Event> events() const;
  // Waits until an event with this name has been seen; returns it.
  std::optional<Event> wait_for_event(std::string_view name, std::chrono::milliseconds timeout);

  // Runs the exit hooks (the Exit run event), once.
  void run_exit_hooks();
  // Waits until everything posted to the main thread so far has run.
  void drain_main();

 private:
  void main_loop();

  const CommandTable* table_;
  StateRegistry states_;
  Runtime runtime_;
  EventSink event_sink_;
  ChannelSink channel_sink_;
  std::mutex channels_mutex_;
  std::vector<std::pair<std::string, std::weak_ptr<Channel>>> channels_;
  std::vector<ExitHook> exit_hooks_;
  bool exited_ = false;
  std::optional<menu::MenuBar> menu_bar_;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable events_cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<Event> events_;
  bool stopping_ = false;
  std::unique_ptr<Windows> windows_;
  std::thread main_thread_;
};

}  // namespace tavlin
