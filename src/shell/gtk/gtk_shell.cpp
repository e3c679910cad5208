// The GTK/WebKit window shell: one GtkApplication, the windows of the application context,
// one shared web context with the app's asset scheme, and the IPC between pages and the
// command dispatcher. Only the main thread touches GTK or WebKit; everything produced on
// other threads reaches a page through the mailbox, one FIFO drained on the main thread.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
// Xlib's macros collide with our names.
#undef Status
#undef None
#undef Bool
#undef True
#undef False
#endif

#include <csignal>
#include <deque>
#include <future>
#include <malloc.h>
#include <map>
#include <set>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "lib/crypto.h"
#include "lib/log.h"
#include "shell/gtk/exit_flush.h"
#include "shell/gtk/ipc.h"
#include "shell/gtk/plugin_host.h"
#include "shell/gtk/shell.h"
#include "shell/gtk/text_defaults.h"
#include "shell/gtk/web_extension.h"
#include "shell/paths.h"
#include "shell/plugins/global_shortcut.h"

namespace tavlin::shell {
namespace {

constexpr const char* kLogTarget = "tavlin_lib::shell";
constexpr const char* kAppAllowList[] = {"tavlin-app://localhost/*", nullptr};
constexpr const char* kWebDataFolder = "webdata";
constexpr const char* kWebCacheFolder = "webcache";
constexpr std::size_t kPageKeyBytes = 32;
constexpr const char* kMenuIdKey = "tavlin-menu-id";
constexpr const char* kMenuStandardKey = "tavlin-menu-standard";
// The application action a desktop shortcut or `morva --capture` calls to show the capture
// window, and the menu item it stands for.
constexpr const char* kCaptureAction = "capture";
constexpr const char* kCaptureMenuItem = "capture-bit";
// The icon's name in the desktop's icon theme, and the sizes shipped beside an installed program.
constexpr const char* kIconName = "com.prask.tavlin";
constexpr int kInstalledIconSizes[] = {256, 128, 64, 48, 32, 16};

// Raises and focuses a window. On X11 the request carries the server's current time: window
// managers refuse a focus request without a recent timestamp when another program has focus,
// and a second launch or a deep link has no input event of its own to take one from.
void present_window(GtkWindow* window) {
  guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) time = gdk_x11_get_server_time(gdk_window);
#endif
  gtk_window_present_with_time(window, time);
}

// The program's own folder, from /proc/self/exe; empty when it cannot be read.
std::string program_folder() {
  GError* error = nullptr;
  gchar* target = g_file_read_link("/proc/self/exe", &error);
  g_clear_error(&error);
  if (!target) return "";
  gchar* folder = g_path_get_dirname(target);
  std::string out(folder);
  g_free(folder);
  g_free(target);
  return out;
}

// The folder of the shell's web-process extension: lib/morva/web-extensions beside an installed
// program, else (in a build that keeps them) the build's own; empty when neither holds it.
std::string web_extensions_folder() {
  std::vector<std::string> candidates;
  if (std::string folder = program_folder(); !folder.empty())
    candidates.push_back(folder + "/" TAVLIN_INSTALLED_LIBS_FROM_BIN "/web-extensions");
#ifdef TAVLIN_WEB_EXTENSIONS_BUILD_DIR
  candidates.emplace_back(TAVLIN_WEB_EXTENSIONS_BUILD_DIR);
#endif
  for (const auto& folder : candidates)
    if (g_file_test((folder + "/" + kWebExtensionFile).c_str(), G_FILE_TEST_IS_REGULAR)) return folder;
  return "";
}

// Tells the page it is drawn without GPU compositing, so its styles can take the looks that
// need no backdrop filter (the engine draws none without compositing).
constexpr const char* kNotCompositedScript = "document.documentElement.dataset.compositing = 'off';";

// Whether pages are composited. WEBKIT_DISABLE_COMPOSITING_MODE decides when it is set ("0"
// keeps compositing, any other value turns it off, as in the engine). Otherwise pages are
// composited only on a display that composites windows, where the translucent window material
// shows what is behind the window. Where the display does not composite, translucency cannot
// show anyway, and drawing without compositing spares the web process the GPU buffers, which
// on a software GL stack are some 80 MiB of plain memory at rest; typing and scrolling are
// quicker there too. Without compositing the page is drawn over an opaque view: the engine
// draws each update over the last one, so under a translucent page background old paint
// would stay visible.
bool pages_composited(GdkScreen* screen) {
  if (const char* forced = g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE")) {
    if (std::string_view(forced) != "0") return false;
    g_unsetenv("WEBKIT_DISABLE_COMPOSITING_MODE");  // the engine reads it too
    return true;
  }
  return screen && gdk_screen_is_composited(screen);
}

std::unique_ptr<PluginHost>& host_slot() {
  static std::unique_ptr<PluginHost> host;
  return host;
}

TextCheckingDefaults& text_defaults_slot() {
  static TextCheckingDefaults defaults;
  return defaults;
}

// Set once on the main thread before any other thread exists.
std::thread::id g_main_thread;

// Asks the main page to run its exit-flush handlers (the page registers them under this
// global, see web/core/exitFlush.ts) and resolves when they have settled.
constexpr const char* kExitFlushScript =
    "const flush = globalThis.__TAVLIN_EXIT_FLUSH__;\n"
    "if (!flush || typeof flush.run !== 'function') return null;\n"
    "return await flush.run();";

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFreeDeleter>;

// Languages for spell checking from the user's locale ("en_US.UTF-8" -> "en_US").
std::vector<std::string> spelling_languages() {
  std::vector<std::string> out;
  for (const gchar* const* name = g_get_language_names(); name && *name; ++name) {
    std::string n = *name;
    if (n == "C" || n == "POSIX" || n.find_first_of(".@") != std::string::npos) continue;
    out.push_back(n);
  }
  if (out.empty()) out.push_back("en_US");
  return out;
}

bool is_allowed_navigation(std::string_view uri) {
  if (ipc::is_app_url(uri)) return true;
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  constexpr std::string_view kBlob = "blob:";
  return uri.substr(0, kBlob.size()) == kBlob && ipc::is_app_url(uri.substr(kBlob.size()));
}

// -- The mailbox ------------------------------------------------------------------------------

// Work for the main thread, in arrival order: functions to run and scripts for pages.
class Mailbox : public std::enable_shared_from_this<Mailbox> {
 public:
  struct Script {
    std::string window;  // empty: every window
    std::string text;
    std::optional<ipc::SettleCall> call = std::nullopt;  // instead of the text: a large answer (one window)
  };
  using Item = std::variant<std::function<void()>, Script>;
  using Drain = std::function<void(std::deque<Item>&)>;

  void set_drain(Drain drain) {
    std::lock_guard lock(mutex_);
    drain_ = std::move(drain);
  }

  // Any thread. False once the mailbox is closed (the item is dropped).
  bool push(Item item) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    items_.push_back(std::move(item));
    if (!scheduled_) {
      scheduled_ = true;
      auto* self = new std::shared_ptr<Mailbox>(shared_from_this());
      g_idle_add_full(G_PRIORITY_DEFAULT, &Mailbox::on_idle, self,
                      [](gpointer p) { delete static_cast<std::shared_ptr<Mailbox>*>(p); });
    }
    return true;
  }

  // Main thread. Pending items are dropped; later pushes are refused.
  void close() {
    std::deque<Item> dropped;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      dropped.swap(items_);
      drain_ = nullptr;
    }
  }

 private:
  static gboolean on_idle(gpointer data) noexcept {
    auto& self = *static_cast<std::shared_ptr<Mailbox>*>(data);
    std::deque<Item> items;
    Drain drain;
    {
      std::lock_guard lock(self->mutex_);
      self->scheduled_ = false;
      items.swap(self->items_);
      drain = self->drain_;
    }
    if (drain) {
      try {
        drain(items);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "shell: main-thread work failed: %s\n", e.what());
      }
    }
    return G_SOURCE_REMOVE;
  }

  std::mutex mutex_;
  std::deque<Item> items_;
  Drain drain_;
  bool scheduled_ = false;
  bool closed_ = false;
};

// Answers one page call exactly once, through the mailbox. A reply dropped unanswered
// still answers, so no page promise is left pending.
class PageReply : public Reply {
 public:
  PageReply(std::shared_ptr<Mailbox> mailbox, std::string window, std::uint64_t id)
      : mailbox_(std::move(mailbox)), window_(std::move(window)), id_(id) {}
  ~PageReply() override {
    if (!done_.exchange(true))
      mailbox_->push(Mailbox::Script{window_, ipc::settle_script(id_, false, Json("the command ended without an answer"))});
  }
  void resolve(Json value) override {
    if (done_.exchange(true)) return;
    if (auto call = ipc::settle_call(id_, true, value))
      mailbox_->push(Mailbox::Script{window_, {}, std::move(*call)});
    else
      mailbox_->push(Mailbox::Script{window_, ipc::settle_script(id_, true, value)});
  }
  void reject(std::string error) override {
    if (!done_.exchange(true)) mailbox_->push(Mailbox::Script{window_, ipc::settle_script(id_, false, Json(error))});
  }

 private:
  std::shared_ptr<Mailbox> mailbox_;
  std::string window_;
  std::uint64_t id_;
  std::atomic<bool> done_{false};
};

// A page channel: messages numbered in send order and delivered through the mailbox, so each
// reaches the page before the answer of the command that sent it.
class PageChannel : public Channel {
 public:
  PageChannel(std::shared_ptr<Mailbox> mailbox, std::string window, std::uint64_t id)
      : mailbox_(std::move(mailbox)), window_(std::move(window)), id_(id) {}
  std::uint64_t id() const override { return id_; }
  void send(const Json& message) override {
    std::lock_guard lock(mutex_);
    mailbox_->push(Mailbox::Script{window_, ipc::channel_script(id_, next_seq_++, message)});
  }

 private:
  std::shared_ptr<Mailbox> mailbox_;
  std::string window_;
  std::uint64_t id_;
  std::mutex mutex_;
  std::uint64_t next_seq_ = 0;
};

}  // namespace

void set_plugin_host(std::unique_ptr<PluginHost> host) { host_slot() = std::move(host); }
PluginHost* plugin_host() { return host_slot().get(); }
void set_text_checking_defaults(TextCheckingDefaults defaults) {
  g_main_thread = std::this_thread::get_id();
  text_defaults_slot() = defaults;
}
bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }
TextCheckingDefaults text_checking_defaults() { return text_defaults_slot(); }

struct Builder::Parts {
  std::vector<Plugin> plugins;
  WindowEventHandler window_event;
  MenuEventHandler menu_event;
  SetupHandler setup;
  InvokeHandler invoke;
  OpenUrlsHandler open_urls;
};

namespace {

class GtkShell;

struct WindowEntry {
  GtkShell* shell = nullptr;
  std::string label;
  manifest::WindowConfig config;
  GtkWindow* window = nullptr;
  GtkWidget* box = nullptr;       // the menu bar (main only) above the page
  GtkWidget* menu_bar = nullptr;
  GtkAccelGroup* accel = nullptr;  // owned: the menu bar's key equivalents
  WebKitWebView* view = nullptr;
  GtkCssProvider* css = nullptr;  // owned
  std::string css_classes;
  // A window created hidden loads its page when it is first shown; until then nothing is
  // handed to its page.
  bool page_waiting = false;
};

class GtkShell final : public App, public Windows, public Application {
 public:
  GtkShell(Options options, manifest::ApplicationContext context, Builder::Parts parts,
           std::shared_ptr<StateRegistry> states)
      : options_(std::move(options)),
        content_policy_(ipc::content_security_policy(options_.connect_urls)),
        context_(std::move(context)),
        parts_(std::move(parts)),
        states_(std::move(states)),
        mailbox_(std::make_shared<Mailbox>()),
        main_thread_(std::this_thread::get_id()) {
    active_shell() = this;
  }

  ~GtkShell() override {
    if (active_shell() == this) active_shell() = nullptr;
    if (trim_source_) g_source_remove(trim_source_);
    if (settle_source_) g_source_remove(settle_source_);
    mailbox_->close();
    runtime_.shutdown();
    for (auto& entry : windows_) disconnect(*entry);
    windows_.clear();
    if (web_context_) g_object_unref(web_context_);
    // Only g_application_run takes the application off the session bus; one disposed while
    // still registered makes GLib warn on standard error. A launch that ends without running
    // (the second one that only showed the running instance's capture window) leaves the
    // object to the process's end instead.
    if (gapp_ && (ran_ || !g_application_get_is_registered(G_APPLICATION(gapp_)))) g_object_unref(gapp_);
  }

  Status create_gtk_application() {
    auto random = crypto::random_bytes(kPageKeyBytes);
    if (!random) return Err("cannot make the page key: " + random.error());
    page_key_ = crypto::hex_encode(std::string_view(reinterpret_cast<const char*>(random->data()), random->size()));

    // The web process paints its layers on the CPU (they are still composited as usual): with
    // the engine's GPU painting every layer also holds GPU-side buffers, which on a software GL
    // stack are plain process memory, about 50 MiB for the main window at rest. Set before any
    // web process starts, and only when the environment does not choose already.
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);

    int flags = G_APPLICATION_HANDLES_OPEN;
    if (options_.automation && !options_.single_instance) flags |= G_APPLICATION_NON_UNIQUE;
    // The window class (X11) and the application id (Wayland) both name the desktop entry, so
    // the desktop matches the windows to it.
    g_set_prgname(context_.config.identifier.c_str());
    gapp_ = gtk_application_new(context_.config.identifier.c_str(), static_cast<GApplicationFlags>(flags));
    if (!gapp_) return Err("cannot create the application object");
    GSimpleAction* capture = g_simple_action_new(kCaptureAction, nullptr);
    g_signal_connect(capture, "activate", G_CALLBACK(&GtkShell::on_capture_action), this);
    g_action_map_add_action(G_ACTION_MAP(gapp_), G_ACTION(capture));
    g_object_unref(capture);
    g_signal_connect(gapp_, "activate", G_CALLBACK(&GtkShell::on_activate), this);
    g_signal_connect(gapp_, "open", G_CALLBACK(&GtkShell::on_open), this);
    g_signal_connect(gapp_, "shutdown", G_CALLBACK(&GtkShell::on_shutdown), this);

    GError* error = nullptr;
    if (!g_application_register(G_APPLICATION(gapp_), nullptr, &error)) {
      std::string message = error ? error->message : "unknown error";
      g_clear_error(&error);
      return Err("cannot register the application: " + message);
    }
    remote_ = g_application_get_is_remote(G_APPLICATION(gapp_));
    mailbox_->set_drain([this](std::deque<Mailbox::Item>& items) { drain(items); });
    return {};
  }

  // A second launch only hands its activation or URLs to the running instance.
  bool is_remote() const { return remote_; }

  Status set_up_plugins() {
    for (auto& plugin : parts_.plugins) {
      if (!plugin.setup) continue;
      auto status = plugin.setup(*this);
      if (!status) return Err("plug-in " + plugin.name + ": " + status.error());
    }
    return {};
  }

  // -- App --------------------------------------------------------------------------------

  void emit(std::string_view event, const Json& payload) override {
    mailbox_->push(Mailbox::Script{"", ipc::event_script(event, payload)});
  }
  void emit_to(std::string_view window, std::string_view event, const Json& payload) override {
    if (window.empty()) return;
    mailbox_->push(Mailbox::Script{std::string(window), ipc::event_script(event, payload)});
  }
  void post_main(std::function<void()> fn) override { mailbox_->push(std::move(fn)); }

  std::shared_ptr<Channel> channel(std::string_view window, std::uint64_t id) override {
    std::lock_guard lock(channels_mutex_);
    for (auto it = channels_.begin(); it != channels_.end();) {
      if (it->second.expired())
        it = channels_.erase(it);
      else
        ++it;
    }
    auto key = std::make_pair(std::string(window), id);
    if (auto existing = channels_[key].lock()) return existing;
    auto created = std::make_shared<PageChannel>(mailbox_, std::string(window), id);
    channels_[key] = created;
    return created;
  }

  StateRegistry& states() override { return *states_; }
  Runtime& runtime() override { return runtime_; }
  Windows& windows() override { return *this; }
  void on_exit(ExitHook hook) override { exit_hooks_.push_back(std::move(hook)); }

  // -- Windows ----------------------------------------------------------------------------

  Status show(std::string_view label) override {
    return on_main<Status>([this, label = std::string(label)]() -> Status {
      auto* e = find(label);
      if (!e) return Err("window " + label + " not found");
      gtk_widget_show(GTK_WIDGET(e->window));
      return {};
    });
  }
  Status hide(std::string_view label) override {
    return on_main<Status>([this, label = std::string(label)]() -> Status {
      auto* e = find(label);
      if (!e) return Err("window " + label + " not found");
      gtk_widget_hide(GTK_WIDGET(e->window));
      return {};
    });
  }
  Status focus(std::string_view label) override {
    return on_main<Status>([this, label = std::string(label)]() -> Status {
      auto* e = find(label);
      if (!e) return Err("window " + label + " not found");
      present_window(e->window);
      return {};
    });
  }
  bool is_visible(std::string_view label) override {
    auto r = on_main<Result<bool>>([this, label = std::string(label)]() -> Result<bool> {
      auto* e = find(label);
      return e && gtk_widget_get_visible(GTK_WIDGET(e->window));
    });
    return r && *r;
  }
  bool exists(std::string_view label) override {
    auto r = on_main<Result<bool>>([this, label = std::string(label)]() -> Result<bool> { return find(label) != nullptr; });
    return r && *r;
  }
  Status apply_material(std::string_view label, const WindowMaterial& material) override {
    return on_main<Status>([this, label = std::string(label), material]() -> Status {
      auto* e = find(label);
      if (!e) return Err("Window " + label + " not found");
      GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(e->window));
      if (!screen || !gdk_screen_get_rgba_visual(screen))
        return Err("the display offers no RGBA visual for translucent windows");
      char css[256];
      std::snprintf(css, sizeof css,
                    "window.tavlin-material, window.tavlin-material:backdrop { background-color: rgba(%u, %u, %u, "
                    "%.2f); }\n",
                    material.red, material.green, material.blue, material.opacity);
      std::string extra = css;
      if (!e->config.decorations && material.corner_radius > 0) {
        std::snprintf(css, sizeof css, "window.tavlin-material { border-radius: %.0fpx; }\n", material.corner_radius);
        extra += css;
      }
      set_window_css(*e, e->css_classes + extra);
      gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(e->window)), "tavlin-material");
      if (!gdk_screen_is_composited(screen))
        return Err("the display does not composite windows, so the material cannot show through");
      return {};
    });
  }

  // -- Menu bar ---------------------------------------------------------------------------

  Status set_menu_bar(const menu::MenuBar& bar) override {
    return on_main<Status>([this, bar]() -> Status {
      auto* e = find("main");
      if (!e) return Err("window main not found");
      // Every key equivalent is checked before anything is built, so a bad one leaves nothing.
      for (const auto& m : bar.menus)
        for (const auto& item : m.items)
          if (item.kind == menu::Item::Kind::Action && !item.accelerator.empty())
            if (auto key = key_equivalent(item.accelerator); !key)
              return Err("menu item " + item.id + ": " + key.error());
      GtkAccelGroup* accel = gtk_accel_group_new();
      GtkWidget* menubar = gtk_menu_bar_new();
      for (const auto& m : bar.menus) {
        GtkWidget* top = gtk_menu_item_new_with_label(m.title.c_str());
        GtkWidget* submenu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(submenu), accel);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), submenu);
        for (const auto& item : m.items) gtk_menu_shell_append(GTK_MENU_SHELL(submenu), make_menu_item(item, bar, accel));
        gtk_menu_shell_append(GTK_MENU_SHELL(menubar), top);
      }
      if (e->menu_bar) gtk_widget_destroy(e->menu_bar);
      if (e->accel) {
        gtk_window_remove_accel_group(e->window, e->accel);
        g_object_unref(e->accel);
      }
      e->accel = accel;
      gtk_window_add_accel_group(e->window, accel);
      e->menu_bar = menubar;
      gtk_box_pack_start(GTK_BOX(e->box), menubar, FALSE, FALSE, 0);
      gtk_box_reorder_child(GTK_BOX(e->box), menubar, 0);
      gtk_widget_show_all(menubar);
      about_ = bar.about;
      return {};
    });
  }

  // The focused window's page (the menu bar's own window when none is focused).
  WebKitWebView* focused_view() {
    for (auto& e : windows_)
      if (gtk_window_is_active(e->window)) return e->view;
    auto* main = find("main");
    return main ? main->view : nullptr;
  }

  bool text_action(std::string_view selector) {
    if (selector == "toggleContinuousSpellChecking:" && web_context_) {
      webkit_web_context_set_spell_checking_enabled(web_context_,
                                                    !webkit_web_context_get_spell_checking_enabled(web_context_));
      return true;
    }
    return false;
  }

  // -- Application ------------------------------------------------------------------------

  App& app() override { return *this; }

  int run(RunEventHandler on_run_event) override {
    on_run_event_ = std::move(on_run_event);
    if (remote_ && options_.capture) {
      // Only the running instance's capture window is shown; this launch ends here.
      g_action_group_activate_action(G_ACTION_GROUP(gapp_), kCaptureAction, nullptr);
      if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(gapp_)))
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
      return 0;
    }
    std::vector<char*> argv;
    std::string argv0 = context_.config.product_name;
    argv.push_back(argv0.data());
    for (auto& url : options_arguments_) argv.push_back(url.data());
    argv.push_back(nullptr);
    guint term = 0, interrupt = 0;
    if (!remote_) {
      term = g_unix_signal_add(SIGTERM, &GtkShell::on_quit_signal, this);
      interrupt = g_unix_signal_add(SIGINT, &GtkShell::on_quit_signal, this);
    }
    ran_ = true;
    int status = g_application_run(G_APPLICATION(gapp_), static_cast<int>(argv.size() - 1), argv.data());
    if (term) g_source_remove(term);
    if (interrupt) g_source_remove(interrupt);
    mailbox_->close();
    runtime_.shutdown();
    return status;
  }

  void set_arguments(std::vector<std::string> arguments) { options_arguments_ = std::move(arguments); }

 private:
  template <class R, class F>
  R on_main(F fn) {
    if (std::this_thread::get_id() == main_thread_) return fn();
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    if (!mailbox_->push([promise, fn = std::move(fn)]() mutable { promise->set_value(fn()); }))
      return Err("the application is shutting down");
    try {
      return future.get();
    } catch (const std::future_error&) {
      return Err("the application is shutting down");
    }
  }

  struct KeyEquivalent {
    guint key = 0;
    GdkModifierType modifiers = GdkModifierType(0);
  };

  // "CmdOrCtrl+Shift+N" as GTK's key and modifiers ("CmdOrCtrl" is Control here).
  static Result<KeyEquivalent> key_equivalent(const std::string& text) {
    auto parsed = TRY(plugins::shortcuts::parse_accelerator(text));
    KeyEquivalent out;
    gtk_accelerator_parse(parsed.desktop_form().c_str(), &out.key, &out.modifiers);
    if (out.key == 0) return Err("invalid accelerator `" + text + "`");
    return out;
  }

  struct StandardLook {
    const char* label;
    const char* accelerator;  // shown; empty for none
    bool grabs_key;           // false: the key stays with the page, which handles it itself
  };

  static StandardLook standard_look(menu::Standard item) {
    switch (item) {
      case menu::Standard::About: return {"About", "", false};
      case menu::Standard::Quit: return {"Quit", "<Primary>q", true};
      case menu::Standard::Undo: return {"Undo", "<Primary>z", false};
      case menu::Standard::Redo: return {"Redo", "<Primary><Shift>z", false};
      case menu::Standard::Cut: return {"Cut", "<Primary>x", false};
      case menu::Standard::Copy: return {"Copy", "<Primary>c", false};
      case menu::Standard::Paste: return {"Paste", "<Primary>v", false};
      case menu::Standard::SelectAll: return {"Select All", "<Primary>a", false};
    }
    return {"", "", false};
  }

  GtkWidget* make_menu_item(const menu::Item& item, const menu::MenuBar& bar, GtkAccelGroup* accel) {
    if (item.kind == menu::Item::Kind::Separator) return gtk_separator_menu_item_new();
    if (item.kind == menu::Item::Kind::Action) {
      GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
      g_object_set_data_full(G_OBJECT(widget), kMenuIdKey, g_strdup(item.id.c_str()), g_free);
      g_signal_connect(widget, "activate", G_CALLBACK(&GtkShell::on_menu_item), this);
      if (!item.accelerator.empty())
        if (auto key = key_equivalent(item.accelerator)) {
          if (item.key_goes_to == menu::KeyGoesTo::Menu)
            gtk_widget_add_accelerator(widget, "activate", accel, key->key, key->modifiers, GTK_ACCEL_VISIBLE);
          else if (auto* child = gtk_bin_get_child(GTK_BIN(widget)); child && GTK_IS_ACCEL_LABEL(child))
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), key->key, key->modifiers);
        }
      return widget;
    }
    StandardLook look = standard_look(item.standard);
    std::string label = item.standard == menu::Standard::About ? "About " + bar.about.name : look.label;
    GtkWidget* widget = gtk_menu_item_new_with_label(label.c_str());
    g_object_set_data(G_OBJECT(widget), kMenuStandardKey, GINT_TO_POINTER(static_cast<int>(item.standard) + 1));
    g_signal_connect(widget, "activate", G_CALLBACK(&GtkShell::on_standard_menu_item), this);
    if (*look.accelerator) {
      guint key = 0;
      GdkModifierType modifiers{};
      gtk_accelerator_parse(look.accelerator, &key, &modifiers);
      if (look.grabs_key)
        gtk_widget_add_accelerator(widget, "activate", accel, key, modifiers, GTK_ACCEL_VISIBLE);
      else if (auto* child = gtk_bin_get_child(GTK_BIN(widget)); child && GTK_IS_ACCEL_LABEL(child))
        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), key, modifiers);
    }
    return widget;
  }

  static void on_menu_item(GtkMenuItem* widget, gpointer self) noexcept {
    auto* shell = static_cast<GtkShell*>(self);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(widget), kMenuIdKey));
    if (id) shell->deliver_menu_event(id);
  }

  void deliver_menu_event(const char* id) {
    if (!parts_.menu_event) return;
    try {
      parts_.menu_event(*this, id);
    } catch (const std::exception& e) {
      log::error(kLogTarget, std::string("shell: the menu-event handler failed: ") + e.what());
    }
  }

  static void on_standard_menu_item(GtkMenuItem* widget, gpointer self) noexcept {
    auto* shell = static_cast<GtkShell*>(self);
    int tag = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), kMenuStandardKey));
    if (tag <= 0) return;
    auto item = static_cast<menu::Standard>(tag - 1);
    const char* command = nullptr;
    switch (item) {
      case menu::Standard::About: shell->show_about(); return;
      case menu::Standard::Quit: g_application_quit(G_APPLICATION(shell->gapp_)); return;
      case menu::Standard::Undo: command = "Undo"; break;
      case menu::Standard::Redo: command = "Redo"; break;
      case menu::Standard::Cut: command = WEBKIT_EDITING_COMMAND_CUT; break;
      case menu::Standard::Copy: command = WEBKIT_EDITING_COMMAND_COPY; break;
      case menu::Standard::Paste: command = WEBKIT_EDITING_COMMAND_PASTE; break;
      case menu::Standard::SelectAll: command = WEBKIT_EDITING_COMMAND_SELECT_ALL; break;
    }
    if (auto* view = shell->focused_view()) webkit_web_view_execute_editing_command(view, command);
  }

  void show_about() {
    auto* main = find("main");
    std::vector<const gchar*> authors;
    for (const auto& a : about_.authors) authors.push_back(a.c_str());
    authors.push_back(nullptr);
    gtk_show_about_dialog(main ? main->window : nullptr, "program-name", about_.name.c_str(), "version",
                          about_.version.c_str(), "authors", authors.data(), "comments", about_.comments.c_str(),
                          "copyright", about_.copyright.c_str(), "logo-icon-name", nullptr, nullptr);
  }

  WindowEntry* find(std::string_view label) {
    for (auto& e : windows_)
      if (e->label == label) return e.get();
    return nullptr;
  }

  // -- Start -------------------------------------------------------------------------------

  static void on_capture_action(GSimpleAction*, GVariant*, gpointer self) noexcept {
    auto* shell = static_cast<GtkShell*>(self);
    if (!shell->started_) {
      shell->capture_at_start_ = true;
      return;
    }
    shell->deliver_menu_event(kCaptureMenuItem);
  }

  static void on_activate(GApplication*, gpointer self) noexcept {
    auto* shell = static_cast<GtkShell*>(self);
    if (!shell->started_) {
      shell->start();
      if (shell->options_.capture || shell->capture_at_start_) shell->deliver_menu_event(kCaptureMenuItem);
      return;
    }
    bool any_visible = false;
    for (auto& e : shell->windows_)
      if (gtk_widget_get_visible(GTK_WIDGET(e->window))) any_visible = true;
    shell->deliver_run_event(RunEvent{RunEventKind::Reopen, any_visible});
  }

  // The addresses of the launch itself arrive here before the shell has started: they are
  // handed over as launch addresses before the set-up step runs, so its handlers find them.
  // Addresses forwarded later by a second launch arrive as new ones.
  static void on_open(GApplication*, GFile** files, gint count, const gchar*, gpointer self) noexcept {
    auto* shell = static_cast<GtkShell*>(self);
    const bool at_launch = !shell->started_;
    std::vector<std::string> urls;
    for (gint i = 0; i < count; ++i) {
      GString_ uri(g_file_get_uri(files[i]));
      if (uri) urls.emplace_back(uri.get());
    }
    if (at_launch) {
      shell->deliver_open_urls(urls, true);
      shell->start();
      return;
    }
    shell->deliver_open_urls(urls, false);
  }

  void deliver_open_urls(const std::vector<std::string>& urls, bool at_launch) {
    if (parts_.open_urls) {
      try {
        parts_.open_urls(*this, urls, at_launch);
      } catch (const std::exception& e) {
        log::error(kLogTarget, std::string("shell: opening URLs failed: ") + e.what());
      }
    } else {
      for (auto& url : urls) log::info(kLogTarget, "shell: no handler for the URL " + log::escape_for_log(url));
    }
  }

  // The one shell of the process, for the text actions of the Edit menu. Main thread.
  static GtkShell*& active_shell() {
    static GtkShell* shell = nullptr;
    return shell;
  }

 public:
  static bool send_text_action(std::string_view selector) {
    auto* shell = active_shell();
    return shell && shell->text_action(selector);
  }

 private:
  // Before the process ends, the main page saves what it still holds (pending autosaves).
  // The event loop keeps running meanwhile, so the page's file writes are served; a page that
  // does not answer in time is left behind.
  void flush_main_page() {
    auto* e = find("main");
    if (!e || !e->view) return;
    WebKitWebView* view = e->view;
    auto outcome = run_main_loop_until(
        [view](Finish finish) {
          auto* pending = new Finish(std::move(finish));
          webkit_web_view_call_async_javascript_function(
              view, kExitFlushScript, -1, nullptr, nullptr, nullptr, nullptr,
              [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Finish> done(static_cast<Finish*>(data));
                GError* error = nullptr;
                JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (error) {
                  log::warn(kLogTarget, std::string("shell: the main page's exit flush failed: ") + error->message);
                  g_error_free(error);
                } else if (value && jsc_value_is_number(value) && jsc_value_to_int32(value) > 0) {
                  log::warn(kLogTarget, "shell: " + std::to_string(jsc_value_to_int32(value)) +
                                            " exit-flush handler(s) of the main page failed");
                } else {
                  log::info(kLogTarget, "shell: the main page finished its exit flush");
                }
                if (value) g_object_unref(value);
                (*done)();
              },
              pending);
        },
        options_.exit_flush_timeout);
    if (outcome == WaitOutcome::TimedOut)
      log::warn(kLogTarget, "shell: the main page did not finish its exit flush in time; exiting without it");
  }

  static void on_shutdown(GApplication*, gpointer self) noexcept {
    auto* shell = static_cast<GtkShell*>(self);
    shell->flush_main_page();
    shell->deliver_run_event(RunEvent{RunEventKind::Exit, false});
    for (auto& hook : shell->exit_hooks_) {
      try {
        hook();
      } catch (const std::exception& e) {
        log::error(kLogTarget, std::string("shell: a shutdown hook failed: ") + e.what());
      }
    }
  }

  static gboolean on_quit_signal(gpointer self) noexcept {
    g_application_quit(G_APPLICATION(static_cast<GtkShell*>(self)->gapp_));
    return G_SOURCE_CONTINUE;
  }

  void deliver_run_event(const RunEvent& event) {
    if (!on_run_event_) return;
    try {
      on_run_event_(*this, event);
    } catch (const std::exception& e) {
      log::error(kLogTarget, std::string("shell: a run-event handler failed: ") + e.what());
    }
  }

  void start() {
    started_ = true;
    // After the toolkit's own start-up, which sets a class of its own from the program name.
    gdk_set_program_class(context_.config.identifier.c_str());
    // Both windows force the dark scheme; the native menus follow it.
    if (GtkSettings* settings = gtk_settings_get_default())
      g_object_set(settings, "gtk-application-prefer-dark-theme", TRUE, nullptr);
    create_web_context();
    set_default_window_icon();
    for (const auto& config : context_.config.windows)
      if (config.create) create_window(config);
    deliver_run_event(RunEvent{RunEventKind::Ready, false});
    if (parts_.setup) {
      Status status = Err("the set-up step failed");
      try {
        status = parts_.setup(*this);
      } catch (const std::exception& e) {
        status = Err(e.what());
      }
      if (!status) {
        std::string message = "Failed to setup app: " + status.error();
        if (options_.fatal) options_.fatal(message);
        std::fprintf(stderr, "%s\n", message.c_str());
        std::_Exit(101);
      }
    }
  }

  // The window icon: the desktop's icon theme when it has Morva's icon (an installed program
  // or the build's registered entry), else the sizes installed beside a relocated program, else
  // the built-in 32 x 32 image.
  void set_default_window_icon() {
    if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), kIconName)) {
      gtk_window_set_default_icon_name(kIconName);
      return;
    }
    GList* icons = nullptr;
    if (std::string folder = program_folder(); !folder.empty()) {
      for (int size : kInstalledIconSizes) {
        std::string path = folder + "/../share/icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) +
                           "/apps/" + kIconName + ".png";
        if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr)) icons = g_list_append(icons, pixbuf);
      }
    }
    if (icons) {
      gtk_window_set_default_icon_list(icons);
      g_list_free_full(icons, g_object_unref);
      return;
    }
    if (context_.default_window_icon.rgba) {
      const auto& icon = context_.default_window_icon;
      GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.rgba, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                   icon.width * 4, nullptr, nullptr);
      gtk_window_set_default_icon(pixbuf);
      g_object_unref(pixbuf);
    }
  }

  void create_web_context() {
    WebKitWebsiteDataManager* manager = nullptr;
    auto data = paths::app_data_dir();
    auto cache = paths::app_cache_dir();
    if (options_.automation) {
      manager = webkit_website_data_manager_new_ephemeral();
    } else if (data && cache) {
      std::string data_dir = paths::join(*data, kWebDataFolder);
      std::string cache_dir = paths::join(*cache, kWebCacheFolder);
      manager = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                                cache_dir.c_str(), nullptr);
    } else {
      log::warn(kLogTarget, "shell: no folder for website data (HOME is not set); browser storage will not persist");
      manager = webkit_website_data_manager_new_ephemeral();
    }
    web_context_ = webkit_web_context_new_with_website_data_manager(manager);
    if (std::string extensions = web_extensions_folder(); !extensions.empty())
      webkit_web_context_set_web_extensions_directory(web_context_, extensions.c_str());
    else
      log::warn(kLogTarget, "shell: the web-process extension was not found; pages at rest keep their garbage longer");
    // Both pages share one web process, and with the default cache model its memory cache hands
    // one page's in-flight load of an asset to the other: a font the hidden capture page was
    // fetching could fail on the main page with a network error. Our assets are served from memory,
    // so the cache only costs memory.
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    g_object_unref(manager);

    auto defaults = text_checking_defaults();
    if (defaults.continuous_spell_checking) {
      auto languages = spelling_languages();
      std::vector<const gchar*> list;
      for (auto& l : languages) list.push_back(l.c_str());
      list.push_back(nullptr);
      webkit_web_context_set_spell_checking_languages(web_context_, list.data());
      webkit_web_context_set_spell_checking_enabled(web_context_, TRUE);
    }

    std::string scheme(ipc::kScheme);
    webkit_web_context_register_uri_scheme(web_context_, scheme.c_str(), &GtkShell::on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

    if (options_.automation) {
      webkit_web_context_set_automation_allowed(web_context_, TRUE);
      g_signal_connect(web_context_, "automation-started", G_CALLBACK(&GtkShell::on_automation_started), this);
    }
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) noexcept {
    auto* shell = static_cast<GtkShell*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell->context_.package.name.c_str());
    const auto& v = shell->context_.package.version;
    webkit_application_info_set_version(info, v.major, v.minor, v.patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&GtkShell::on_automation_create_web_view), shell);
  }

  static WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer self) noexcept {
    auto* shell = static_cast<GtkShell*>(self);
    auto* e = shell->find("main");
    return e ? e->view : nullptr;
  }

  // -- Windows ----------------------------------------------------------------------------

  void set_window_css(WindowEntry& e, const std::string& css) {
    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(e.window));
    if (e.css) {
      gtk_style_context_remove_provider(style, GTK_STYLE_PROVIDER(e.css));
      g_object_unref(e.css);
    }
    e.css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(e.css, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(e.css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }

  void create_window(const manifest::WindowConfig& config) {
    auto entry = std::make_unique<WindowEntry>();
    WindowEntry& e = *entry;
    e.shell = this;
    e.label = config.label;
    e.config = config;

    GtkWidget* widget = gtk_application_window_new(gapp_);
    e.window = GTK_WINDOW(widget);
    // A window without a title of its own is named after its page (the open document), else the
    // program: the taskbar, the window switcher and screen readers show that name.
    gtk_window_set_title(e.window, config.title.empty() ? context_.config.product_name.c_str() : config.title.c_str());
    gtk_window_set_role(e.window, config.label.c_str());
    gtk_window_set_default_size(e.window, static_cast<int>(config.size.width), static_cast<int>(config.size.height));
    int hint_mask = 0;
    GdkGeometry hints{};
    if (config.min_size) {
      hints.min_width = static_cast<int>(config.min_size->width);
      hints.min_height = static_cast<int>(config.min_size->height);
      hint_mask |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_size) {
      hints.max_width = static_cast<int>(config.max_size->width);
      hints.max_height = static_cast<int>(config.max_size->height);
      hint_mask |= GDK_HINT_MAX_SIZE;
    }
    if (hint_mask) gtk_window_set_geometry_hints(e.window, nullptr, &hints, static_cast<GdkWindowHints>(hint_mask));
    gtk_window_set_resizable(e.window, config.resizable);
    gtk_window_set_decorated(e.window, config.decorations);
    gtk_window_set_deletable(e.window, config.closable);
    gtk_window_set_keep_above(e.window, config.always_on_top);
    gtk_window_set_keep_below(e.window, config.always_on_bottom);
    gtk_window_set_skip_taskbar_hint(e.window, config.skip_taskbar);
    gtk_window_set_skip_pager_hint(e.window, config.skip_taskbar);
    gtk_window_set_accept_focus(e.window, config.focusable);
    gtk_window_set_focus_on_map(e.window, config.focus);
    if (config.position)
      gtk_window_move(e.window, static_cast<int>(config.position->x), static_cast<int>(config.position->y));
    else if (config.center)
      gtk_window_set_position(e.window, GTK_WIN_POS_CENTER);
    if (config.maximized) gtk_window_maximize(e.window);
    if (config.fullscreen) gtk_window_fullscreen(e.window);
    if (config.visible_on_all_workspaces) gtk_window_stick(e.window);

    std::string css;
    if (config.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(widget);
      if (GdkVisual* visual = screen ? gdk_screen_get_rgba_visual(screen) : nullptr) gtk_widget_set_visual(widget, visual);
      css += "window { background-color: transparent; }\n";
    }
    if (config.background_color) {
      const auto& c = *config.background_color;
      char rule[128];
      std::snprintf(rule, sizeof rule, "window { background-color: rgba(%u, %u, %u, %.3f); }\n", c.red, c.green, c.blue,
                    c.alpha / 255.0);
      css += rule;
    }
    e.css_classes = css;
    if (!css.empty()) set_window_css(e, css);

    // The page.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    std::string handler(ipc::kMessageHandler);
    webkit_user_content_manager_register_script_message_handler(content, handler.c_str());
    std::string signal = "script-message-received::" + handler;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(&GtkShell::on_script_message), &e);
    std::string script = ipc::page_script(e.label, page_key_);
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAppAllowList, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);

    // Decided once, for the first window, so every page of the shared web process agrees.
    if (!composited_) composited_ = pages_composited(gtk_widget_get_screen(widget));
    if (!*composited_) {
      WebKitUserScript* marker =
          webkit_user_script_new(kNotCompositedScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAppAllowList, nullptr);
      webkit_user_content_manager_add_script(content, marker);
      webkit_user_script_unref(marker);
    }

    WebKitSettings* settings = webkit_settings_new();
    if (!*composited_) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_javascript(settings, config.scripts_enabled);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    if (options_.automation) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

    // Later pages share the first page's web process: one process for both windows keeps the
    // idle memory down, and the capture page stays ready without a second process to wake.
    // Each page keeps its own settings and content manager (the injected script names its
    // window).
    WebKitWebView* related = windows_.empty() ? nullptr : windows_.front()->view;
    if (related)
      e.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            options_.automation ? TRUE : FALSE, nullptr));
    else
      e.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                            "user-content-manager", content, "settings", settings,
                                            "is-controlled-by-automation", options_.automation ? TRUE : FALSE,
                                            nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    if (config.transparent && *composited_) {
      GdkRGBA clear{0, 0, 0, 0};
      webkit_web_view_set_background_color(e.view, &clear);
    } else if (config.transparent) {
      // An opaque view, so that every update replaces the pixels it covers; the page paints
      // its own backdrop in place of the window material it marks as not composited.
      GdkRGBA black{0, 0, 0, 1};
      webkit_web_view_set_background_color(e.view, &black);
    } else if (config.background_color) {
      const auto& c = *config.background_color;
      GdkRGBA rgba{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
      webkit_web_view_set_background_color(e.view, &rgba);
    }
    g_signal_connect(e.view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), &e);
    g_signal_connect(e.view, "create", G_CALLBACK(&GtkShell::on_create), &e);
    g_signal_connect(e.view, "close", G_CALLBACK(&GtkShell::on_view_close), &e);
    g_signal_connect(e.view, "web-process-terminated", G_CALLBACK(&GtkShell::on_web_process_terminated), &e);
    g_signal_connect(e.view, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), &e);
    if (config.title.empty()) g_signal_connect(e.view, "notify::title", G_CALLBACK(&GtkShell::on_page_title), &e);
    if (config.drag_drop_enabled) gtk_drag_dest_unset(GTK_WIDGET(e.view));
    e.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_end(GTK_BOX(e.box), GTK_WIDGET(e.view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(e.window), e.box);
    gtk_widget_show(GTK_WIDGET(e.view));
    gtk_widget_show(e.box);

    g_signal_connect(e.window, "delete-event", G_CALLBACK(&GtkShell::on_delete), &e);
    g_signal_connect(e.window, "destroy", G_CALLBACK(&GtkShell::on_destroy), &e);

    // A window created hidden (capture) loads its page when it is first shown: until the writer
    // calls it up, its script, styles and editor would only cost CPU at start and memory at rest.
    if (config.visible) {
      load_page(e);
    } else {
      e.page_waiting = true;
      g_signal_connect(e.window, "show", G_CALLBACK(&GtkShell::on_first_show), &e);
    }
    windows_.push_back(std::move(entry));
    if (config.visible) {
      if (config.focus)
        gtk_window_present(e.window);
      else
        gtk_widget_show(widget);
    }
  }

  static void load_page(WindowEntry& e) {
    // TAVLIN_BLANK_PAGES=1 (the start-up benchmark's engine-only row) gives every window an empty
    // page in place of its own: what is left is what the engine and the native side cost alone.
    if (const char* blank = g_getenv("TAVLIN_BLANK_PAGES"); blank && std::string_view(blank) == "1")
      webkit_web_view_load_html(e.view, "<!doctype html><title></title>", ipc::app_page_url("blank.html").c_str());
    else
      webkit_web_view_load_uri(e.view, ipc::app_page_url(e.config.url).c_str());
  }

  static void on_first_show(GtkWidget* window, gpointer data) noexcept {
    auto& e = *static_cast<WindowEntry*>(data);
    g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(&GtkShell::on_first_show), data);
    if (!e.page_waiting) return;
    e.page_waiting = false;
    load_page(e);
  }

  static void on_page_title(WebKitWebView* view, GParamSpec*, gpointer data) noexcept {
    auto* e = static_cast<WindowEntry*>(data);
    const char* title = webkit_web_view_get_title(view);
    gtk_window_set_title(e->window, title && *title ? title : e->shell->context_.config.product_name.c_str());
  }

  void disconnect(WindowEntry& e) {
    if (e.view) g_signal_handlers_disconnect_by_data(e.view, &e);
    if (e.window) g_signal_handlers_disconnect_by_data(e.window, &e);
    if (e.view) {
      if (auto* content = webkit_web_view_get_user_content_manager(e.view))
        g_signal_handlers_disconnect_by_data(content, &e);
    }
    if (e.css) {
      g_object_unref(e.css);
      e.css = nullptr;
    }
    if (e.accel) {
      g_object_unref(e.accel);
      e.accel = nullptr;
    }
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) noexcept {
    auto& e = *static_cast<WindowEntry*>(data);
    WindowEvent event{e.label, WindowEventKind::CloseRequested, false};
    e.shell->deliver_window_event(event);
    return event.prevent_close ? TRUE : FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) noexcept {
    auto& e = *static_cast<WindowEntry*>(data);
    GtkShell* shell = e.shell;
    WindowEvent event{e.label, WindowEventKind::Destroyed, false};
    shell->deliver_window_event(event);
    shell->close_page_channels(e.label);
    for (auto it = shell->windows_.begin(); it != shell->windows_.end(); ++it) {
      if (it->get() == &e) {
        shell->disconnect(e);
        shell->windows_.erase(it);
        break;
      }
    }
  }

  void deliver_window_event(WindowEvent& event) {
    if (!parts_.window_event) return;
    try {
      parts_.window_event(*this, event);
    } catch (const std::exception& ex) {
      log::error(kLogTarget, std::string("shell: a window-event handler failed: ") + ex.what());
    }
  }

  // A new page load (reload, navigation, the restart after a crash) ends the old page: the
  // channels it made have no reader any more.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent load_event, gpointer data) noexcept {
    auto& e = *static_cast<WindowEntry*>(data);
    if (load_event == WEBKIT_LOAD_FINISHED) e.shell->collect_when_settled(e.label);
    if (load_event != WEBKIT_LOAD_STARTED) return;
    e.shell->close_page_channels(e.label);
  }

  // A page's start (its script evaluated, its stores filled, its first views built) leaves its
  // script heap and the allocators holding what the start made and dropped, and a page at rest
  // allocates too little for the engine to collect it: a while after a page has loaded, once
  // its start has settled, it is treated like a page that took a burst of large answers.
  void collect_when_settled(const std::string& window) {
    settling_windows_.insert(window);
    if (settle_source_) g_source_remove(settle_source_);
    settle_source_ = g_timeout_add(kStartSettleMs, [](gpointer data) -> gboolean {
      auto* self = static_cast<GtkShell*>(data);
      self->settle_source_ = 0;
      for (const auto& label : self->settling_windows_) {
        self->settled_windows_.insert(label);
        self->trim_after_burst(label, kTrimBurstBytes);
      }
      self->settling_windows_.clear();
      return G_SOURCE_REMOVE;
    }, this);
  }
  static constexpr guint kStartSettleMs = 10000;

  void close_page_channels(const std::string& window) {
    std::vector<std::shared_ptr<PageChannel>> closing;
    {
      std::lock_guard lock(channels_mutex_);
      for (auto it = channels_.begin(); it != channels_.end();) {
        if (it->first.first == window) {
          if (auto channel = it->second.lock()) closing.push_back(std::move(channel));
          it = channels_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto& channel : closing) channel->close_page();
  }

  // The page (or an automation client) asks to close: treated like the window's close button.
  static void on_view_close(WebKitWebView*, gpointer data) noexcept {
    auto& e = *static_cast<WindowEntry*>(data);
    gtk_window_close(e.window);
  }

  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer data) noexcept {
    auto& e = *static_cast<WindowEntry*>(data);
    log::error(kLogTarget, "shell: the page of window " + e.label + " ended unexpectedly; reloading it",
               {{"reason", reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "memory"}});
    webkit_web_view_load_uri(view, ipc::app_page_url(e.config.url).c_str());
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) noexcept {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : "";
    log::warn(kLogTarget, "shell: refused to open a new window for " + log::escape_for_log(uri ? uri : ""));
    return nullptr;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) noexcept {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    std::string target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_allowed_navigation(target)) return FALSE;
    auto& e = *static_cast<WindowEntry*>(data);
    log::warn(kLogTarget, "shell: refused navigation of window " + e.label + " to " + log::escape_for_log(target));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // -- Assets -----------------------------------------------------------------------------

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self) noexcept {
    auto* shell = static_cast<GtkShell*>(self);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (uri) {
      if (auto bytes = ipc::parse_bytes_request(uri)) {
        try {
          shell->serve_bytes(request, std::move(*bytes));
        } catch (const std::exception& e) {
          finish_bytes(request, 500, std::string("the bytes request failed: ") + e.what());
        }
        return;
      }
    }
    const manifest::Asset* asset = nullptr;
    if (uri && ipc::is_app_url(uri)) {
      const char* path = webkit_uri_scheme_request_get_path(request);
      asset = shell->context_.assets.find(ipc::asset_path(path ? path : ""));
    }
    static constexpr char kNotFound[] = "Not found";
    const void* bytes = asset ? static_cast<const void*>(asset->data) : static_cast<const void*>(kNotFound);
    gsize size = asset ? asset->size : sizeof kNotFound - 1;
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    std::string mime = asset ? std::string(asset->mime) : "text/plain";
    webkit_uri_scheme_response_set_status(response, asset ? 200 : 404, asset ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    // The same type as a header, so the page's fetch() sees it too.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    if (asset && mime.rfind("text/html", 0) == 0)
      soup_message_headers_append(headers, "Content-Security-Policy", shell->content_policy_.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // -- File bytes -------------------------------------------------------------------------

  // Answers a bytes request: 200 with the file's bytes (none for a write), or the error text.
  static void finish_bytes(WebKitURISchemeRequest* request, guint status, std::string body) {
    auto* held = new std::string(std::move(body));
    GBytes* data = g_bytes_new_with_free_func(held->data(), held->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, held);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
    const bool ok = status == 200;
    const char* type = ok ? "application/octet-stream" : "text/plain; charset=utf-8";
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    webkit_uri_scheme_response_set_content_type(response, type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type);
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    // A refusal may be read by whoever asked, of any origin; a file's bytes never leave the app's
    // own origin.
    if (!ok) soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(data);
  }

  // A request body read to its end. The engine's body stream hands the bytes over in pieces; the
  // reads go through GIO's asynchronous calls, so tens of megabytes never hold the main thread.
  struct BodyRead {
    GInputStream* stream = nullptr;  // owned
    std::string data;
    std::size_t used = 0;
    std::function<void(Result<std::string>)> done;  // main thread
  };
  static constexpr std::size_t kBodyChunk = 1 << 20;

  static void read_body(WebKitURISchemeRequest* request, SoupMessageHeaders* headers,
                        std::function<void(Result<std::string>)> done) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream) return done(std::string());
    auto* read = new BodyRead{stream, {}, 0, std::move(done)};
    goffset length = headers ? soup_message_headers_get_content_length(headers) : 0;
    read->data.resize(length > 0 ? static_cast<std::size_t>(length) + 1 : kBodyChunk);
    next_body_piece(read);
  }

  static void next_body_piece(BodyRead* read) {
    if (read->data.size() - read->used < kBodyChunk / 16) read->data.resize(read->data.size() * 2);
    g_input_stream_read_async(read->stream, read->data.data() + read->used, read->data.size() - read->used,
                              G_PRIORITY_DEFAULT, nullptr, &GtkShell::on_body_piece, read);
  }

  static void on_body_piece(GObject* source, GAsyncResult* result, gpointer data) noexcept {
    auto* read = static_cast<BodyRead*>(data);
    GError* error = nullptr;
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    if (n > 0) {
      read->used += static_cast<std::size_t>(n);
      next_body_piece(read);
      return;
    }
    std::unique_ptr<BodyRead> owned(read);
    g_object_unref(read->stream);
    if (n < 0) {
      std::string message = error ? error->message : "unknown error";
      g_clear_error(&error);
      read->done(Err("failed to read the request body: " + message));
      return;
    }
    read->data.resize(read->used);
    read->done(std::move(read->data));
  }

  // A page's read or write of one file's bytes, checked as the file-system service's command of
  // the same name from the calling window; the file work runs off the main thread and the answer
  // comes back through the mailbox.
  void serve_bytes(WebKitURISchemeRequest* request, Result<ipc::BytesRequest> parsed) {
    if (!parsed) return finish_bytes(request, 400, parsed.error());
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    WindowEntry* entry = nullptr;
    for (auto& e : windows_)
      if (view && e->view == view) entry = e.get();
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    auto header = [&](std::string_view name) -> std::optional<std::string_view> {
      const char* value = headers ? soup_message_headers_get_one(headers, std::string(name).c_str()) : nullptr;
      return value ? std::optional<std::string_view>(value) : std::nullopt;
    };
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* page = entry ? webkit_web_view_get_uri(entry->view) : nullptr;
    std::string origin = ipc::bytes_caller_origin(
        ipc::BytesCaller{method ? method : "", page ? page : "", header("Origin"), header(ipc::kBytesKeyHeader)},
        page_key_);
    if (origin != ipc::kOrigin)
      log::warn(kLogTarget, "ipc: refused a file-bytes request that did not come from the app's own top-level page" +
                                std::string(entry ? " in window " + entry->label : ""));
    // The request is finished and let go of on the main thread only; one still out when the
    // mailbox closes at shutdown is left as it is.
    auto* held = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    BytesCall call{parsed->command, parsed->path, std::move(parsed->params), {},
                   entry ? entry->label : std::string(), origin, {}};
    // Only a caller that may write gets its body read; a refused one is answered at once. A read
    // and a body from the sync service carry none.
    const bool carries_body = parsed->command == "write_file" || parsed->command == "write_atomic";
    if (origin != ipc::kOrigin || !carries_body) return run_bytes(held, std::move(call));
    read_body(request, headers, [this, held, call = std::move(call)](Result<std::string> body) mutable {
      if (!body) {
        finish_bytes(held, 400, body.error());
        g_object_unref(held);
        return;
      }
      call.body = std::move(*body);
      run_bytes(held, std::move(call));
    });
  }

  // Main thread. Hands a checked-caller bytes call to the plug-in host; takes `held`'s reference.
  void run_bytes(WebKitURISchemeRequest* held, BytesCall call) {
    const std::string key = "plugin:fs|" + call.command;
    PluginHost* host = plugin_host();
    auto mailbox = mailbox_;
    call.done = [mailbox, held](Result<std::string> result) {
      auto answer = std::make_shared<Result<std::string>>(std::move(result));
      mailbox->push([held, answer]() {
        if (*answer) finish_bytes(held, 200, std::move(**answer));
        else finish_bytes(held, 400, std::move(answer->error()));
        g_object_unref(held);
      });
    };
    if (!host || !host->handle_bytes(*this, std::move(call))) {
      finish_bytes(held, 404, command_not_found_text(key));
      g_object_unref(held);
    }
  }

  // -- IPC --------------------------------------------------------------------------------

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) noexcept {
    auto& e = *static_cast<WindowEntry*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value)) {
      log::warn(kLogTarget, "ipc: refused a message that is not text, from window " + e.label);
      return;
    }
    GString_ text(jsc_value_to_string(value));
    try {
      e.shell->handle_message(e, text ? text.get() : "");
    } catch (const std::exception& ex) {
      log::error(kLogTarget, std::string("ipc: handling a message failed: ") + ex.what());
    }
  }

  void handle_message(WindowEntry& e, std::string_view text) {
    const char* page = webkit_web_view_get_uri(e.view);
    if (!page || !ipc::is_app_url(page)) {
      log::warn(kLogTarget, "ipc: refused a message from a page outside the app: " + log::escape_for_log(page ? page : ""));
      return;
    }
    auto envelope = ipc::parse_envelope(text);
    const std::string& key = envelope ? envelope->key : envelope.error().key;
    if (!crypto::constant_time_equal(key, page_key_)) {
      log::warn(kLogTarget, "ipc: refused a message that did not come from the app's own top-level page in window " +
                                e.label);
      return;
    }
    if (!envelope) {
      if (auto id = envelope.error().id) {
        PageReply(mailbox_, e.label, *id).reject(envelope.error().message);
      } else {
        log::warn(kLogTarget, "ipc: " + envelope.error().message);
      }
      return;
    }
    auto reply = std::make_shared<PageReply>(mailbox_, e.label, envelope->id);
    const std::string& cmd = envelope->cmd;
    if (auto plugin = ipc::split_plugin_command(cmd)) {
      if (PluginHost* host = plugin_host()) {
        PluginCall call{plugin->service, plugin->command, envelope->args, e.label, std::string(ipc::kOrigin), reply};
        if (host->handle(*this, std::move(call))) return;
      }
      if (cmd == ipc::kEmitCommand || cmd == ipc::kEmitToCommand) {
        handle_emit(cmd == ipc::kEmitToCommand, envelope->args, *reply);
        return;
      }
      reply->reject(command_not_found_text(cmd));
      return;
    }
    Call call{cmd, std::move(envelope->args), e.label, reply};
    bool taken = false;
    try {
      taken = parts_.invoke && parts_.invoke(*this, std::move(call));
    } catch (const std::exception& ex) {
      reply->reject(std::string("command failed: ") + ex.what());
      return;
    }
    if (!taken) reply->reject(command_not_found_text(cmd));
  }

  // A page's front-end event: to every window, or to the one named by `target`.
  void handle_emit(bool targeted, const Json& args, Reply& reply) {
    std::string command = targeted ? "emit_to" : "emit";
    auto text_arg = [&](const char* key) -> Result<std::string> {
      auto it = args.is_object() ? args.find(key) : args.end();
      if (!args.is_object() || it == args.end())
        return Err("invalid args `" + std::string(key) + "` for command `" + command + "`: command " + command +
                   " missing required key " + key);
      if (!it->is_string())
        return Err("invalid args `" + std::string(key) + "` for command `" + command +
                   "`: invalid type: " + describe_json_value(*it) + ", expected a string");
      return it->get<std::string>();
    };
    std::string target;
    if (targeted) {
      auto t = text_arg("target");
      if (!t) return reply.reject(t.error());
      target = *t;
    }
    auto event = text_arg("event");
    if (!event) return reply.reject(event.error());
    if (!ipc::is_valid_event_name(*event))
      return reply.reject("invalid event name `" + *event +
                          "`: only letters, digits, `-`, `/`, `:` and `_` are allowed");
    Json payload = nullptr;
    if (auto it = args.find("payload"); it != args.end()) payload = *it;
    if (targeted)
      emit_to(target, *event, payload);
    else
      emit(*event, payload);
    reply.resolve(nullptr);
  }

  static void settle_call_done(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (error) {
      log::error(kLogTarget, std::string("shell: a large answer did not reach the page: ") + error->message);
      g_error_free(error);
    }
    if (value) g_object_unref(value);
  }

  // A burst of large answers (a large workspace listed) leaves the allocator's arenas holding
  // what the reads and the answers freed (the texts of thousands of files), for the life of the
  // program, and the page's script heap holding what the page made of them until it next grows:
  // once the answers have stopped for a moment, this process gives its part back to the system
  // and each page that took them is asked to collect its garbage (the web-process extension).
  void trim_after_burst(const std::string& window, std::size_t bytes) {
    burst_windows_[window] += bytes;
    if (trim_source_) g_source_remove(trim_source_);
    trim_source_ = g_timeout_add(kTrimQuietMs, [](gpointer data) -> gboolean {
      auto* self = static_cast<GtkShell*>(data);
      self->trim_source_ = 0;
      std::size_t total = 0;
      for (const auto& [label, received] : self->burst_windows_) total += received;
      if (total >= kTrimBurstBytes) ::malloc_trim(0);
      int collecting = 0;
      for (const auto& [label, received] : self->burst_windows_) {
        auto* e = self->find(label);
        if (received < kCollectBurstBytes || !e || !e->view) continue;
        if (self->settled_windows_.count(label))
          webkit_web_view_send_message_to_page(e->view, webkit_user_message_new(kStartSettledMessage, nullptr), nullptr,
                                               &GtkShell::on_start_settled, nullptr);
        else
          webkit_web_view_send_message_to_page(e->view, webkit_user_message_new(kCollectGarbageMessage, nullptr), nullptr,
                                               nullptr, nullptr);
        ++collecting;
      }
      self->burst_windows_.clear();
      self->settled_windows_.clear();
      // Says when the memory a burst left has been handed back, for anyone measuring it.
      log::info(kLogTarget, "shell: large answers stopped after " + std::to_string(total) + " bytes; " +
                                (total >= kTrimBurstBytes ? "memory given back" : "nothing to give back") +
                                ", pages asked to collect their garbage: " + std::to_string(collecting));
      return G_SOURCE_REMOVE;
    }, this);
  }
  // The extension's answer once a settled page's start is collected: whether the compiled code
  // of its scripts was dropped too (not where the engine does not export the drop).
  static void on_start_settled(GObject* source, GAsyncResult* result, gpointer) {
    // No answer: the page went away (a reload, the window closed) before its extension had it.
    WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    if (!reply) return;
    GVariant* dropped = webkit_user_message_get_parameters(reply);
    const bool yes = dropped && g_variant_is_of_type(dropped, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(dropped);
    log::info(kLogTarget, yes ? "shell: a settled page's compiled code dropped"
                              : "shell: a settled page's compiled code kept (the engine offers no drop)");
    g_object_unref(reply);
  }
  static constexpr guint kTrimQuietMs = 2000;
  static constexpr std::size_t kTrimBurstBytes = 1 << 20;
  // A page that took this much in large answers has made garbage worth a full collection (a
  // listing of some hundreds of documents); the collection takes a few tens of milliseconds.
  static constexpr std::size_t kCollectBurstBytes = 256 << 10;

  static void settle_by_call(WebKitWebView* view, const ipc::SettleCall& call) {
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    // As texts: the engine takes strings for arguments of every kind of value.
    g_variant_dict_insert_value(&args, "id", g_variant_new_string(std::to_string(call.id).c_str()));
    g_variant_dict_insert_value(&args, "ok", g_variant_new_string(call.ok ? "1" : "0"));
    g_variant_dict_insert_value(&args, "json", g_variant_new_string(call.json.c_str()));
    // The engine reads the arguments but never takes the floating reference, so each answer's
    // variant (the whole JSON text) would stay for the life of the program: it is ours
    // to drop once the call has been handed over.
    GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&args));
    webkit_web_view_call_async_javascript_function(view, ipc::kSettleCallBody.data(),
                                                   static_cast<gssize>(ipc::kSettleCallBody.size()), arguments,
                                                   nullptr, nullptr, nullptr, settle_call_done, nullptr);
    g_variant_unref(arguments);
  }

  // Main thread: runs posted functions and hands scripts to the pages, in arrival order.
  // Consecutive scripts for one page go in one evaluation.
  void drain(std::deque<Mailbox::Item>& items) {
    std::map<WebKitWebView*, std::string> batch;
    std::vector<WebKitWebView*> order;
    auto flush = [&] {
      for (auto* view : order) {
        auto& text = batch[view];
        if (!text.empty())
          webkit_web_view_evaluate_javascript(view, text.c_str(), static_cast<gssize>(text.size()), nullptr, nullptr,
                                              nullptr, nullptr, nullptr);
      }
      batch.clear();
      order.clear();
    };
    auto add = [&](WindowEntry& e, const std::string& text) {
      auto [it, inserted] = batch.try_emplace(e.view);
      if (inserted) order.push_back(e.view);
      it->second += text;
    };
    for (auto& item : items) {
      if (auto* fn = std::get_if<std::function<void()>>(&item)) {
        flush();
        try {
          (*fn)();
        } catch (const std::exception& ex) {
          log::error(kLogTarget, std::string("shell: posted work failed: ") + ex.what());
        }
        continue;
      }
      auto& script = std::get<Mailbox::Script>(item);
      if (script.call) {
        // After the scripts before it, so the page sees every answer in arrival order.
        flush();
        if (auto* e = find(script.window)) settle_by_call(e->view, *script.call);
        trim_after_burst(script.window, script.call->json.size());
        continue;
      }
      // A page not loaded yet reads the state it needs when it starts.
      if (script.window.empty()) {
        for (auto& e : windows_)
          if (!e->page_waiting) add(*e, script.text);
      } else if (auto* e = find(script.window); e && !e->page_waiting) {
        add(*e, script.text);
      }
    }
    flush();
  }

  Options options_;
  std::string content_policy_;  // sent with every page of the app
  std::vector<std::string> options_arguments_;
  manifest::ApplicationContext context_;
  Builder::Parts parts_;
  std::shared_ptr<StateRegistry> states_;
  std::shared_ptr<Mailbox> mailbox_;
  std::thread::id main_thread_;
  Runtime runtime_;
  std::vector<ExitHook> exit_hooks_;
  RunEventHandler on_run_event_;

  GtkApplication* gapp_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  guint trim_source_ = 0;        // the trim after a burst of large answers, when due
  guint settle_source_ = 0;      // the collection once the pages' start has settled, when due
  std::set<std::string> settling_windows_;
  std::set<std::string> settled_windows_;  // settled pages the next trim drops the compiled code of
  std::map<std::string, std::size_t> burst_windows_;  // what each window took in large answers since the last trim
  std::vector<std::unique_ptr<WindowEntry>> windows_;
  std::string page_key_;
  menu::About about_;
  bool remote_ = false;
  bool ran_ = false;  // g_application_run was called
  std::optional<bool> composited_;  // see pages_composited
  bool started_ = false;
  bool capture_at_start_ = false;  // the capture action arrived before the windows existed

  std::mutex channels_mutex_;
  std::map<std::pair<std::string, std::uint64_t>, std::weak_ptr<PageChannel>> channels_;
};

}  // namespace

bool send_text_action(std::string_view selector) { return GtkShell::send_text_action(selector); }

Builder::Builder() : parts_(std::make_unique<Parts>()), states_(std::make_shared<StateRegistry>()) {}
Builder::~Builder() = default;

Builder& Builder::plugin(Plugin plugin) {
  parts_->plugins.push_back(std::move(plugin));
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler handler) {
  parts_->window_event = std::move(handler);
  return *this;
}
Builder& Builder::on_menu_event(MenuEventHandler handler) {
  parts_->menu_event = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHandler handler) {
  parts_->setup = std::move(handler);
  return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
  parts_->invoke = std::move(handler);
  return *this;
}
Builder& Builder::on_open_urls(OpenUrlsHandler handler) {
  parts_->open_urls = std::move(handler);
  return *this;
}

Result<std::unique_ptr<Application>> Builder::build(Options options, manifest::ApplicationContext context) {
  std::vector<std::string> arguments = options.arguments;
  auto shell = std::make_unique<GtkShell>(std::move(options), std::move(context), std::move(*parts_), states_);
  shell->set_arguments(std::move(arguments));
  TRY_STATUS(shell->create_gtk_application());
  if (!shell->is_remote()) TRY_STATUS(shell->set_up_plugins());
  return std::unique_ptr<Application>(std::move(shell));
}

}  // namespace tavlin::shell
