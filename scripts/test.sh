#!/usr/bin/env bash
# Runs every suite against an already built tree: native (ctest, inside a D-Bus session with an
# unlocked keyring), front-end (Vitest), the kill test of workspace writes and end-to-end (the
# real app under Xvfb). Each suite's time is printed after it, so a slow run shows where it went.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${BUILD:-build}"
JOBS="${JOBS:-$(nproc)}"
status=0

# Runs one suite under its heading; a failure is remembered and the next suite still runs.
suite() {
  local name="$1" start=$SECONDS
  shift
  echo "== $name"
  "$@" || status=1
  local took=$((SECONDS - start))
  printf '== %s took %dm%02ds\n' "$name" $((took / 60)) $((took % 60))
}

suite "native tests" scripts/with-session.sh bash -c "cd '$BUILD' && ctest --output-on-failure -j '$JOBS' --timeout 300"
# Called directly, not through npx, which may first ask the npm registry for a newer npm.
suite "front-end tests" node_modules/.bin/vitest run --config web/vite.config.ts
suite "install test" scripts/install-test.sh
suite "kill test" scripts/kill-test.sh
if [[ -x scripts/e2e.sh ]]; then
  suite "end-to-end tests" scripts/e2e.sh
fi
exit $status
