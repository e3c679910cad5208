#!/usr/bin/env bash
# Round trip of CommonMark's own examples (the commonmark-spec package) through
# the editor's Markdown conversion with an edit beside each: prints "kept K of N" beside the
# target of 99 in 100, and the examples not kept.
set -euo pipefail
cd "$(dirname "$0")/.."
# The machine's load beside the figures: a busy machine slows what is measured.
echo "load average at start: $(cut -d" " -f1-3 /proc/loadavg)"
trap 'echo "load average at end: $(cut -d" " -f1-3 /proc/loadavg)"' EXIT
npx vitest bench --run --config web/vite.config.ts web/editor/commonmark.bench.ts
