// The services that need the desktop (GTK): clipboard, dialogs, the system's URL handler, the
// file manager, window geometry and the event loop. The GTK shell provides the real one; the
// host runs without it in tests (HeadlessDesktop answers that no display is available).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.h"
#include "lib/result.h"

namespace tavlin::shell::plugins {

struct MessageDialogRequest {
  std::string title;
  std::string message;
  std::string kind = "info";  // "info", "warning", "error"
  std::optional<std::string> ok_label;
  std::optional<std::string> cancel_label;  // with it the dialog asks a question
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct FileDialogRequest {
  bool save = false;
  std::string title;
  std::optional<std::string> default_path;
  bool directory = false;
  bool multiple = false;
  std::vector<FileFilter> filters;
};

// A window's position, size and state as the window-state file keeps them.
struct WindowGeometry {
  int x = 0, y = 0;
  int width = 0, height = 0;
  bool maximized = false;
  bool fullscreen = false;
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // All calls on the main thread.
  // Answers through `done` on the main thread: the text, or none when the clipboard holds none.
  virtual void read_clipboard_text(std::function<void(Result<std::optional<std::string>>)> done) = 0;
  virtual Status write_clipboard_text(const std::string& text) = 0;
  // Hands an address to the system's default handler, without waiting for it.
  virtual Status open_uri(const std::string& uri) = 0;
  // Shows the items in the file manager; answers through `done` on the main thread, with the
  // failure when neither the file manager nor a handler of the folder could be reached.
  virtual void reveal(const std::vector<std::string>& paths, std::function<void(Status)> done) = 0;
  // The dialogs answer through `done` on the main thread: the message dialog with true for the
  // confirming button; the file dialog with the chosen path(s) or none when cancelled.
  virtual void message_dialog(const MessageDialogRequest& request, std::function<void(Result<bool>)> done) = 0;
  virtual void file_dialog(const FileDialogRequest& request,
                           std::function<void(Result<std::optional<std::vector<std::string>>>)> done) = 0;
  virtual std::optional<WindowGeometry> window_geometry(const std::string& label) = 0;
  virtual Status set_window_geometry(const std::string& label, const WindowGeometry& geometry) = 0;
  // Ends the event loop in order (the Exit run event comes first).
  virtual void quit() = 0;
  // Calls `ready` with a window's label once the window exists and before it is first shown.
  virtual void on_window_ready(std::function<void(const std::string& label)> ready) = 0;
};

// Without a display: every desktop service fails with "not available without a display".
class HeadlessDesktop : public Desktop {
 public:
  void read_clipboard_text(std::function<void(Result<std::optional<std::string>>)> done) override;
  Status write_clipboard_text(const std::string& text) override;
  Status open_uri(const std::string& uri) override;
  void reveal(const std::vector<std::string>& paths, std::function<void(Status)> done) override;
  void message_dialog(const MessageDialogRequest& request, std::function<void(Result<bool>)> done) override;
  void file_dialog(const FileDialogRequest& request,
                   std::function<void(Result<std::optional<std::vector<std::string>>>)> done) override;
  std::optional<WindowGeometry> window_geometry(const std::string& label) override;
  Status set_window_geometry(const std::string& label, const WindowGeometry& geometry) override;
  void quit() override;
  void on_window_ready(std::function<void(const std::string& label)> ready) override;
};

}  // namespace tavlin::shell::plugins
