/*
 * Builds the permission tables on first use and hands out one shared, constant copy. Two helpers
 * do the filling: one appends an entry for each pair of command and window, the other also ties
 * its entries to a numbered path scope and stores that scope. Both append to the list under a
 * command's key, so the two windows can hold grants for the same command with different scopes. A
 * reader finds a file-system grant by its key first and then follows the scope id to the paths.
 */
#include "manifest/permissions.h"

#include <initializer_list>

namespace tavlin::manifest {
namespace {

// These repeat the labels that the window configuration uses. The strings are not shared, so
// renaming a window means changing both places, or its grants name a window that no longer exists.
constexpr const char* kMain = "main";
constexpr const char* kCapture = "capture";

// Home-folder patterns: "$HOME/**" never reaches into dot-folders, so the workspace metadata
// folder `.tavlin` is named on its own.
constexpr const char* kHomeAll = "$HOME/**";
constexpr const char* kTavlinContents = "$HOME/**/.tavlin/**";
constexpr const char* kTavlinFolder = "$HOME/**/.tavlin";
// Narrower than the other patterns: it names one file in the metadata folder, for a window that
// has to test for a workspace without a grant on the rest of that folder.
constexpr const char* kWorkspaceSettings = "$HOME/**/.tavlin/settings.json";
// The program's own data folder (device identity) and cache folder (downloaded PDFs) lie in
// dot-folders of the home on Linux; `main` reaches them by name, and no other dot-folder.
constexpr const char* kAppData = "$APPDATA";
constexpr const char* kAppDataContents = "$APPDATA/**";
constexpr const char* kAppCache = "$APPCACHE";
constexpr const char* kAppCacheContents = "$APPCACHE/**";

// Leaves the scope unset, which marks an entry as having no path scope of its own; grant_fs fills
// it in afterwards.
GrantEntry entry_for(const char* window) {
  GrantEntry entry;
  entry.window = window;
  return entry;
}

// Pairs every command with every window: two commands and two windows add four entries under two
// keys. Indexing the map creates a missing list, and repeated grants are appended, not merged.
void grant(PermissionSets& sets, const std::string& service, std::initializer_list<const char*> commands,
           std::initializer_list<const char*> windows) {
  for (const char* command : commands)
    for (const char* window : windows) sets.allowed[command_key(service, command)].push_back(entry_for(window));
}

// Serves one window per call, because the two windows have different path lists even for the same
// command.
void grant_fs(PermissionSets& sets, std::initializer_list<const char*> commands, const char* window, int scope_id,
              std::vector<std::string> allow) {
  for (const char* command : commands) {
    GrantEntry entry = entry_for(window);
    entry.scope = scope_id;
    sets.allowed[command_key("fs", command)].push_back(entry);
  }
  // Assignment replaces what the id held before. Reusing an id would therefore change the paths of
  // the earlier grants carrying it as well, so each call needs a fresh number.
  sets.scopes[scope_id] = Scope{std::move(allow), {}};
}

PermissionSets build() {
  PermissionSets sets;
  // The arrays behind these lists live as long as the two variables, so they can be passed to
  // every call below.
  const auto both = {kMain, kCapture};
  const auto main_only = {kMain};

  grant(sets, "app",
        {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
         "version", "shell_version"},
        both);
  grant(sets, "event", {"emit", "emit_to", "listen", "unlisten"}, both);
  grant(sets, "image", {"from_bytes", "from_path", "new", "rgba", "size"}, both);
  grant(sets, "menu",
        {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
         "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp",
         "set_as_window_menu", "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text",
         "text"},
        both);
  grant(sets, "path",
        {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}, both);
  grant(sets, "resources", {"close"}, both);
  grant(sets, "tray",
        {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template",
         "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
        both);
  grant(sets, "webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}, both);
  grant(sets, "window",
        {"activity_name", "available_monitors", "current_monitor", "cursor_position", "get_all_windows",
         "inner_position", "inner_size", "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
         "is_enabled", "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
         "is_minimized", "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
         "primary_monitor", "scale_factor", "scene_identifier", "start_dragging", "theme", "title"},
        both);
  // The key "plugin:window|hide" gets an entry for capture alone; main has none.
  grant(sets, "window", {"hide"}, {kCapture});
  grant(sets, "log", {"log"}, both);

  grant(sets, "clipboard-manager", {"read_text", "write_text"}, main_only);
  grant(sets, "deep-link", {"get_current"}, main_only);
  grant(sets, "dialog", {"message", "open", "save"}, main_only);
  grant(sets, "opener", {"open_url", "reveal_item_in_dir"}, main_only);
  grant(sets, "process", {"restart"}, main_only);
  grant(sets, "updater", {"check", "download", "download_and_install", "install"}, main_only);
  grant(sets, "window-state", {"filename", "restore_state", "save_window_state"}, main_only);
  // Two keys carry a second, identical grant for `main`; it changes nothing.
  grant(sets, "dialog", {"message"}, main_only);
  // After this the key lists three entries, in the order main, capture, main. Code that counts
  // entries must not take that for three windows.
  grant(sets, "window", {"internal_toggle_maximize"}, main_only);

  // File system: every grant carries its own scope.
  grant_fs(sets, {"write_text_file", "write_atomic"}, kCapture, 1, {kHomeAll});
  grant_fs(sets, {"mkdir"}, kCapture, 2, {kHomeAll});
  grant_fs(sets, {"rename"}, kCapture, 3, {kHomeAll});
  grant_fs(sets, {"read_file"}, kMain, 4, {kHomeAll, kTavlinContents, kAppDataContents, kAppCacheContents});
  grant_fs(sets, {"read_text_file", "read_text_files"}, kMain, 5, {kHomeAll, kTavlinContents, kAppDataContents, kAppCacheContents});
  grant_fs(sets, {"open", "write", "write_file", "copy_file"}, kMain, 6, {kHomeAll, kTavlinContents, kAppDataContents, kAppCacheContents});
  grant_fs(sets, {"write_text_file", "write_atomic"}, kMain, 7, {kHomeAll, kTavlinContents, kAppDataContents, kAppCacheContents});
  // Lists the metadata, data and cache folders themselves besides their contents, since this
  // command takes a folder as its argument.
  grant_fs(sets, {"read_dir"}, kMain, 8, {kHomeAll, kTavlinFolder, kTavlinContents, kAppData, kAppDataContents, kAppCache, kAppCacheContents});
  grant_fs(sets, {"mkdir"}, kMain, 9, {kHomeAll, kTavlinFolder, kTavlinContents, kAppData, kAppDataContents, kAppCache, kAppCacheContents});
  grant_fs(sets, {"exists"}, kMain, 10, {kHomeAll, kTavlinFolder, kTavlinContents, kAppData, kAppDataContents, kAppCache, kAppCacheContents});
  grant_fs(sets, {"stat"}, kMain, 11, {kHomeAll, kTavlinFolder, kTavlinContents, kAppData, kAppDataContents, kAppCache, kAppCacheContents});
  // The data and cache folders are listed by contents alone, so their roots are absent here,
  // whereas the mkdir grant names them.
  grant_fs(sets, {"remove"}, kMain, 12, {kHomeAll, kTavlinFolder, kTavlinContents, kAppDataContents, kAppCacheContents});
  grant_fs(sets, {"rename"}, kMain, 13, {kHomeAll, kTavlinContents, kAppDataContents, kAppCacheContents});
  grant_fs(sets, {"real_path"}, kMain, 14, {kHomeAll, kTavlinFolder, kTavlinContents, kAppData, kAppDataContents, kAppCache, kAppCacheContents});
  // Capture tests that the remembered workspace is still there before it writes into it.
  grant_fs(sets, {"exists"}, kCapture, 15, {kWorkspaceSettings});

  // Filed under the service name instead of a numbered id, so no grant entry points to it; whoever
  // checks an opener address has to look it up by "opener".
  sets.global_scopes["opener"] = Scope{{"mailto:*", "tel:*", "http://*", "https://*"}, {}};
  return sets;
}

}  // namespace

// Gives "plugin:fs|mkdir" for "fs" and "mkdir". Nothing is escaped, so a "|" inside either part
// would make the key ambiguous.
std::string command_key(const std::string& service, const std::string& command) {
  return "plugin:" + service + "|" + command;
}

// The function-local static is initialised once, even when several threads make the first call
// together, and later calls return the same object.
const PermissionSets& permission_sets() {
  static const PermissionSets sets = build();
  return sets;
}

}  // namespace tavlin::manifest
