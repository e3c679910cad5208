// tavlin-pdf-bench FILE [RUNS]: extracts FILE RUNS times in this process and prints every
// time, the best and the first one (which also binds the engine and warms its caches), so the
// extraction's own rate can be read apart from process start-up.
// tavlin-pdf-bench --print FILE: prints the result of one extraction in this process, as
// extract_pdf answers it.
#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pdf/pages.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tavlin-pdf-bench FILE [RUNS]\n");
    return 2;
  }
  if (std::string(argv[1]) == "--print") {
    if (argc < 3) return 2;
    auto result = tavlin::pdf::extract_in_process(argv[2]);
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error().c_str());
      return 1;
    }
    std::printf("%s\n", tavlin::pdf::to_json(*result).dump().c_str());
    return 0;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  double best = 0, first = 0;
  std::string each;
  std::uint32_t pages = 0;
  std::size_t blocks = 0;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    auto result = tavlin::pdf::extract_in_process(argv[1]);
    std::string json = result ? tavlin::pdf::to_json(*result).dump() : std::string();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result) {
      std::fprintf(stderr, "%s\n", result.error().c_str());
      return 1;
    }
    pages = result->page_count;
    blocks = result->blocks.size();
    if (i == 0) first = seconds;
    each += (i == 0 ? "" : ", ") + std::to_string(seconds);
    if (i == 0 || seconds < best) best = seconds;
  }
  std::printf("{\"pages\": %u, \"blocks\": %zu, \"seconds\": %.6f, \"first_seconds\": %.6f, \"each_seconds\": [%s]}\n", pages,
              blocks, best, first, each.c_str());
  return 0;
}
