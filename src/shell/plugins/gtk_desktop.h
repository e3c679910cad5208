// The GTK side of the plug-in services: the Desktop over GTK and GIO, the keybinder registry
// of global shortcuts, and the native URL opener with the opener's address rule. Main thread.
#pragma once

#include <memory>

#include "shell/plugin_api.h"
#include "shell/plugins/desktop.h"
#include "shell/plugins/global_shortcut.h"

namespace tavlin::shell::plugins {

std::shared_ptr<Desktop> make_gtk_desktop();
// Keybinder grabs keys through X11 only; without an X11 display registrations fail.
std::shared_ptr<shortcuts::Registry> make_keybinder_registry();

// Installs the keybinder registry and the native URL opener (only mailto:, tel:, http: and
// https: addresses), and returns the services host over the GTK desktop, attached to `app`,
// for the shell's IPC, with `sync_body` as its source of sync bodies and `register_self_write`
// for their writes. Call once while the application is built, on the main thread.
std::unique_ptr<PluginHost> install_gtk_plugins(App& app, SyncBodyFetch sync_body = {},
                                                SelfWriteRegistration register_self_write = {});

}  // namespace tavlin::shell::plugins
