// tavlin-cmd-full: tavlin-cmd over the whole command table, with the managed states start-up
// registers (tavlin-cmd hands it every command that is not a PDF command; see main.cpp).
#include "lib/commands/command_table.h"
#include "run.h"

int main(int argc, char** argv) {
  return tavlin::cmd::run(argc, argv, tavlin::command_table(), [](tavlin::StateRegistry& states) -> tavlin::Status {
    TRY_STATUS(tavlin::register_startup_states(states));
    // The states the set-up step adds that work without windows (sign-in).
    tavlin::register_setup_states(states);
    return {};
  });
}
