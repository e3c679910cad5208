// tavlin-pdf-worker FILE INDEX COUNT: reads pages INDEX, INDEX + COUNT, ... of FILE and writes
// them to standard output for the process that started it (one JSON line each, after a first
// line with the page count or the file's error). Started by the extraction, not by people.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "lib/log.h"
#include "pdf/pages.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: tavlin-pdf-worker FILE INDEX COUNT\n");
    return 2;
  }
  const long index = std::strtol(argv[2], nullptr, 10);
  const long count = std::strtol(argv[3], nullptr, 10);
  if (count < 1 || index < 0 || index >= count) {
    std::fprintf(stderr, "tavlin-pdf-worker: INDEX must be below COUNT\n");
    return 2;
  }
  std::vector<std::unique_ptr<tavlin::log::Sink>> sinks;
  sinks.push_back(tavlin::log::make_stream_sink(stderr));
  tavlin::log::install(std::move(sinks));
  return tavlin::pdf::run_worker(argv[1], static_cast<unsigned>(index), static_cast<unsigned>(count));
}
