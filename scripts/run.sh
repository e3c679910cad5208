#!/usr/bin/env bash
# Starts the built app. Extra arguments are passed on. Before it starts, the build's desktop
# entry and icon are registered for the current user, so the tavlin: links of sign-in reach the
# build, unless an installed Morva's entry is there: that one stays the handler.
set -euo pipefail
cd "$(dirname "$0")/.."
program="$(pwd)/${BUILD:-build}/src/app/morva"
id=com.prask.tavlin

register_build_entry() {
  local data="${XDG_DATA_HOME:-$HOME/.local/share}" dir entry
  local IFS=:
  for dir in "$data" ${XDG_DATA_DIRS:-/usr/local/share:/usr/share}; do
    entry="$dir/applications/$id.desktop"
    if [[ -f "$entry" ]] && ! grep -qF "TryExec=$program" "$entry"; then
      echo "run: $entry (an installed Morva) stays the tavlin: link handler"
      return 0
    fi
  done
  unset IFS
  mkdir -p "$data/applications"
  sh manifest/linux/desktop-entry.sh "manifest/linux/$id.desktop.in" "$program" "$data/applications/$id.desktop"
  # The icon the entry and the windows name, in the user's icon theme folder.
  mkdir -p "$data/icons/hicolor/scalable/apps"
  cp "manifest/linux/icons/$id.svg" "$data/icons/hicolor/scalable/apps/"
  local size
  for size in 48 128 256; do
    mkdir -p "$data/icons/hicolor/${size}x${size}/apps"
    cp "manifest/linux/icons/$id-$size.png" "$data/icons/hicolor/${size}x${size}/apps/$id.png"
  done
  command -v update-desktop-database >/dev/null && update-desktop-database "$data/applications" 2>/dev/null || true
  command -v xdg-mime >/dev/null && xdg-mime default "$id.desktop" x-scheme-handler/tavlin 2>/dev/null || true
}
[[ -n "${HOME:-}" ]] && register_build_entry
exec "$program" "$@"
