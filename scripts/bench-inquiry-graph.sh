#!/usr/bin/env bash
# Loads a generated inquiry log of 2,000 commits (or TAVLIN_BENCH_COMMITS) of one document from
# a temporary folder and draws its graph, printing the load and draw times beside the reference.
set -euo pipefail
cd "$(dirname "$0")/.."
exec npx vitest bench --run --config web/vite.config.ts web/assistant/dialogue/inquiryGraph.bench.ts
