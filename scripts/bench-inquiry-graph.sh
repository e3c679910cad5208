#!/usr/bin/env bash
# Inquiry graph benchmark (not a test), on a generated log of 2,000 commits of one document (a
# retreat every 50): first the log loaded from a temporary folder through the real storage and
# its graph drawn in a test DOM (TAVLIN_BENCH_COMMITS), then, when the program is built, the
# real app under Xvfb: from choosing "Overview" to the painted graph, and the next rows drawn
# when the list is scrolled to its end (BENCH_COMMITS). Each figure is printed beside its reference.
set -euo pipefail
source "$(dirname "$0")/bench-lib.sh"
npx vitest bench --run --config web/vite.config.ts web/assistant/dialogue/inquiryGraph.bench.ts
bench_need_app --optional
bench_in_app 900 inquiry-graph dot
