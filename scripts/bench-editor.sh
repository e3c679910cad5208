#!/usr/bin/env bash
# Editor benchmark (not a test): opens a generated 50,000-word document in the real app under
# Xvfb and types into it; prints the open time and the time per keystroke (input event to the
# painted frame) beside the targets (1 s, 16 ms). Runs against the built tree (make build first).
#   scripts/bench-editor.sh            BENCH_WORDS / BENCH_KEYS change the sizes
set -euo pipefail
source "$(dirname "$0")/bench-lib.sh"
bench_need_app
bench_in_app 900 editor.bench-run dot "$@"
