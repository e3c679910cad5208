#!/usr/bin/env bash
# Starts the built app. Extra arguments are passed on.
set -euo pipefail
cd "$(dirname "$0")/.."
exec "${BUILD:-build}/src/app/morva" "$@"
