#!/usr/bin/env bash
# End-to-end suite: the built program (build/, with web/dist embedded) under Xvfb, driven
# through WebKitWebDriver, inside a private D-Bus session with fresh folders. Builds nothing:
# run `make build` first. Extra arguments go to Vitest (for example a test-name filter).
set -euo pipefail
cd "$(dirname "$0")/.."
# Nothing the suite starts may reach beyond this machine: it runs in a network namespace of its
# own that has only loopback (the fakes are there), so an outside request fails at once.
[[ "${TAVLIN_LOOPBACK_ONLY:-}" == 1 ]] || exec scripts/loopback-only.sh "scripts/$(basename "$0")" "$@"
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
# Vitest is called directly: npx, in the session's fresh home, would first ask the npm registry
# for a newer npm. The desktop portal the web engine starts mounts a document store under
# XDG_RUNTIME_DIR; it is unmounted before the session's folders are removed.
exec timeout 3600 xvfb-run -a -s "-screen 0 1920x1080x24" scripts/with-session.sh bash -c '
  node_modules/.bin/vitest run --config tests/e2e/vitest.config.ts "$@"
  status=$?
  doc="${XDG_RUNTIME_DIR:-}/doc"
  if [[ -n "${XDG_RUNTIME_DIR:-}" ]] && mountpoint -q "$doc"; then fusermount -u -z "$doc" || true; fi
  exit $status' e2e "$@"
