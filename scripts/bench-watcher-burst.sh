#!/usr/bin/env bash
# Creates 10,000 documents (or TAVLIN_BENCH_DOCS) at once in a running workspace and prints how
# long until the document list shows all of them. Drives the storage layer and workspace session
# over node:fs with the real native documents watcher running in tavlin-cmd --watch (build first:
# make build). TAVLIN_BENCH_TIMEOUT_S (300) bounds the wait; TAVLIN_CMD names another tavlin-cmd.
set -euo pipefail
cd "$(dirname "$0")/.."
# The machine's load beside the figures: a busy machine slows what is measured.
echo "load average at start: $(cut -d" " -f1-3 /proc/loadavg)"
trap 'echo "load average at end: $(cut -d" " -f1-3 /proc/loadavg)"' EXIT
npx vitest bench --run --config web/vite.config.ts web/workspace/watcherBurst.bench.ts
