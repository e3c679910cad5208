#!/usr/bin/env bash
# Editor benchmark (not a test): opens generated long documents (50,000 words, 1 MB, 5 MB) in the
# real app under Xvfb, first and reopened with the stored editor state, and types into one; prints
# the open times beside the same text laid out in a plain editable area with the editor's text
# styles (in the same view, alternating rounds) with their ratio, and the time per keystroke
# (input event to the painted frame), beside the targets (1 s, 1.5x, 16 ms). Runs against the
# built tree (make build first).
#   scripts/bench-editor.sh      BENCH_WORDS / BENCH_SIZES_MB / BENCH_KEYS / BENCH_ROUNDS change it
set -euo pipefail
source "$(dirname "$0")/bench-lib.sh"
bench_need_app
bench_in_app 1800 editor.bench-run dot "$@"
