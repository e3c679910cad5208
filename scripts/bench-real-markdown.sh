#!/usr/bin/env bash
# Real Markdown through the editor (not a test): every unique Markdown file of at most 200 KB
# under node_modules, opened as a document and saved without an edit and with one word appended
# to its first, middle and last plain paragraph: prints "kept K of N" for each beside the target
# of 99 in 100, and every file not kept with the kind of change.
set -euo pipefail
cd "$(dirname "$0")/.."
# The machine's load beside the figures: a busy machine slows what is measured.
echo "load average at start: $(cut -d" " -f1-3 /proc/loadavg)"
trap 'echo "load average at end: $(cut -d" " -f1-3 /proc/loadavg)"' EXIT
npx vitest bench --run --config web/vite.config.ts web/editor/realMarkdown.bench.ts
