#!/usr/bin/env bash
# Start-up benchmark (not a test): time from process start to the first paint of main under
# Xvfb, and the idle resident memory of the whole app (all its processes). Runs against the
# built tree (make build first).   scripts/bench-startup.sh [runs]
set -euo pipefail
source "$(dirname "$0")/bench-lib.sh"
bench_need_app
timeout 900 xvfb-run -a -s "-screen 0 1920x1080x24" \
  scripts/with-session.sh node tests/e2e/bench-startup.mjs "${1:-5}"
