// The boundary between the window shell's IPC and its plug-in services. The IPC layer hands
// every call named "plugin:<service>|<command>" to the PluginHost; the host checks the calling
// window's permission set before running the service's command.
#pragma once

#include <memory>
#include <string>

#include "lib/app.h"
#include "lib/dispatch.h"
#include "lib/json.h"

namespace tavlin::shell {

struct PluginCall {
  std::string service;  // e.g. "fs"
  std::string command;  // e.g. "read_text_file"
  Json args = Json::object();
  std::string window;   // calling window's label
  std::string origin;   // the calling page's origin, e.g. "tavlin-app://localhost"
  std::shared_ptr<Reply> reply;
};

class PluginHost {
 public:
  virtual ~PluginHost() = default;
  // Main thread. Takes the call and answers it through call.reply (a refusal by the permission
  // set answers "Command plugin:<service>|<command> not allowed by ACL"). Returns false only
  // for a service or command that does not exist (the shell then answers not-found).
  virtual bool handle(App& app, PluginCall call) = 0;
};

}  // namespace tavlin::shell
