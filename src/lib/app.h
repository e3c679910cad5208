// The application handle that commands and services see: events to the pages, a queue onto
// the main thread, managed states, the runtime, windows and channels. The GTK shell and the
// headless runner (tavlin-cmd, tests) each provide one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "json.h"
#include "menu.h"
#include "result.h"
#include "runtime.h"
#include "state.h"

namespace tavlin {

// A channel the page created for streamed messages. send() may be called from any thread;
// messages reach the page in send order, and before the reply of the command that sent them.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual std::uint64_t id() const = 0;
  virtual void send(const Json& message) = 0;

  // Stopped once the page that made the channel went away (reloaded, navigated elsewhere, its
  // window closed): nothing sent reaches anyone any more, so work done for it can end.
  std::stop_token page_gone() const { return gone_.get_token(); }
  // The shell reports that the channel's page is gone.
  void close_page() { gone_.request_stop(); }

 private:
  std::stop_source gone_;
};

// A translucent backdrop drawn behind a window's page.
struct WindowMaterial {
  std::uint8_t red = 0, green = 0, blue = 0;
  double opacity = 1.0;
  double corner_radius = 0;  // logical pixels, for windows without decorations
};

// Window operations by label ("main", "capture"). Thread-safe: work is done on the main thread.
class Windows {
 public:
  virtual ~Windows() = default;
  virtual Status show(std::string_view label) = 0;
  virtual Status hide(std::string_view label) = 0;
  virtual Status focus(std::string_view label) = 0;
  virtual bool is_visible(std::string_view label) = 0;
  virtual bool exists(std::string_view label) = 0;
  // Gives the window a translucent material; the error is the platform's text.
  virtual Status apply_material(std::string_view label, const WindowMaterial& material) {
    return Err("window materials are not available without a display");
  }
};

// Hooks the process runs at its orderly end (the Exit run event), in registration order.
using ExitHook = std::function<void()>;

class App {
 public:
  virtual ~App() = default;

  // Delivers {event, payload} to every window's page. Any thread.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // Delivers to one window's page only. Any thread.
  virtual void emit_to(std::string_view window, std::string_view event, const Json& payload) = 0;
  // Runs fn on the main thread, after everything posted before it. Any thread.
  virtual void post_main(std::function<void()> fn) = 0;
  // The page-side channel with this id, belonging to the calling window.
  virtual std::shared_ptr<Channel> channel(std::string_view window, std::uint64_t id) = 0;

  virtual StateRegistry& states() = 0;
  virtual Runtime& runtime() = 0;
  virtual Windows& windows() = 0;

  // Registers a hook for the Exit run event. Main thread.
  virtual void on_exit(ExitHook hook) = 0;

  // Installs the application's menu bar, replacing any earlier one. Main thread.
  virtual Status set_menu_bar(const menu::MenuBar& bar) = 0;
};

}  // namespace tavlin
