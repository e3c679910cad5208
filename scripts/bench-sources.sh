#!/usr/bin/env bash
# Source import benchmarks (not tests): the import of a generated 200-page PDF in the real app
# under Xvfb (time from starting the import to the source listed with its text, the share spent
# in extraction, the longest page stall), then the import of a 2,000-item Zotero library from a
# fake of the native Zotero commands through the real storage. Build first (make build).
#   scripts/bench-sources.sh          (PAGES, TAVLIN_BENCH_PDF and TAVLIN_BENCH_ZOTERO_ITEMS may be set)
set -euo pipefail
cd "$(dirname "$0")/.."
# The machine's load beside the figures: a busy machine slows what is measured.
echo "load average at start: $(cut -d" " -f1-3 /proc/loadavg)"
trap 'echo "load average at end: $(cut -d" " -f1-3 /proc/loadavg)"' EXIT
TAVLIN_BENCH_SOURCES=1 scripts/e2e.sh sources-bench
npx vitest bench --run --config web/vite.config.ts web/sources/zoteroImport.bench.ts
