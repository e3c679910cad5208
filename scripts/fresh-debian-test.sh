#!/usr/bin/env bash
# Checks that the README's test command passes on a fresh Debian 12 machine: makes a minimal
# Debian 12 root with debootstrap, copies this folder (its tracked and unignored files) into it
# and, as root inside it, runs the README's set-up with the network (Debian packages, npm and
# the Node.js package come from their registries), then the README's test command with no
# network but loopback (the test command's own set-up then finds everything installed). Slow:
# not part of `make test`. Run as root on a Debian machine; prints the time of each stage.
#   FRESH_ROOT=DIR     where to make the root (default: a new folder under /var/tmp)
#   FRESH_KEEP=1       keep the root afterwards
#   FRESH_MIRROR=URL   the Debian mirror (default: http://deb.debian.org/debian)
#   JOBS=N             build and test jobs inside the root (default: the make default)
set -euo pipefail
cd "$(dirname "$0")/.."
[[ $(id -u) -eq 0 ]] || { echo "fresh-debian-test: run as root (debootstrap, chroot and mounts need it)"; exit 1; }
if ! command -v debootstrap >/dev/null; then
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q debootstrap
fi
mirror="${FRESH_MIRROR:-http://deb.debian.org/debian}"
root="${FRESH_ROOT:-$(mktemp -d /var/tmp/morva-fresh.XXXXXX)}"
mkdir -p "$root"
root="$(cd "$root" && pwd)"
[[ "$root" != / ]] || { echo "fresh-debian-test: the root cannot be /"; exit 1; }
mounts=(proc sys dev dev/pts dev/shm)
extra_ca=""
root_bound=""

unmount_all() {
  local i m
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
    m="$root/${mounts[i]}"
    mountpoint -q "$m" 2>/dev/null && { umount "$m" 2>/dev/null || umount -l "$m"; }
  done
  # Anything the tests mounted below the root (a portal's file system, say) goes too.
  { findmnt -rn -o TARGET | grep -F "$root/" || true; } | sort -r | while read -r m; do umount -l "$m" || true; done
  if [[ -n "$root_bound" ]] && mountpoint -q "$root" 2>/dev/null; then umount "$root" 2>/dev/null || umount -l "$root"; fi
}
cleanup() {
  unmount_all
  if findmnt -rn -o TARGET | grep -qF "$root/"; then
    echo "fresh-debian-test: mounts are left under $root; not removing it"
  elif [[ "${FRESH_KEEP:-}" != 1 ]]; then
    rm -rf --one-file-system "$root"
  else
    echo "fresh-debian-test: the root is kept in $root"
  fi
}
trap cleanup EXIT

stamp() { date +%s; }
took() { echo "fresh-debian-test: $1 took $(($(stamp) - $2)) s"; }
start=$(stamp)

t=$(stamp)
if [[ ! -x "$root/bin/bash" ]]; then
  debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
    { tail -30 "$root.debootstrap.log"; echo "fresh-debian-test: debootstrap failed"; exit 1; }
  rm -f "$root.debootstrap.log"
fi
took "debootstrap (minbase bookworm)" "$t"
# The root is a mount of its own, as / is on a real machine: inside the chroot the tests make
# mount namespaces whose / they set private, which fails where / is a plain folder.
mount --bind "$root" "$root"
root_bound=1
for m in "${mounts[@]}"; do mkdir -p "$root/$m"; done
mount -t proc proc "$root/proc"
mount --bind /sys "$root/sys"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount --bind /dev/shm "$root/dev/shm"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
# The root reaches the registries through this machine's network: where that network needs
# certificate authorities of its own (added to this machine's trust store), the root trusts them
# too once the set-up installs ca-certificates, and so does Node.js.
if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
  mkdir -p "$root/usr/local/share/ca-certificates"
  cp /usr/local/share/ca-certificates/*.crt "$root/usr/local/share/ca-certificates/"
  extra_ca="NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt"
fi

# The project folder alone, without what a build or set-up left here.
project=/root/morva
rm -rf "$root$project"
mkdir -p "$root$project"
git ls-files -z --cached --others --exclude-standard | tar --null -cf - -T - | tar -xf - -C "$root$project"

in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb ${extra_ca:-} \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "cd $project && $1"
}
jobs=""; [[ -n "${JOBS:-}" ]] && jobs="JOBS=$JOBS"

t=$(stamp)
echo "fresh-debian-test: set-up inside the root (scripts/make.sh setup)"
in_root "scripts/make.sh setup" || { echo "fresh-debian-test: FAILED: the set-up"; exit 1; }
took "the set-up" "$t"

t=$(stamp)
echo "fresh-debian-test: the README's test command inside the root, loopback only (scripts/make.sh test $jobs)"
export -f in_root
export root project extra_ca
status=0
unshare -n bash -c "ip link set lo up && in_root 'scripts/make.sh test $jobs'" || status=$?
took "the test command" "$t"
took "everything" "$start"
((status == 0)) || { echo "fresh-debian-test: FAILED: the test command exited $status"; exit 1; }
echo "fresh-debian-test: passed"
