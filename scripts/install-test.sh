#!/usr/bin/env bash
# Installs the built tree into a temporary prefix, moves the prefix elsewhere (the installed
# tree must not depend on where it was installed), validates the desktop entry and the
# AppStream metainfo, and starts the moved program under Xvfb until it paints its window.
# Run after `make build`; scripts/test.sh runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
# Nothing the test starts may reach beyond this machine: it runs in a network namespace of its
# own that has only loopback (the fakes are there), so an outside request fails at once.
[[ "${TAVLIN_LOOPBACK_ONLY:-}" == 1 ]] || exec scripts/loopback-only.sh "scripts/$(basename "$0")" "$@"
BUILD="${BUILD:-build}"
id=com.prask.tavlin

for tool in desktop-file-validate appstreamcli xvfb-run; do
  command -v "$tool" >/dev/null || { echo "install-test: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
done
window_tool="$PWD/$BUILD/src/shell/gtk/tavlin-x11-window"
[[ -x "$window_tool" ]] || { echo "install-test: $window_tool is missing; build first (make build)"; exit 1; }

tmp="$(mktemp -d /tmp/morva-install.XXXXXX)"
trap 'rm -rf "$tmp"' EXIT
cmake --install "$BUILD" --prefix "$tmp/staged" >"$tmp/install.log" || { cat "$tmp/install.log"; exit 1; }
prefix="$tmp/moved prefix"
mv "$tmp/staged" "$prefix"

fail() { echo "install-test: FAILED: $*"; exit 1; }
for f in bin/morva lib/morva/tavlin-pdf-worker; do [[ -x "$prefix/$f" ]] || fail "$f is not installed"; done
for f in lib/morva/libpdfium.so share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
  share/icons/hicolor/scalable/apps/$id.svg share/icons/hicolor/256x256/apps/$id.png \
  share/icons/hicolor/48x48/apps/$id.png; do
  [[ -f "$prefix/$f" ]] || fail "$f is not installed"
done
desktop-file-validate "$prefix/share/applications/$id.desktop" || fail "the desktop entry does not validate"
grep -q '^Exec=".*/bin/morva" %u$' "$prefix/share/applications/$id.desktop" || fail "the desktop entry's Exec is not the quoted program"
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" >"$tmp/metainfo.log" ||
  { cat "$tmp/metainfo.log"; fail "the metainfo does not validate"; }
version="$("$prefix/bin/morva" --version)"
[[ "$version" == "Morva "* ]] || fail "--version printed '$version'"

# The moved program, with the folders a user's machine has when no XDG variable is set.
export TAVLIN_INSTALLED_PROGRAM="$prefix/bin/morva" TAVLIN_WINDOW_TOOL="$window_tool"
xvfb-run -a -s "-screen 0 1280x800x24" scripts/with-session.sh bash -c '
  set -euo pipefail
  unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_STATE_HOME
  "$TAVLIN_INSTALLED_PROGRAM" >"$HOME/morva.out" 2>&1 &
  pid=$!
  status=0
  "$TAVLIN_WINDOW_TOOL" first-paint "$pid" main 30000 >/dev/null || status=1
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if ((status)); then echo "install-test: the moved program did not paint its window"; tail -20 "$HOME/morva.out"; fi
  exit $status' >"$tmp/run.log" 2>&1 || { cat "$tmp/run.log"; fail "the moved program did not start"; }
echo "install-test: installed, moved, validated and started: passed"
