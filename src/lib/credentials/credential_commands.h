// The credential commands (get, has, set and delete for each slot) and get_sync_server_url.
#pragma once

#include <functional>

#include "lib/dispatch.h"
#include "lib/result.h"

namespace tavlin::credentials {

// Recomputes the backend mode after the Anthropic key or the access code changed.
using ModeRecompute = std::function<void()>;
// Resolves the model gateway's managed state for a command (the state-not-managed error when
// it is missing) and returns the recomputation to run once a write or delete succeeded.
// Called before the command reads its value, on the command's thread.
using ResolveModeState = std::function<Result<ModeRecompute>(CommandContext&)>;

void register_credential_commands(CommandTable& table, ResolveModeState resolve_mode_state);

}  // namespace tavlin::credentials
