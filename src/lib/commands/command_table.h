// The program's command table and the managed states that exist from the first moment.
// Shared by the GTK app and tavlin-cmd, so both answer the same commands the same way.
#pragma once

#include "lib/dispatch.h"
#include "lib/result.h"
#include "lib/state.h"

namespace tavlin {

// Built once, on first use; lives until the process ends.
const CommandTable& command_table();

// Registers the managed states start-up registers before the application is built, in order.
// Fails when one of them cannot be built (their HTTP clients).
Status register_startup_states(StateRegistry& states);

// Registers the states the set-up step registers that need no window (AuthState). A state
// already registered is kept.
void register_setup_states(StateRegistry& states);

}  // namespace tavlin
