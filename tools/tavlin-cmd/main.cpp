// tavlin-cmd: runs one command of the program's command table without windows.
//   tavlin-cmd [--watch SECONDS] <command> ['<json args>']
// Prints channel messages and emitted events as JSON lines, then the JSON result; an error is
// printed as its text with exit status 1. --watch keeps printing events for that long after
// the answer (for watchers and other event sources).
//
// The PDF commands run in this program, which links the PDF module alone; every other command
// is handed to tavlin-cmd-full beside it (the whole table, with the managed states of start-up).
// Loading the HTTP, keyring and XML libraries that the whole table needs takes several times
// longer than reading a short PDF, and a PDF command needs none of them.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/fs.h"
#include "pdf/pdf.h"
#include "run.h"

namespace {

constexpr const char* kFullProgram = "tavlin-cmd-full";

}  // namespace

int main(int argc, char** argv) {
  static const tavlin::CommandTable pdf_table = [] {
    tavlin::CommandTable t;
    tavlin::pdf::register_commands(t);
    return t;
  }();
  auto name = tavlin::cmd::command_name(argc, argv);
  if (!name || pdf_table.find(*name)) return tavlin::cmd::run(argc, argv, pdf_table, {});
  const std::string folder = tavlin::fs::own_folder();
  const std::string full = (folder.empty() ? std::string(".") : folder) + "/" + kFullProgram;
  ::execv(full.c_str(), argv);
  std::fprintf(stderr, "tavlin-cmd: cannot run %s: %s\n", full.c_str(), std::strerror(errno));
  return 127;
}
