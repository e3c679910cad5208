#!/usr/bin/env bash
# Inside a private session of its own: stops the Secret Service process so it never answers,
# runs the probe with a short wait limit and with a long one that the program's end cuts
# short, and resumes the service.
#   stalled_keyring.sh <probe>
set -uo pipefail
probe="$1"
# Start the service and learn which process owns its name.
timeout 10 "$probe" get stalled-test a >/dev/null
pid=$(timeout 10 dbus-send --session --print-reply=literal --dest=org.freedesktop.DBus / \
  org.freedesktop.DBus.GetConnectionUnixProcessID string:org.freedesktop.secrets | awk '{print $2}')
[[ -n "$pid" ]] || { echo "no service"; exit 1; }
kill -STOP "$pid"
start=$(date +%s%N)
echo "get $(TAVLIN_KEYRING_TIMEOUT_MS=300 timeout 20 "$probe" get stalled-test a 2>/dev/null)"
echo "took_ms $((($(date +%s%N) - start) / 1000000))"
# A long wait ends as soon as the program ends.
start=$(date +%s%N)
echo "abandoned $(TAVLIN_KEYRING_TIMEOUT_MS=30000 TAVLIN_KEYRING_ABANDON_AFTER_MS=300 timeout 40 "$probe" get stalled-test a 2>/dev/null)"
echo "abandoned_ms $((($(date +%s%N) - start) / 1000000))"
kill -CONT "$pid"
