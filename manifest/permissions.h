// The per-window permission sets of the window shell, in resolved form: which shell-service
// commands ("plugin:<service>|<command>") each window's pages may call, the file-system path
// scopes of those grants, and the opener's address scope. Built into the program; nothing is
// read at run time and nothing changes while it runs.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavlin::manifest {

// One grant of a command key. Every grant here names exactly one window label and no web
// view, and applies to the program's own pages only.
struct GrantEntry {
  std::string window;
  std::vector<std::string> webviews;
  bool local_origin = true;
  std::optional<int> scope;  // file-system grants: the id in `scopes`
};

// Scope values are glob texts: file paths (with "$HOME" for the home folder, "$APPDATA" and
// "$APPCACHE" for the program's own data and cache folders) or addresses.
struct Scope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionSets {
  std::map<std::string, std::vector<GrantEntry>> allowed;  // by command key
  std::map<std::string, std::vector<GrantEntry>> denied;   // empty
  std::map<int, Scope> scopes;                             // file-system scopes by id
  std::map<std::string, Scope> global_scopes;              // by service name ("opener")
};

// The program's permission sets (built once).
const PermissionSets& permission_sets();

// "plugin:" + service + "|" + command.
std::string command_key(const std::string& service, const std::string& command);

}  // namespace tavlin::manifest
