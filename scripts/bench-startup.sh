#!/usr/bin/env bash
# Start-up benchmark (not a test): time from process start to the first paint of main under
# Xvfb, the CPU time of the first 30 s and the idle memory of the whole app (all its processes),
# side by side with a bare window of the same engine showing a static page, in interleaved
# rounds. Runs against the built tree (make build first).   scripts/bench-startup.sh [runs]
set -euo pipefail
source "$(dirname "$0")/bench-lib.sh"
bench_need_app
export TAVLIN_BARE_WINDOW="$PWD/$BUILD/src/shell/gtk/tavlin-bare-window"
[[ -x "$TAVLIN_BARE_WINDOW" ]] || { echo "bench: $TAVLIN_BARE_WINDOW is missing; build first (make build)"; exit 1; }
timeout 1800 xvfb-run -a -s "-screen 0 1920x1080x24" \
  scripts/with-session.sh node tests/e2e/bench-startup.mjs "${1:-5}"
