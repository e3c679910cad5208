/*
 * Sorts the arguments into switches, unknown options and plain arguments, leaving it to the caller
 * to print or exit.
 */
#include "lib/startup/startup.h"

namespace tavlin::startup {

// Only a leading "--" marks an unknown option: "--foo" goes to unknown, but "-x" to the plain
// arguments.
CommandLine parse_command_line(int argc, char** argv) {
  CommandLine out;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i] ? argv[i] : "";
    if (arg == "--automation")
      out.options.automation = true;
    else if (arg == "--single-instance")
      out.options.single_instance = true;
    else if (arg == "--capture")
      out.options.capture = true;
    else if (arg == "--help" || arg == "-h")
      out.help = true;
    else if (arg == "--version")
      out.version = true;
    else if (arg.rfind("--", 0) == 0)
      out.unknown.push_back(arg);
    else
      out.options.arguments.push_back(arg);
  }
  return out;
}

}  // namespace tavlin::startup
