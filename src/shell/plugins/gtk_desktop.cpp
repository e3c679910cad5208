/*
 * Implements the desktop services with GTK and GIO and the global shortcuts with keybinder, and
 * wires both into the program. install_gtk_plugins() is the entry point: it installs the shortcut
 * registry, then the URL opener for native callers, and last builds the service host around a
 * GtkDesktop and attaches it. Operations that finish later move their `done` callback to the heap,
 * and the GTK or D-Bus callback takes it back, calls it once and frees it. Windows are found by
 * their role, which carries the label.
 */
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <keybinder.h>
// Xlib defines Status as a macro; our Status type is meant below.
#undef Status

#include "shell/plugins/gtk_desktop.h"

#include <map>

#include "lib/log.h"
#include "lib/opener.h"
#include "manifest/permissions.h"
#include "shell/plugins/acl.h"
#include "shell/plugins/host.h"

namespace tavlin::shell::plugins {
namespace {

constexpr const char* kLogTarget = "tavlin_lib::plugins";
// Serves both as the bus name and as the interface name in the ShowItems call.
constexpr const char* kFileManagerBus = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";
// When this runs out, the call fails like any other and reveal() falls back to the parent folder.
constexpr int kFileManagerTimeoutMs = 5000;

// Lets a GError from a failed GLib call be freed on every return path. The unique_ptr skips the
// deleter for null.
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

// The shell gives every window its label as the window role.
GtkWindow* window_by_label(const std::string& label) {
  // The caller owns the list but not the windows in it, so only the list is freed. The returned
  // pointer is borrowed too, and is null when no window has the role.
  GList* list = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* l = list; l; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    const char* role = gtk_window_get_role(w);
    if (role && label == role) {
      found = w;
      break;
    }
  }
  g_list_free(list);
  return found;
}

// Success means only that a handler was launched, not that it could show the address.
Status launch_uri(const std::string& uri) {
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) {
    GErrorPtr error(raw);
    return Err("failed to open " + uri + ": " + std::string(error ? error->message : "unknown error"));
  }
  return {};
}

Status open_parent_folder(const std::string& path) {
  GCharPtr parent(g_path_get_dirname(path.c_str()));
  GCharPtr uri(g_filename_to_uri(parent.get(), nullptr, nullptr));
  if (!uri) return Err("cannot reveal " + path + ": not an absolute path");
  auto s = launch_uri(uri.get());
  if (!s) log::warn(kLogTarget, "reveal: " + s.error());
  return s;
}

class GtkDesktop final : public Desktop {
 public:
  void read_clipboard_text(std::function<void(Result<std::optional<std::string>>)> done) override {
    using Done = std::function<void(Result<std::optional<std::string>>)>;
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // The text arrives in a later callback, so `done` moves to the heap to outlive this call. A
    // null text, when the clipboard holds none, is reported as a success without a value, not as
    // an error.
    gtk_clipboard_request_text(
        clipboard,
        [](GtkClipboard*, const gchar* text, gpointer data) {
          std::unique_ptr<Done> done(static_cast<Done*>(data));
          (*done)(text ? std::optional<std::string>(text) : std::nullopt);
        },
        new Done(std::move(done)));
  }

  Status write_clipboard_text(const std::string& text) override {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
    // Asks for the text to be kept by the desktop's clipboard manager, so that it can still be
    // pasted after the program has quit.
    gtk_clipboard_store(clipboard);
    return {};
  }

  Status open_uri(const std::string& uri) override { return launch_uri(uri); }

  // The file manager's ShowItems over D-Bus; when no file manager answers, the parent folder
  // of the first item is opened instead.
  void reveal(const std::vector<std::string>& paths, std::function<void(Status)> done) override {
    // Nothing to show counts as success. Past this point paths.front() is valid, which both
    // fallbacks rely on.
    if (paths.empty()) return done({});
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& p : paths) {
      GCharPtr uri(g_filename_to_uri(p.c_str(), nullptr, nullptr));
      // One unusable path fails the whole request before anything is shown. The builder has to be
      // cleared on each early return; on the normal path g_variant_new() consumes it.
      if (!uri) {
        g_variant_builder_clear(&uris);
        return done(Err("cannot reveal " + p + ": not an absolute path"));
      }
      g_variant_builder_add(&uris, "s", uri.get());
    }
    GError* raw = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    if (!bus) {
      GErrorPtr error(raw);
      g_variant_builder_clear(&uris);
      return done(open_parent_folder(paths.front()));
    }
    struct Pending {
      std::string first;
      std::function<void(Status)> done;
    };
    // Created only after the last early return, since those still need `done`. The first path is
    // copied because `paths` may be gone when the reply arrives.
    auto* pending = new Pending{paths.front(), std::move(done)};
    // "(ass)" is an array of strings, the URIs, followed by one string, the startup id, left empty
    // here. The call returns at once and the lambda handles the reply.
    g_dbus_connection_call(
        bus, kFileManagerBus, kFileManagerPath, kFileManagerBus, "ShowItems", g_variant_new("(ass)", &uris, ""),
        nullptr, G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          GError* raw = nullptr;
          GVariant* result = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &raw);
          if (result) {
            g_variant_unref(result);
            return pending->done({});
          }
          // Reached for a missing file manager, an error reply and a timeout alike. The outcome of
          // opening the folder then becomes the answer.
          GErrorPtr error(raw);
          pending->done(open_parent_folder(pending->first));
        },
        pending);
    // The pending call holds its own reference to the connection, so this one can be dropped
    // before the reply comes.
    g_object_unref(bus);
  }

  void message_dialog(const MessageDialogRequest& r, std::function<void(Result<bool>)> done) override {
    // The kind wins over the question style: "warning" with a cancel label still shows the warning
    // icon, while "info" with one becomes a question.
    GtkMessageType type = r.kind == "warning" ? GTK_MESSAGE_WARNING
                          : r.kind == "error" ? GTK_MESSAGE_ERROR
                          : r.cancel_label      ? GTK_MESSAGE_QUESTION
                                                : GTK_MESSAGE_INFO;
    // The message goes in as an argument to "%s" because GTK treats this parameter as a printf
    // format, and a "%" in the text would otherwise be interpreted. Without a "main" window the
    // parent is null, which GTK accepts.
    GtkWidget* dialog = gtk_message_dialog_new(window_by_label("main"), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE,
                                               "%s", r.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), r.title.c_str());
    if (r.cancel_label) gtk_dialog_add_button(GTK_DIALOG(dialog), r.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), r.ok_label.value_or("OK").c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    auto* cb = new std::function<void(Result<bool>)>(std::move(done));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                       std::unique_ptr<std::function<void(Result<bool>)>> done(
                           static_cast<std::function<void(Result<bool>)>*>(data));
                       // The dialog is destroyed before `done` runs, so the callback may open
                       // another one. Closing the window sends a response other than OK and so
                       // counts as false.
                       gtk_widget_destroy(GTK_WIDGET(d));
                       (*done)(response == GTK_RESPONSE_OK);
                     }),
                     cb);
    gtk_widget_show_all(dialog);
  }

  void file_dialog(const FileDialogRequest& r,
                   std::function<void(Result<std::optional<std::vector<std::string>>>)> done) override {
    // Saving takes precedence: with both `save` and `directory` set, the dialog asks for a file
    // name.
    GtkFileChooserAction action = r.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : r.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        r.title.c_str(), window_by_label("main"), action, r.save ? "_Save" : "_Open", "_Cancel");
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(fc, r.multiple);
    if (r.save) gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    if (r.default_path) {
      // An existing folder is simply opened. When saving, "/home/a/notes.txt" is split: the folder
      // is used if it exists, and "notes.txt" is proposed even though no such file need exist.
      // When opening, the path itself is preselected.
      if (g_file_test(r.default_path->c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(fc, r.default_path->c_str());
      } else if (r.save) {
        GCharPtr dir(g_path_get_dirname(r.default_path->c_str()));
        GCharPtr base(g_path_get_basename(r.default_path->c_str()));
        if (g_file_test(dir.get(), G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(fc, dir.get());
        gtk_file_chooser_set_current_name(fc, base.get());
      } else {
        gtk_file_chooser_set_filename(fc, r.default_path->c_str());
      }
    }
    for (const auto& f : r.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
      // A new filter starts with a floating reference, which the chooser takes over, so it isn't
      // released here.
      gtk_file_chooser_add_filter(fc, filter);
    }
    using Done = std::function<void(Result<std::optional<std::vector<std::string>>>)>;
    auto* cb = new Done(std::move(done));
    g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                       std::unique_ptr<Done> done(static_cast<Done*>(data));
                       // Stays empty unless the user accepts, so cancelling reaches `done` as a
                       // success without a value.
                       std::optional<std::vector<std::string>> chosen;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         chosen.emplace();
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                         for (GSList* l = files; l; l = l->next) {
                           chosen->emplace_back(static_cast<char*>(l->data));
                           // The names are copied into strings first. Each one and then the list
                           // itself belong to the caller and are freed separately.
                           g_free(l->data);
                         }
                         g_slist_free(files);
                       }
                       // A native chooser isn't a widget owned by GTK, so the reference from its
                       // creation is held until the response and released here, after the file
                       // names have been read.
                       g_object_unref(d);
                       (*done)(std::move(chosen));
                     }),
                     cb);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

  std::optional<WindowGeometry> window_geometry(const std::string& label) override {
    GtkWindow* w = window_by_label(label);
    // Before it is realized a window has no GDK window to read the fullscreen state from, so it is
    // reported as having no geometry.
    if (!w || !gtk_widget_get_realized(GTK_WIDGET(w))) return std::nullopt;
    WindowGeometry g;
    g.maximized = gtk_window_is_maximized(w);
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    g.fullscreen = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);
    gtk_window_get_position(w, &g.x, &g.y);
    gtk_window_get_size(w, &g.width, &g.height);
    return g;
  }

  Status set_window_geometry(const std::string& label, const WindowGeometry& g) override {
    GtkWindow* w = window_by_label(label);
    if (!w) return Err("window " + label + " not found");
    // Position and size are set before the state, so that they are what the window returns to when
    // it leaves the maximized or fullscreen state. A false flag changes nothing: a window that is
    // already maximized stays so.
    gtk_window_move(w, g.x, g.y);
    gtk_window_resize(w, g.width, g.height);
    if (g.maximized) gtk_window_maximize(w);
    if (g.fullscreen) gtk_window_fullscreen(w);
    return {};
  }

  void quit() override {
    // Does nothing when no default application has been set.
    if (GApplication* app = g_application_get_default()) g_application_quit(app);
  }

  // Runs `ready` when a window with a role is realized (before it is first mapped).
  void on_window_ready(std::function<void(const std::string&)> ready) override {
    GApplication* app = g_application_get_default();
    // Needs the GtkApplication to be set as the default already; otherwise `ready` is dropped and
    // never called.
    if (!app || !GTK_IS_APPLICATION(app)) return;
    ready_ = std::move(ready);
    // Works in two steps: each window added to the application gets a realize handler, and that
    // handler reads the role. The role may therefore be set after the window is added, but has to
    // be there when it is realized. Windows added before this call aren't seen. Both handlers keep
    // a plain pointer to this object, so it has to live as long as they can fire.
    g_signal_connect(app, "window-added", G_CALLBACK(+[](GtkApplication*, GtkWindow* window, gpointer self) {
                       g_signal_connect(window, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer self) {
                                          const char* role = gtk_window_get_role(GTK_WINDOW(w));
                                          auto* desktop = static_cast<GtkDesktop*>(self);
                                          if (role && desktop->ready_) desktop->ready_(role);
                                        }),
                                        self);
                     }),
                     this);
  }

 private:
  std::function<void(const std::string&)> ready_;
};

// Grabs keys through keybinder, which needs the X11 display; the display opens when the
// application starts, so keybinder is set up on the first registration.
class KeybinderRegistry final : public shortcuts::Registry {
 public:
  Status register_shortcut(const shortcuts::Accelerator& shortcut, shortcuts::Handler handler) override {
    if (!ready())
      return Err(std::string("global shortcuts need an X11 display; on Wayland, bind a shortcut in the desktop's "
                             "keyboard settings to the command `morva --capture`"));
    std::string form = shortcut.desktop_form();
    // A known shortcut only gets its handler swapped. The key stays grabbed, and keybinder still
    // holds the same entry.
    if (auto it = bound_.find(form); it != bound_.end()) {
      it->second->handler = std::move(handler);
      return {};
    }
    // Keybinder keeps the entry's raw address as its callback data. Holding it by unique_ptr keeps
    // that address fixed when it moves into the map. If the grab fails, the entry is freed on
    // return and the map is left unchanged.
    auto entry = std::make_unique<Entry>(Entry{shortcut, std::move(handler)});
    if (!keybinder_bind(form.c_str(), &KeybinderRegistry::pressed, entry.get()))
      return Err("failed to register global shortcut " + form + ": the key combination is taken by another program");
    bound_[form] = std::move(entry);
    return {};
  }

  Status unregister_shortcut(const shortcuts::Accelerator& shortcut) override {
    std::string form = shortcut.desktop_form();
    auto it = bound_.find(form);
    // An unknown shortcut counts as success, so callers may unregister without asking first.
    if (it == bound_.end()) return {};
    // The grab goes first, because erasing the entry frees the memory that keybinder would pass to
    // pressed().
    keybinder_unbind(form.c_str(), &KeybinderRegistry::pressed);
    bound_.erase(it);
    return {};
  }

  bool is_registered(const shortcuts::Accelerator& shortcut) override {
    return bound_.count(shortcut.desktop_form()) > 0;
  }

 private:
  struct Entry {
    shortcuts::Accelerator shortcut;
    shortcuts::Handler handler;
  };
  // Only success is remembered. A call made before the display is open fails, and a later one
  // tries again.
  bool ready() {
    if (initialised_) return true;
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    keybinder_init();
    // Shortcuts name the keys pressed with their modifiers ("Ctrl+Shift+K", "Ctrl+Shift+1"),
    // as the settings record them. Left to itself keybinder would match the symbol those keys
    // produce ("K", "!") against the one named, so a shortcut with Shift and a letter or digit
    // was grabbed but never reported.
    keybinder_set_use_cooked_accelerators(FALSE);
    initialised_ = true;
    return true;
  }
  static void pressed(const char*, void* data) {
    auto* entry = static_cast<Entry*>(data);
    if (entry->handler) entry->handler(entry->shortcut);
  }
  bool initialised_ = false;
  // Keyed by desktop_form(), so "Cmd+Space" and "Super+Space" share the entry "<Super>space".
  std::map<std::string, std::unique_ptr<Entry>> bound_;
};

}  // namespace

std::shared_ptr<Desktop> make_gtk_desktop() { return std::make_shared<GtkDesktop>(); }

std::shared_ptr<shortcuts::Registry> make_keybinder_registry() { return std::make_shared<KeybinderRegistry>(); }

std::unique_ptr<PluginHost> install_gtk_plugins(App& app, SyncBodyFetch sync_body,
                                                SelfWriteRegistration register_self_write) {
  // Replaces the registry that refuses everything. Keybinder itself isn't touched yet, so this may
  // run before the display is open.
  shortcuts::set_registry(make_keybinder_registry());

  // Native callers (menus, sign-in) open addresses under the same rule as the pages' opener.
  static const Authority url_rule(manifest::permission_sets());
  opener::set_url_opener([](const std::string& url) -> Status {
    if (!url_rule.allow_url("opener", url)) return Err("Not allowed to open url " + url);
    // On the thread that runs the main loop the launch happens directly and the caller gets its
    // real result.
    if (g_main_context_is_owner(g_main_context_default())) return launch_uri(url);
    // From other threads the launch is handed to the main context with its own copy of the
    // address. The caller gets success without learning the outcome, so a failure is only logged.
    // G_SOURCE_REMOVE makes a queued call run once.
    auto* copy = new std::string(url);
    g_main_context_invoke(nullptr, +[](gpointer data) -> gboolean {
      std::unique_ptr<std::string> u(static_cast<std::string*>(data));
      if (auto s = launch_uri(*u); !s) log::error(kLogTarget, "opener: " + s.error());
      return G_SOURCE_REMOVE;
    }, copy);
    return {};
  });

  HostOptions options;
  options.desktop = make_gtk_desktop();
  options.sync_body = std::move(sync_body);
  options.register_self_write = std::move(register_self_write);
  auto host = std::make_unique<ServiceHost>(std::move(options));
  // The options have to be complete before the host is built, since they are moved into it. The
  // host is attached to the app before ownership passes to the caller.
  host->attach(app);
  return host;
}

}  // namespace tavlin::shell::plugins
