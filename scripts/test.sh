#!/usr/bin/env bash
# Runs every suite against an already built tree: native (ctest, inside a D-Bus session with an
# unlocked keyring), front-end (Vitest), the kill test of workspace writes and end-to-end (the
# real app under Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${BUILD:-build}"
JOBS="${JOBS:-$(nproc)}"
status=0

echo "== native tests"
scripts/with-session.sh bash -c "cd '$BUILD' && ctest --output-on-failure -j '$JOBS' --timeout 300" || status=1

echo "== front-end tests"
# Called directly, not through npx, which may first ask the npm registry for a newer npm.
node_modules/.bin/vitest run --config web/vite.config.ts || status=1

echo "== install test"
scripts/install-test.sh || status=1

echo "== kill test"
scripts/kill-test.sh || status=1

if [[ -x scripts/e2e.sh ]]; then
  echo "== end-to-end tests"
  scripts/e2e.sh || status=1
fi
exit $status
