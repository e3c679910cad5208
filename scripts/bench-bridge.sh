#!/usr/bin/env bash
# Load benchmark of the agent bridge: wrk drives authenticated GET /health on loopback for
# 10 seconds against a headless bridge daemon and prints requests per second and p99 latency,
# then an agent's requests on new connections while 1,000 idle and slow connections without the
# token are held open and reopened (tests/e2e/bench-bridge-held.mjs); then the app itself is
# started on a workspace of BENCH_WORKSPACE_DOCS documents (1,000 by default) under Xvfb and
# GET /documents (answered from the listing the bridge keeps while the page reports no change) is
# driven beside /health.
#   scripts/bench-bridge.sh [BUILD_DIR]   (default: build)
set -euo pipefail
# In a loopback-only network namespace, with the machine's load printed beside the figures.
source "$(dirname "$0")/bench-lib.sh"
BUILD="${1:-build}"
DAEMON="$BUILD/tools/bridge-daemon/bridge-daemon"
[[ -x "$DAEMON" ]] || { echo "bench-bridge: build first ($DAEMON missing)"; exit 1; }
command -v wrk >/dev/null || { echo "bench-bridge: wrk is not installed (scripts/setup.sh installs it)"; exit 1; }

# A private data folder, so the benchmark never touches the user's discovery file.
root="$(mktemp -d /tmp/bench-bridge.XXXXXX)"
log="$root/daemon.log"
XDG_DATA_HOME="$root" "$DAEMON" >"$root/out" 2>"$log" &
pid=$!
# The daemon has usually ended by then: a failed kill must not make the run fail (errexit holds
# inside the trap too). This trap takes the place of the one that prints the load at the end.
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$root"
  echo "load average at end: $(cut -d" " -f1-3 /proc/loadavg)"' EXIT

file="$root/tavlin/bridge.json"
for _ in $(seq 1 100); do [[ -s "$file" ]] && break; sleep 0.05; done
[[ -s "$file" ]] || { echo "bench-bridge: the daemon did not write $file"; cat "$log"; exit 1; }
port=$(sed -E 's/.*"port":([0-9]+).*/\1/' "$file")
token=$(sed -E 's/.*"token":"([0-9a-f]+)".*/\1/' "$file")

out=$(wrk -t2 -c32 -d10s --latency -H "Authorization: Bearer $token" "http://127.0.0.1:$port/health")
rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
non2xx=$(awk '/Non-2xx/ {print $NF}' <<<"$out")
echo "daemon bridge GET /health: requests/s=$rps p99=$p99${non2xx:+ non-2xx=$non2xx}"
# The same bridge while 1,000 connections without the token are held open, idle or slow.
node tests/e2e/bench-bridge-held.mjs "$port" "$token"

kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
APP="$PWD/$BUILD/src/app/morva"
[[ -x "$APP" ]] || { echo "bench-bridge: $APP is missing; build first (make build)"; exit 1; }
TAVLIN_APP="$APP" timeout 600 xvfb-run -a -s "-screen 0 1920x1080x24" \
  scripts/with-session.sh node tests/e2e/bench-bridge-app.mjs
