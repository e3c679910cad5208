#!/usr/bin/env bash
# Chat benchmark (not a test): opens a 500-message thread with long answers in the real app's chat
# panel under Xvfb, scrolls through it and streams a long answer from the model fake; prints the
# open time and the frame times while scrolling and streaming beside their references (1 s,
# 16.7 ms). Runs against the built tree (make build first).
#   scripts/bench-chat.sh            BENCH_MESSAGES changes the thread's length
set -euo pipefail
cd "$(dirname "$0")/.."
# The machine's load beside the figures: a busy machine slows what is measured.
echo "load average at start: $(cut -d" " -f1-3 /proc/loadavg)"
trap 'echo "load average at end: $(cut -d" " -f1-3 /proc/loadavg)"' EXIT
BUILD="${BUILD:-build}"
export TAVLIN_APP="$PWD/$BUILD/src/app/morva" TAVLIN_X11_WINDOW_TOOL="$PWD/$BUILD/src/shell/gtk/tavlin-x11-window"
export TAVLIN_LLM_FAKE="$PWD/$BUILD/src/llm/tavlin-llm-fake"
[[ -x "$TAVLIN_APP" ]] || { echo "bench: $TAVLIN_APP is missing; build first (make build)"; exit 1; }
timeout 900 xvfb-run -a -s "-screen 0 1920x1080x24" scripts/with-session.sh bash -c '
  npx vitest run --config tests/e2e/vitest.bench.config.ts --reporter=dot chat.bench-run "$@"
  status=$?
  doc="${XDG_RUNTIME_DIR:-}/doc"
  if [[ -n "${XDG_RUNTIME_DIR:-}" ]] && mountpoint -q "$doc"; then fusermount -u -z "$doc" || true; fi
  exit $status' bench "$@"
