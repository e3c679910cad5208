// tavlin-pdf-worker FILE COUNT [MEMORY [SHARE]]: reads pages of FILE in COUNT processes (this one and copies of
// it started once the document is open) and writes them for the process that started it, as
// records (its page count or the file's error, then one per page; see pdf/pages.h), this
// process on its standard output and the copies on descriptors 4, 5, ... Which pages each
// reads it takes, one at a time, from the tickets in the memory file on descriptor 3. Started
// by the extraction, not by people. MEMORY bounds each process's data in bytes; with SHARE, a
// document of fewer than COUNT times SHARE pages is read in fewer processes, SHARE pages each
// (two processes all the same from three pages on).
#include <malloc.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lib/log.h"
#include "pdf/pages.h"

int main(int argc, char** argv) {
  const long count = argc >= 3 && argc <= 5 ? std::strtol(argv[2], nullptr, 10) : 0;
  if (count < 1 || count > static_cast<long>(tavlin::pdf::kMostRequestedWorkers)) {
    std::fprintf(stderr, "usage: tavlin-pdf-worker FILE COUNT (COUNT 1 to %u, the page tickets on descriptor 3)\n",
                 tavlin::pdf::kMostRequestedWorkers);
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
  // The memory one import may use: a page tree of millions of pages or a stream that inflates
  // to gigabytes ends this worker, not the machine's memory.
  const unsigned long long bytes = argc >= 4 ? std::strtoull(argv[3], nullptr, 10) : tavlin::pdf::kMostWorkerMemoryBytes;
  const rlimit memory{static_cast<rlim_t>(bytes), static_cast<rlim_t>(bytes)};
  ::setrlimit(RLIMIT_DATA, &memory);
  // A worker lives for one document: the memory a page frees is kept for the next page rather
  // than handed back to the system and faulted in again.
  ::mallopt(M_MMAP_THRESHOLD, 256 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
  ::mallopt(M_TOP_PAD, 64 << 20);
  // Below the program that started it, before it forks the other workers, which inherit it.
  tavlin::pdf::lower_to_worker_priority(0);
  std::vector<std::unique_ptr<tavlin::log::Sink>> sinks;
  sinks.push_back(tavlin::log::make_stream_sink(stderr));
  tavlin::log::install(std::move(sinks));
  const int status = tavlin::pdf::run_worker(argv[1], static_cast<unsigned>(count), *static_cast<PageTickets*>(shared),
                                             argc == 5 ? static_cast<int>(std::strtol(argv[4], nullptr, 10)) : 0);
  // Its pages are written: the engine, its fonts and the heap are left to the system as a whole
  // rather than taken apart piece by piece, which takes as long as reading a short page.
  std::fflush(nullptr);
  std::_Exit(status);
}
