#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, run and test Morva. Safe to run again:
# it installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

# Build, run-time and test packages (Debian 12 names).
packages=(
  build-essential cmake ninja-build pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  libsecret-1-dev libsecret-tools gnome-keyring dbus dbus-x11
  libcurl4-openssl-dev libssl-dev libboost-dev nlohmann-json3-dev libxml2-dev libsodium-dev
  libkeybinder-3.0-dev libxtst-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool poppler-utils wrk python3
  hunspell-en-us
  nodejs npm
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# The machine may bring its own Node.js outside Debian's packages; keep it.
if command -v node >/dev/null && command -v npm >/dev/null; then
  filtered=()
  for p in "${missing[@]}"; do [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p"); done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""; [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${missing[@]}"
fi
# Typesetters that write the PDF test fixtures; their recommended extras are not needed.
lean=()
for p in groff pango1.0-tools; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || lean+=("$p")
done
if ((${#lean[@]})); then
  echo "setup: installing ${lean[*]}"
  SUDO=""; [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${lean[@]}" ||
    { $SUDO apt-get update -q && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${lean[@]}"; }
fi

# Front-end packages from the committed lock file; skipped when already in step with it.
stamp=node_modules/.package-lock.json
if [[ ! -f "$stamp" || package-lock.json -nt "$stamp" ]]; then
  echo "setup: npm ci"
  npm ci --no-audit --no-fund
fi

# The tavlin: deep-link scheme handler for the current user (used by sign-in).
if [[ -n "${HOME:-}" ]]; then
  apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
  mkdir -p "$apps"
  bin="$(pwd)/build/src/app/morva"
  desktop="$apps/com.prask.tavlin.desktop"
  cat > "$desktop.tmp" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Morva
Comment=Editor for longform research writing.
Exec=$bin %u
Terminal=false
Categories=Office;
MimeType=x-scheme-handler/tavlin;
DESKTOP
  mv "$desktop.tmp" "$desktop"
  if command -v xdg-mime >/dev/null; then
    xdg-mime default com.prask.tavlin.desktop x-scheme-handler/tavlin 2>/dev/null || true
  fi
fi
echo "setup: ready"
