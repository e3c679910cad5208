#!/usr/bin/env bash
# End-to-end suite: the built program (build/, with web/dist embedded) under Xvfb, driven
# through WebKitWebDriver, inside a private D-Bus session with fresh folders. Builds nothing:
# run `make build` first. Extra arguments go to Vitest (for example a test-name filter).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="${BUILD:-build}"

for tool in xvfb-run WebKitWebDriver; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "e2e: skipped: $tool is not installed (scripts/setup.sh installs it)"
    exit 0
  fi
done
app="$BUILD/src/app/morva"
window_tool="$BUILD/src/shell/gtk/tavlin-x11-window"
for f in "$app" "$window_tool"; do
  [[ -x "$f" ]] || { echo "e2e: $f is missing; build first (make build)"; exit 1; }
done
export TAVLIN_APP="$PWD/$app" TAVLIN_X11_WINDOW_TOOL="$PWD/$window_tool"
exec timeout 600 xvfb-run -a -s "-screen 0 1920x1080x24" \
  scripts/with-session.sh npx vitest run --config tests/e2e/vitest.config.ts "$@"
