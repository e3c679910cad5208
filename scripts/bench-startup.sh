#!/usr/bin/env bash
# Start-up benchmark (not a test): time from process start to the first paint of main under
# Xvfb, and the idle resident memory of the whole app (all its processes). Runs against the
# built tree (make build first).   scripts/bench-startup.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
# The machine's load beside the figures: a busy machine slows what is measured.
echo "load average at start: $(cut -d" " -f1-3 /proc/loadavg)"
trap 'echo "load average at end: $(cut -d" " -f1-3 /proc/loadavg)"' EXIT
BUILD="${BUILD:-build}"
export TAVLIN_APP="$PWD/$BUILD/src/app/morva" TAVLIN_X11_WINDOW_TOOL="$PWD/$BUILD/src/shell/gtk/tavlin-x11-window"
[[ -x "$TAVLIN_APP" ]] || { echo "bench: $TAVLIN_APP is missing; build first (make build)"; exit 1; }
timeout 900 xvfb-run -a -s "-screen 0 1920x1080x24" \
  scripts/with-session.sh node tests/e2e/bench-startup.mjs "${1:-5}"
