#include "paths.h"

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
std::optional<std::string> default_workspace_parent() { return under(under(home(), "Documents"), "Morva"); }

}  // namespace tavlin::paths
