#!/usr/bin/env bash
# PDF reader benchmark (not a test): in the real app under Xvfb, the time from opening an
# imported 200-page PDF source to its first drawn page, the frame rate while scrolling through it
# and how many pages hold canvas pixels meanwhile. Build first (make build).
#   scripts/bench-reader.sh          (PAGES, OPENS, FRESH_OPENS, REST_SECONDS, SCROLL_SECONDS and TAVLIN_BENCH_PDF may be set)
set -euo pipefail
cd "$(dirname "$0")/.."
# The machine's load beside the figures: a busy machine slows what is measured.
echo "load average at start: $(cut -d" " -f1-3 /proc/loadavg)"
trap 'echo "load average at end: $(cut -d" " -f1-3 /proc/loadavg)"' EXIT
TAVLIN_BENCH_READER=1 scripts/e2e.sh reader-bench
