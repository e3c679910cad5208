#!/usr/bin/env bash
# Builds the workspace search index for a generated workspace of 5,000 documents (or
# TAVLIN_BENCH_DOCS) on a temporary folder and prints the time each build takes.
set -euo pipefail
cd "$(dirname "$0")/.."
exec npx vitest bench --run --config web/vite.config.ts web/workspace/searchIndex.bench.ts
