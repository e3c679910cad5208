// The program's folders on Linux (XDG base directories), one owner for every module.
// Each returns none when neither the XDG variable nor HOME gives a folder.
#pragma once

#include <optional>
#include <string>

namespace tavlin::paths {

inline constexpr const char* kIdentifier = "com.prask.tavlin";

// The user's application-support folder ($XDG_DATA_HOME, else $HOME/.local/share).
std::optional<std::string> user_data_home();
// <user_data_home>/tavlin: bridge.json, backend-mode.json.
std::optional<std::string> tavlin_support_dir();
// <user_data_home>/com.prask.tavlin: skills, device.json, website data.
std::optional<std::string> app_data_dir();
// $XDG_CACHE_HOME/com.prask.tavlin (else $HOME/.cache/...): the connectors' PDF cache.
std::optional<std::string> app_cache_dir();
// $XDG_CONFIG_HOME/com.prask.tavlin (else $HOME/.config/...): window state.
std::optional<std::string> app_config_dir();
// $XDG_STATE_HOME/com.prask.tavlin/logs (else $HOME/.local/state/...): Morva.log.
std::optional<std::string> log_dir();
// The user's Documents folder as the desktop names it ($XDG_CONFIG_HOME/user-dirs.dirs), else
// $HOME/Documents.
std::optional<std::string> documents_dir();
// <documents_dir>/Morva: the default place for new workspaces.
std::optional<std::string> default_workspace_parent();
// $HOME, when set and not empty.
std::optional<std::string> home();

// Joins two path parts with one slash.
std::string join(const std::string& a, const std::string& b);

}  // namespace tavlin::paths
