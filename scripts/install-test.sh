#!/usr/bin/env bash
# Installs the built tree into a temporary prefix, moves the prefix elsewhere (the installed
# tree must not depend on where it was installed), validates the desktop entry and the
# AppStream metainfo, and, with the build tree out of reach, starts the moved program under Xvfb
# until it paints its window and has it read a PDF.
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
grep -qx "x-scheme-handler/tavlin=$id.desktop;" "$prefix/share/applications/mimeinfo.cache" 2>/dev/null ||
  fail "the install did not make its desktop entry the tavlin: link handler (share/applications/mimeinfo.cache)"
appstreamcli validate --no-net "$prefix/share/metainfo/$id.metainfo.xml" >"$tmp/metainfo.log" ||
  { cat "$tmp/metainfo.log"; fail "the metainfo does not validate"; }
version="$("$prefix/bin/morva" --version)"
[[ "$version" == "Morva "* ]] || fail "--version printed '$version'"
# An unknown option ends the program with an error, before any window.
unknown_status=0
"$prefix/bin/morva" --no-such-option >"$tmp/unknown.out" 2>&1 </dev/null || unknown_status=$?
((unknown_status == 1)) && grep -q "Unknown option --no-such-option" "$tmp/unknown.out" ||
  { cat "$tmp/unknown.out"; fail "an unknown option did not end the program with status 1 and its error"; }

# The moved program runs with the build tree out of reach (an empty folder mounted over it, in
# a mount namespace of its own, or where none can be made, the tree moved aside), so nothing it needs may come from there: the window tool it is
# watched with is copied out first.
cp "$window_tool" "$tmp/tavlin-x11-window"
export TAVLIN_INSTALLED_PROGRAM="$prefix/bin/morva" TAVLIN_WINDOW_TOOL="$tmp/tavlin-x11-window" \
  TAVLIN_HIDDEN_BUILD="$PWD/$BUILD"
cat >"$tmp/without-build.sh" <<'INNER'
set -euo pipefail
[[ -n "${TAVLIN_BUILD_MOVED_ASIDE:-}" ]] || mount -t tmpfs -o size=1m,mode=755 morva-build-gone "$TAVLIN_HIDDEN_BUILD"
[[ ! -e "$TAVLIN_HIDDEN_BUILD/src" ]] || { echo "install-test: the build tree is still there"; exit 1; }
# Started with the folders a user's machine has when no XDG variable is set.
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
  exit $status' || exit 2
# PDFs read by the moved program, in its own process and in its PDF workers.
TAVLIN_APP="$TAVLIN_INSTALLED_PROGRAM" TAVLIN_X11_WINDOW_TOOL="$TAVLIN_WINDOW_TOOL" \
  timeout 600 xvfb-run -a -s "-screen 0 1280x800x24" scripts/with-session.sh \
  node_modules/.bin/vitest run --config tests/e2e/vitest.install.config.ts || exit 3
INNER
# As root a private mount namespace; otherwise one inside a user namespace of our own.
unshare_args=(-m --propagation private)
[[ $(id -u) -eq 0 ]] || unshare_args=(-r "${unshare_args[@]}")
status=0
if unshare "${unshare_args[@]}" true 2>/dev/null; then
  unshare "${unshare_args[@]}" bash "$tmp/without-build.sh" >"$tmp/run.log" 2>&1 || status=$?
else
  # No private mount namespace here (inside a chroot, whose root is no mount point): the build
  # tree is moved aside for the run instead, and back whatever happens.
  aside="$TAVLIN_HIDDEN_BUILD.out-of-reach"
  mv "$TAVLIN_HIDDEN_BUILD" "$aside"
  trap 'mv "$aside" "$TAVLIN_HIDDEN_BUILD"; rm -rf "$tmp"' EXIT
  TAVLIN_BUILD_MOVED_ASIDE=1 bash "$tmp/without-build.sh" >"$tmp/run.log" 2>&1 || status=$?
  mv "$aside" "$TAVLIN_HIDDEN_BUILD"
  trap 'rm -rf "$tmp"' EXIT
fi
case $status in
  0) ;;
  2) cat "$tmp/run.log"; fail "the moved program did not start with the build tree gone" ;;
  3) cat "$tmp/run.log"; fail "the moved program did not read a PDF with the build tree gone" ;;
  *) cat "$tmp/run.log"; fail "the build tree could not be put out of reach" ;;
esac
echo "install-test: installed, moved, validated, started and read a PDF with the build tree gone: passed"
