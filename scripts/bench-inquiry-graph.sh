#!/usr/bin/env bash
# Inquiry graph benchmark (not a test), on a generated log of 2,000 commits of one document (a
# retreat every 50): first the log loaded from a temporary folder through the real storage and
# its graph drawn in a test DOM (TAVLIN_BENCH_COMMITS), then, when the program is built, the
# real app under Xvfb: from choosing "Overview" to the painted graph, and the next rows drawn
# when the list is scrolled to its end (BENCH_COMMITS). Each figure is printed beside its reference.
set -euo pipefail
cd "$(dirname "$0")/.."
# The machine's load beside the figures: a busy machine slows what is measured.
echo "load average at start: $(cut -d" " -f1-3 /proc/loadavg)"
trap 'echo "load average at end: $(cut -d" " -f1-3 /proc/loadavg)"' EXIT
npx vitest bench --run --config web/vite.config.ts web/assistant/dialogue/inquiryGraph.bench.ts
BUILD="${BUILD:-build}"
export TAVLIN_APP="$PWD/$BUILD/src/app/morva" TAVLIN_X11_WINDOW_TOOL="$PWD/$BUILD/src/shell/gtk/tavlin-x11-window"
[[ -x "$TAVLIN_APP" ]] || { echo "bench: $TAVLIN_APP is missing; build first (make build) for the in-app figure"; exit 0; }
timeout 900 xvfb-run -a -s "-screen 0 1920x1080x24" scripts/with-session.sh bash -c '
  npx vitest run --config tests/e2e/vitest.bench.config.ts --reporter=dot inquiry-graph
  status=$?
  doc="${XDG_RUNTIME_DIR:-}/doc"
  if [[ -n "${XDG_RUNTIME_DIR:-}" ]] && mountpoint -q "$doc"; then fusermount -u -z "$doc" || true; fi
  exit $status'
