#!/usr/bin/env bash
# Runs a command inside a network namespace of its own that has only loopback (lo, up), so
# whatever it starts reaches this machine's loopback fakes and nothing else: any other address
# fails at once (no route). Names are answered by scripts/name-recorder.py on loopback, which
# refuses every question: a name looked up beyond the machine fails the lookup at once, and is
# listed at the end with the run failed, even where the program that asked kept quiet about it.
#   scripts/loopback-only.sh <command> [args...]
# As root (CI) plain new network and mount namespaces; otherwise both inside a new user
# namespace, where the command runs as root of that namespace (its files are still the
# caller's). Inside, TAVLIN_LOOPBACK_ONLY=1 is set, and a command started with it already set
# runs as it is.
set -euo pipefail
(($#)) || { echo "usage: $0 <command> [args...]" >&2; exit 2; }
if [[ "${TAVLIN_LOOPBACK_ONLY:-}" == 1 ]]; then exec "$@"; fi
PATH="$PATH:/usr/sbin:/sbin"
for tool in unshare ip python3; do
  command -v "$tool" >/dev/null 2>&1 ||
    { echo "loopback-only: $tool is missing (util-linux, iproute2, python3: scripts/setup.sh installs them)" >&2; exit 2; }
done
here="$(cd "$(dirname "$0")" && pwd)"

# Inside the namespaces: loopback up, the resolver pointed at the recorder, then the command.
inner='
set -uo pipefail
here="$1"; shift
ip link set lo up || exit 2
names="$(mktemp)"; conf="$(mktemp)"
trap "rm -f \"\$names\" \"\$conf\"" EXIT
printf "nameserver 127.0.0.1\noptions attempts:1 timeout:1\n" >"$conf"
mount --bind "$conf" /etc/resolv.conf || { echo "loopback-only: cannot point the resolver at loopback" >&2; exit 2; }
coproc recorder { exec python3 "$here/name-recorder.py" "$names"; }
read -r -t 10 ready <&"${recorder[0]}" && [[ "$ready" == ready ]] ||
  { echo "loopback-only: the name recorder did not start" >&2; exit 2; }
export TAVLIN_LOOPBACK_ONLY=1
"$@"
status=$?
kill "$recorder_PID" 2>/dev/null; wait "$recorder_PID" 2>/dev/null
# The machine'"'"'s own name is no outside name.
own="$(hostname 2>/dev/null || true)"
outside="$(grep -v -x -F -e "" -e localhost -e "$own" -e "$(hostname -f 2>/dev/null || echo "$own")" "$names" | grep -v "\.localhost$" | sort | uniq -c || true)"
if [[ -n "$outside" ]]; then
  echo "loopback-only: FAILED: names beyond this machine were looked up (count, name):" >&2
  sed "s/^ */loopback-only:   /" <<<"$outside" >&2
  ((status)) || status=1
fi
exit $status'

if [[ $(id -u) -eq 0 ]]; then
  exec unshare --net --mount -- bash -c "$inner" loopback-only "$here" "$@"
fi
if unshare --map-root-user --net --mount -- true 2>/dev/null; then
  exec unshare --map-root-user --net --mount -- bash -c "$inner" loopback-only "$here" "$@"
fi
cat >&2 <<'EOF'
loopback-only: cannot make a network namespace: not root, and this kernel refuses unprivileged
user namespaces (sysctl kernel.unprivileged_userns_clone=1, or user.max_user_namespaces > 0, allows
them). Run the tests as root (sudo make test), or enable user namespaces.
EOF
exit 2
