#!/usr/bin/env bash
# Kill test of the workspace writes: a writer saves documents, a Margin, bits and collection
# files through the front-end's storage code, each write through the shell's native atomic
# write, while this test kills it with SIGKILL at random moments (50 times, or --kills N).
# After each kill every file must parse and hold its old or its new content, no finished
# addition to a collection may be missing, and no temporary file may be left once the
# workspace is opened again. Prints the number of kills and of files checked.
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
exec node "$out" drive --helper "$helper" "$@"
