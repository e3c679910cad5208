#include "command_table.h"

#include "auth/auth.h"
#include "bridge/bridge.h"
#include "connectors/connectors.h"
#include "lib/capture/capture.h"
#include "lib/close_guard.h"
#include "lib/credentials/credential_commands.h"
#include "lib/watcher/watcher.h"
#include "llm/llm.h"
#include "recent_writes/recent_writes.h"
#include "pdf/pdf.h"
#include "skills/skills.h"

// Each module adds its commands through its own register function, called here in the order
// of the command table's sections. Keep one line per module under its heading.

namespace tavlin {

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    // Credential commands and the hosted-service address.
    credentials::register_credential_commands(t, llm::backend_mode_recompute_for);

    // Workspace watcher and self-writes.
    watcher::register_commands(t);
    recent_writes::register_commands(t);
    recent_writes::attach_to_watcher();

    // Capture window and shortcut.
    capture::register_commands(t);

    // The main window's close guard.
    close_guard::register_commands(t);

    // Catalogues, Zotero, PDF cache.
    connectors::register_connector_commands(t);

    // PDF extraction.
    pdf::register_commands(t);

    // Model gateway.
    llm::register_llm_commands(t);

    // Writing assistant.
    skills::register_commands(t);

    // Account and sign-in.
    auth::register_auth_commands(t);

    // Agent bridge.
    bridge::register_commands(t);

    return t;
  }();
  return table;
}

Status register_startup_states(StateRegistry& states) {
  // In this order: LlmStreamRegistry, then ConnectorState.
  auto registry = llm::LlmStreamRegistry::create();
  if (!registry) return Err("the model gateway's HTTP clients cannot be built: " + registry.error());
  states.manage(std::move(*registry));
  auto connectors = connectors::ConnectorState::create();
  if (!connectors) return Err("the connectors' HTTP clients cannot be built: " + connectors.error());
  states.manage(std::move(*connectors));
  return {};
}

void register_setup_states(StateRegistry& states) { states.manage(std::make_shared<auth::AuthState>()); }

}  // namespace tavlin
