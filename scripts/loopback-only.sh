#!/usr/bin/env bash
# Runs a command inside a network namespace of its own that has only loopback (lo, up), so
# whatever it starts reaches this machine's loopback fakes and nothing else: any other address
# fails at once (no route, no name server) instead of going out.
#   scripts/loopback-only.sh <command> [args...]
# As root (CI) a plain new network namespace; otherwise one inside a new user namespace, where
# the command runs as root of that namespace (its files are still the caller's). Inside,
# TAVLIN_LOOPBACK_ONLY=1 is set, and a command started with it already set runs as it is.
set -euo pipefail
(($#)) || { echo "usage: $0 <command> [args...]" >&2; exit 2; }
if [[ "${TAVLIN_LOOPBACK_ONLY:-}" == 1 ]]; then exec "$@"; fi
for tool in unshare ip; do
  command -v "$tool" >/dev/null 2>&1 || PATH="$PATH:/usr/sbin:/sbin"
  command -v "$tool" >/dev/null 2>&1 ||
    { echo "loopback-only: $tool is missing (util-linux, iproute2: scripts/setup.sh installs them)" >&2; exit 2; }
done

inner='ip link set lo up && export TAVLIN_LOOPBACK_ONLY=1 && exec "$@"'
if [[ $(id -u) -eq 0 ]]; then
  exec unshare --net -- bash -c "$inner" loopback-only "$@"
fi
if unshare --map-root-user --net -- true 2>/dev/null; then
  exec unshare --map-root-user --net -- bash -c "$inner" loopback-only "$@"
fi
cat >&2 <<'EOF'
loopback-only: cannot make a network namespace: not root, and this kernel refuses unprivileged
user namespaces (sysctl kernel.unprivileged_userns_clone=1, or user.max_user_namespaces > 0, allows
them). Run the tests as root (sudo make test), or enable user namespaces.
EOF
exit 2
