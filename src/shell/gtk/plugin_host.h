// Where the shell's plug-in services attach to the IPC. Every page call named
// "plugin:<service>|<command>" goes to the registered host; without one (or when the host
// does not know the command) the call fails with "Command plugin:<service>|<command> not found",
// except the event service's emit, which the shell answers itself.
#pragma once

#include <memory>

#include "shell/plugin_api.h"

namespace tavlin::shell {

// Main thread, before the application runs. Replaces an earlier host.
void set_plugin_host(std::unique_ptr<PluginHost> host);
PluginHost* plugin_host();

}  // namespace tavlin::shell
