#!/usr/bin/env bash
# Kill test of the workspace writes: a writer saves documents, a Margin, bits and collection
# files through the front-end's storage code, each write through the shell's native atomic
# write, while this test kills it with SIGKILL at random moments (50 times, or --kills N).
# After each kill every file must parse and hold its old or its new content, no finished
# addition to a collection may be missing, and no temporary file may be left once the
# workspace is opened again. Prints the number of kills and of files checked.
# Then the typing case in the real app under Xvfb: a writer types steadily into a document, the
# app is killed at a random moment and started again, and every character typed more than 2.5 s
# before the kill must be on disk (3 seeds of 4 kills each: KILL_TYPING_SEEDS, KILL_TYPING_KILLS,
# KILL_TYPING_SEED; --seed is passed on; KILL_TYPING=0 leaves it out).
#   scripts/kill-test.sh [--kills N] [--seed N]      (needs a built tree: make build)
set -euo pipefail
cd "$(dirname "$0")/.."
# Nothing the test starts may reach beyond this machine: it runs in a network namespace of its
# own that has only loopback (the fakes are there), so an outside request fails at once.
[[ "${TAVLIN_LOOPBACK_ONLY:-}" == 1 ]] || exec scripts/loopback-only.sh "scripts/$(basename "$0")" "$@"
BUILD="${BUILD:-build}"
helper="$BUILD/tests/kill/tavlin-fs-helper"
[[ -x "$helper" ]] || { echo "kill test: $helper is missing; run make build first" >&2; exit 2; }
out="$BUILD/kill-test/killTest.mjs"
# One file for Node; packages that expect require() get it.
node_modules/.bin/esbuild web/workspace/testing/killTest.ts --bundle --platform=node --format=esm --target=node20 \
  --loader:.css=empty --log-level=warning --outfile="$out" \
  --banner:js="import { createRequire } from 'node:module'; const require = createRequire(import.meta.url);"
node "$out" drive --helper "$helper" "$@"

[[ "${KILL_TYPING:-1}" == 0 ]] && exit 0
for tool in xvfb-run WebKitWebDriver; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "kill test, typing: skipped: $tool is not installed (scripts/setup.sh installs it)"
    exit 0
  fi
done
export TAVLIN_APP="$PWD/$BUILD/src/app/morva" TAVLIN_X11_WINDOW_TOOL="$PWD/$BUILD/src/shell/gtk/tavlin-x11-window"
[[ -x "$TAVLIN_APP" ]] || { echo "kill test, typing: $TAVLIN_APP is missing; run make build first" >&2; exit 2; }
while [[ $# -gt 0 ]]; do
  [[ "$1" == --seed && $# -gt 1 ]] && export KILL_TYPING_SEED="$2"
  shift
done
# The desktop portal the web engine starts mounts a document store under XDG_RUNTIME_DIR; it is
# unmounted before the session's folders are removed.
exec timeout 900 xvfb-run -a -s "-screen 0 1920x1080x24" scripts/with-session.sh bash -c '
  node_modules/.bin/vitest run --config tests/e2e/vitest.kill.config.ts
  status=$?
  doc="${XDG_RUNTIME_DIR:-}/doc"
  if [[ -n "${XDG_RUNTIME_DIR:-}" ]] && mountpoint -q "$doc"; then fusermount -u -z "$doc" || true; fi
  exit $status'
