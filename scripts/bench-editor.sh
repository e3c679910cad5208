#!/usr/bin/env bash
# Editor benchmark (not a test): opens a generated 50,000-word document in the real app under
# Xvfb and types into it; prints the open time and the time per keystroke (input event to the
# painted frame) beside the targets (1 s, 16 ms). Runs against the built tree (make build first).
#   scripts/bench-editor.sh            BENCH_WORDS / BENCH_KEYS change the sizes
set -euo pipefail
cd "$(dirname "$0")/.."
# The machine's load beside the figures: a busy machine slows what is measured.
echo "load average at start: $(cut -d" " -f1-3 /proc/loadavg)"
trap 'echo "load average at end: $(cut -d" " -f1-3 /proc/loadavg)"' EXIT
BUILD="${BUILD:-build}"
export TAVLIN_APP="$PWD/$BUILD/src/app/morva" TAVLIN_X11_WINDOW_TOOL="$PWD/$BUILD/src/shell/gtk/tavlin-x11-window"
[[ -x "$TAVLIN_APP" ]] || { echo "bench: $TAVLIN_APP is missing; build first (make build)"; exit 1; }
timeout 900 xvfb-run -a -s "-screen 0 1920x1080x24" scripts/with-session.sh bash -c '
  npx vitest run --config tests/e2e/vitest.bench.config.ts --reporter=dot editor.bench-run "$@"
  status=$?
  doc="${XDG_RUNTIME_DIR:-}/doc"
  if [[ -n "${XDG_RUNTIME_DIR:-}" ]] && mountpoint -q "$doc"; then fusermount -u -z "$doc" || true; fi
  exit $status' bench "$@"
