#include "command_table.h"

// Each module adds its commands through its own register function, listed here in the
// order of the command table's sections.

namespace tavlin {

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    return t;
  }();
  return table;
}

void register_startup_states(StateRegistry& states) { (void)states; }

}  // namespace tavlin
