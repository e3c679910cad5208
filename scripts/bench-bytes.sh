#!/usr/bin/env bash
# File-bytes benchmark (not a test): in the real app under Xvfb, 1 MiB and 10 MiB files read and
# written through the front-end's file adapter ("10 MiB read N ms", "10 MiB write N ms"), beside
# a plain `cat` of the same file, the target (under 100 ms each way for 10 MiB) and the JSON
# calls of the same files; then a 40 MiB file pulled by sync while the page answers a trivial
# native call every 10 ms (target: every answer within 100 ms). Build first (make build).
#   scripts/bench-bytes.sh      (BENCH_RUNS, BENCH_PULL_MIB, BENCH_JSON=0 may be set)
set -euo pipefail
cd "$(dirname "$0")/.."
# The machine's load beside the figures: a busy machine slows what is measured.
echo "load average at start: $(cut -d" " -f1-3 /proc/loadavg)"
trap 'echo "load average at end: $(cut -d" " -f1-3 /proc/loadavg)"' EXIT
BUILD="${BUILD:-build}"
export TAVLIN_APP="$PWD/$BUILD/src/app/morva" TAVLIN_X11_WINDOW_TOOL="$PWD/$BUILD/src/shell/gtk/tavlin-x11-window"
[[ -x "$TAVLIN_APP" ]] || { echo "bench: $TAVLIN_APP is missing; build first (make build)"; exit 1; }
timeout 900 xvfb-run -a -s "-screen 0 1920x1080x24" scripts/with-session.sh bash -c '
  npx vitest run --config tests/e2e/vitest.bench.config.ts --reporter=verbose bytes.bench-run
  status=$?
  doc="${XDG_RUNTIME_DIR:-}/doc"
  if [[ -n "${XDG_RUNTIME_DIR:-}" ]] && mountpoint -q "$doc"; then fusermount -u -z "$doc" || true; fi
  exit $status'
