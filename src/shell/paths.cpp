#include "paths.h"

#include <glib.h>

#include <cstdlib>

namespace tavlin::paths {
namespace {
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}
// An XDG variable counts only when absolute; otherwise HOME plus the default.
std::optional<std::string> xdg(const char* var, const char* fallback_under_home) {
  if (auto v = env(var); v && (*v)[0] == '/') return v;
  if (auto h = home()) return join(*h, fallback_under_home);
  return std::nullopt;
}
std::optional<std::string> under(std::optional<std::string> base, const char* leaf) {
  if (!base) return std::nullopt;
  return join(*base, leaf);
}
}  // namespace

std::string join(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  if (a.back() == '/') return a + b;
  return a + "/" + b;
}

std::optional<std::string> home() { return env("HOME"); }
std::optional<std::string> user_data_home() { return xdg("XDG_DATA_HOME", ".local/share"); }
std::optional<std::string> tavlin_support_dir() { return under(user_data_home(), "tavlin"); }
std::optional<std::string> app_data_dir() { return under(user_data_home(), kIdentifier); }
std::optional<std::string> app_cache_dir() { return under(xdg("XDG_CACHE_HOME", ".cache"), kIdentifier); }
std::optional<std::string> app_config_dir() { return under(xdg("XDG_CONFIG_HOME", ".config"), kIdentifier); }
std::optional<std::string> log_dir() {
  auto s = under(xdg("XDG_STATE_HOME", ".local/state"), kIdentifier);
  return under(s, "logs");
}
std::optional<std::string> documents_dir() {
  auto h = home();
  // The desktop's own name for the folder (user-dirs.dirs, often localised). A Documents folder
  // set to the home folder itself means the user has none, as the desktop's tools read it.
  g_reload_user_special_dirs_cache();
  if (const char* named = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); named && named[0] == '/') {
    std::string dir(named);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (!h || dir != *h) return dir;
  }
  return under(h, "Documents");
}
std::optional<std::string> default_workspace_parent() { return under(documents_dir(), "Morva"); }

}  // namespace tavlin::paths
