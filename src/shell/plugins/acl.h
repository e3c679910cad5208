// The runtime permission authority: checks every page call of a shell service by command key,
// calling window and page origin against the resolved permission sets, and the file-system
// paths and opener addresses against their scopes. Paths are made absolute and canonical
// (links resolved) before they are matched, so a link cannot lead out of a scope.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "manifest/permissions.h"

namespace tavlin::shell::plugins {

// The origin of the program's own pages.
inline constexpr std::string_view kLocalOrigin = "tavlin-app://localhost";

// "Command plugin:<service>|<command> not allowed by ACL".
std::string refusal_text(std::string_view key);

// How the last component of a path is treated when it is a symbolic link.
enum class LastLink {
  Follow,  // the operation acts on what the link points to (read, write, list, stat)
  Keep,    // the operation acts on the link itself (remove, rename)
};

// The absolute, canonical form of `path`: relative paths are taken from the working folder,
// every symbolic link is resolved, and for a path that does not exist yet the nearest existing
// parent is resolved and the rest is appended. Fails on a link loop or an unreadable parent.
Result<std::string> canonical_path(std::string_view path, LastLink last = LastLink::Follow);

// Matches a canonical path against a glob of "/"-separated components: `*` and `?` within one
// component, `**` as a whole component for any number of components (at least one when it
// ends the pattern). A component that begins with "." is matched only by a pattern component
// that begins with a literal "." (so "**" and "*" never reach into dot-folders). A pattern
// that begins with one of the folder variables takes that folder literally in its place; a
// variable without a folder matches nothing.
struct PatternFolder {
  std::string_view variable;  // "$HOME", "$APPDATA", "$APPCACHE"
  std::optional<std::string> path;
};
bool match_path_glob(std::string_view pattern, std::string_view path, const std::vector<PatternFolder>& folders);
// The same with "$HOME" alone.
bool match_path_glob(std::string_view pattern, std::string_view path, std::string_view home);

// Matches a text (an address) against a glob whose `*` matches any run of characters.
bool match_text_glob(std::string_view pattern, std::string_view text);

class Authority {
 public:
  using HomeFn = std::function<std::optional<std::string>()>;
  // The program's own data and cache folders ("$APPDATA", "$APPCACHE" in patterns).
  struct AppFolders {
    std::optional<std::string> data;
    std::optional<std::string> cache;
  };
  using AppFoldersFn = std::function<AppFolders()>;

  // `home` gives the home folder, by default paths::home(); `app_folders` the program's own
  // folders, by default paths::app_data_dir() and paths::app_cache_dir().
  explicit Authority(const manifest::PermissionSets& sets, HomeFn home = {}, AppFoldersFn app_folders = {});

  // The grants of one call that passed the check.
  struct Grant {
    std::string key;
    std::vector<const manifest::Scope*> scopes;  // file-system scopes of the applying entries
  };

  // The applying grants, or the refusal text.
  Result<Grant> check(std::string_view service, std::string_view command, std::string_view window,
                      std::string_view origin) const;

  // The canonical path when it matches an allow pattern of the grant's scopes and no deny
  // pattern; otherwise the file-system service's refusal "forbidden path: <path>".
  Result<std::string> allow_path(const Grant& grant, std::string_view path, LastLink last = LastLink::Follow) const;

  // True when the service's global scope allows the address (services without one allow none).
  bool allow_url(std::string_view service, std::string_view url) const;

 private:
  const manifest::PermissionSets& sets_;
  HomeFn home_;
  AppFoldersFn app_folders_;
};

}  // namespace tavlin::shell::plugins
