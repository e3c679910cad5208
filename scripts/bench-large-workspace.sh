#!/usr/bin/env bash
# Large-workspace benchmark (not a test): the real app under Xvfb opening workspaces of 1,000,
# 10,000 and 50,000 generated documents, in interleaved rounds; prints the medians of the time
# to the document list showing the newest document, the CPU used until then, the PSS at rest,
# and the keystroke time while the list is read again, beside the targets, with the load
# average. Runs against the built tree (make build first).
#   scripts/bench-large-workspace.sh     BENCH_SIZES, BENCH_RUNS, BENCH_REST_MS, BENCH_KEYS change it
set -euo pipefail
cd "$(dirname "$0")/.."
# The machine's load beside the figures: a busy machine slows what is measured.
echo "load average at start: $(cut -d" " -f1-3 /proc/loadavg)"
trap 'echo "load average at end: $(cut -d" " -f1-3 /proc/loadavg)"' EXIT
BUILD="${BUILD:-build}"
export TAVLIN_APP="$PWD/$BUILD/src/app/morva" TAVLIN_X11_WINDOW_TOOL="$PWD/$BUILD/src/shell/gtk/tavlin-x11-window"
[[ -x "$TAVLIN_APP" ]] || { echo "bench: $TAVLIN_APP is missing; build first (make build)"; exit 1; }
timeout 3600 xvfb-run -a -s "-screen 0 1920x1080x24" scripts/with-session.sh bash -c '
  npx vitest run --config tests/e2e/vitest.bench.config.ts --reporter=dot large-workspace.bench-run "$@"
  status=$?
  doc="${XDG_RUNTIME_DIR:-}/doc"
  if [[ -n "${XDG_RUNTIME_DIR:-}" ]] && mountpoint -q "$doc"; then fusermount -u -z "$doc" || true; fi
  exit $status' bench "$@"
