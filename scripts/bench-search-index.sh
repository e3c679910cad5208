#!/usr/bin/env bash
# Builds the workspace search index for a generated workspace of 5,000 documents (or
# TAVLIN_BENCH_DOCS) on a temporary folder and prints the time each build takes.
set -euo pipefail
cd "$(dirname "$0")/.."
# The machine's load beside the figures: a busy machine slows what is measured.
echo "load average at start: $(cut -d" " -f1-3 /proc/loadavg)"
trap 'echo "load average at end: $(cut -d" " -f1-3 /proc/loadavg)"' EXIT
npx vitest bench --run --config web/vite.config.ts web/workspace/searchIndex.bench.ts
