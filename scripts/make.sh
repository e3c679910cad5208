#!/usr/bin/env bash
# The README's two commands: `scripts/make.sh run` and `scripts/make.sh test`. A fresh Debian
# machine has no make; install it first (the set-up that the Makefile runs installs the rest),
# then hand the arguments to make.
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v make >/dev/null; then
  SUDO=""; [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  echo "make.sh: installing make"
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q make
fi
exec make "$@"
