#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with an unlocked gnome-keyring and fresh
# HOME and XDG folders, so tests never touch the developer's own keyring, logs or workspaces.
set -euo pipefail
if [[ -z "${TAVLIN_IN_SESSION:-}" ]]; then
  root="$(mktemp -d /tmp/tavlin-session.XXXXXX)"
  mkdir -p "$root/home" "$root/data" "$root/config" "$root/cache" "$root/state" "$root/runtime"
  chmod 700 "$root/runtime"
  export HOME="$root/home" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config" \
    XDG_CACHE_HOME="$root/cache" XDG_STATE_HOME="$root/state" XDG_RUNTIME_DIR="$root/runtime"
  export TAVLIN_IN_SESSION=1
  # The desktop portal that a web view may start mounts a file system under the runtime
  # folder; unmount it before removing the folders.
  trap '{ fusermount3 -u -z "$root/runtime/doc" || fusermount -u -z "$root/runtime/doc"; } 2>/dev/null || true; rm -rf "$root" 2>/dev/null || true' EXIT
  dbus-run-session -- "$0" "$@"
  exit $?
fi
# Inside the session: start an unlocked keyring without a display, so nothing can prompt.
saved_display="${DISPLAY:-}"
unset DISPLAY
eval "$(printf 'tavlin-test' | gnome-keyring-daemon --unlock --components=secrets 2>/dev/null)"
export GNOME_KEYRING_CONTROL SSH_AUTH_SOCK 2>/dev/null || true
# Create the default collection once, before tests store into it from many processes at once
# (parallel first stores into a fresh daemon can land in different collections).
if command -v secret-tool >/dev/null; then
  printf 'x' | secret-tool store --label=warm-up service tavlin-session-warm-up account warm-up 2>/dev/null || true
  secret-tool clear service tavlin-session-warm-up account warm-up 2>/dev/null || true
fi
[[ -n "$saved_display" ]] && export DISPLAY="$saved_display"
"$@"
