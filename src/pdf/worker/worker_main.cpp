// tavlin-pdf-worker FILE: reads pages of FILE and writes them to standard output for the
// process that started it (one JSON line each, after a first line with the page count or the
// file's error). Which pages it reads it takes, one at a time, from the tickets it shares with
// the other workers of the same file, in the memory file on descriptor 3. Started by the
// extraction, not by people.
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "lib/log.h"
#include "pdf/pages.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tavlin-pdf-worker FILE (with the page tickets on descriptor 3)\n");
    return 2;
  }
  using tavlin::pdf::PageTickets;
  struct stat st{};
  void* shared = MAP_FAILED;
  if (::fstat(tavlin::pdf::kTicketsFd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(PageTickets)))
    shared = ::mmap(nullptr, sizeof(PageTickets), PROT_READ | PROT_WRITE, MAP_SHARED, tavlin::pdf::kTicketsFd, 0);
  if (shared == MAP_FAILED) {
    std::fprintf(stderr, "tavlin-pdf-worker: no page tickets on descriptor 3\n");
    return 2;
  }
  std::vector<std::unique_ptr<tavlin::log::Sink>> sinks;
  sinks.push_back(tavlin::log::make_stream_sink(stderr));
  tavlin::log::install(std::move(sinks));
  return tavlin::pdf::run_worker(argv[1], *static_cast<PageTickets*>(shared));
}
