#!/usr/bin/env bash
# Large-workspace benchmark (not a test): the real app under Xvfb opening workspaces of 1,000,
# 10,000 and 50,000 generated documents, in interleaved rounds; prints the medians of the time
# to the document list showing the newest document, the CPU used until then, the PSS at rest,
# and the keystroke time while documents written from outside reach the list and while the
# whole list is read again, beside the targets, with the load average. Runs against the built tree (make build first).
#   scripts/bench-large-workspace.sh     BENCH_SIZES, BENCH_RUNS, BENCH_REST_MS, BENCH_KEYS change it
set -euo pipefail
source "$(dirname "$0")/bench-lib.sh"
bench_need_app
bench_in_app 3600 large-workspace.bench-run dot "$@"
