// The body both tavlin-cmd programs share: reads the command line, runs the one command in a
// window-less app over the given table and prints what it said.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "lib/dispatch.h"
#include "lib/result.h"
#include "lib/state.h"

namespace tavlin::cmd {

// The command named on the command line (after an optional --watch SECONDS); nullopt when the
// line is malformed.
std::optional<std::string> command_name(int argc, char** argv);

// Registers the managed states the table's commands look up, before the command runs.
using StateSetup = std::function<Status(StateRegistry&)>;

// Runs the command of the command line and returns the exit status: 0 when it answered with a
// value, 1 with an error, 2 for a malformed line, 101 when `setup` failed.
int run(int argc, char** argv, const CommandTable& table, const StateSetup& setup);

}  // namespace tavlin::cmd
