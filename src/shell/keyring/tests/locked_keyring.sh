#!/usr/bin/env bash
# Inside a private session of its own: stores an entry, locks the login collection and runs
# the probe's get, set and remove against it, then reports whether the entry survived.
#   locked_keyring.sh <probe>
set -uo pipefail
probe="$1"
bus=(--session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets)
printf 'v' | timeout 10 secret-tool store --label=locked service locked-test account a
timeout 10 gdbus call "${bus[@]}" --method org.freedesktop.Secret.Service.Lock \
  "[objectpath '/org/freedesktop/secrets/collection/login']" >/dev/null || echo "lock failed"
for op in "get" "set" "remove"; do
  echo "$op $(timeout 20 "$probe" "$op" locked-test a new 2>/dev/null)"
done
# SearchItems answers (unlocked, locked) object paths.
echo "left $(timeout 10 gdbus call "${bus[@]}" --method org.freedesktop.Secret.Service.SearchItems \
  "{'service': 'locked-test', 'account': 'a'}")"
