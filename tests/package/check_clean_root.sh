#!/usr/bin/env bash
# Installs a build's Debian package (made by check_deb.sh BUILD_DIR BUILD_DIR) with
# `apt install ./file.deb` into a clean Debian 12 root made by mmdebstrap from this machine's own
# Debian mirror, and starts the installed program there.
#   check_clean_root.sh BUILD_DIR
# BUILD_DIR/clean-root keeps the bootstrapped root's tarball and the packages apt fetched into it,
# so a re-run needs neither the mirror nor the download time; a root older than a week is made anew.
# Runs as root: the chroot's mounts live in a mount namespace of their own.
set -euo pipefail
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root for the chroot"
build=$(realpath "$1")
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb=$build/tracknest-desktop_${version}_amd64.deb
[ -f "$deb" ] || fail "no package $deb"
cache=$build/clean-root
mkdir -p "$cache"

if [ -z "${TN_CLEAN_ROOT_NS:-}" ]; then
  # Whatever happens to this script, the kernel drops its mounts with the namespace.
  exec env TN_CLEAN_ROOT_NS=1 unshare --mount --propagation private bash "$0" "$@"
fi

sources=/etc/apt/sources.list.d/debian.sources
[ -f "$sources" ] || sources=/etc/apt/sources.list
tarball=$cache/root.tar
if [ ! -f "$tarball" ] || [ -n "$(find "$tarball" -mtime +7)" ]; then
  rm -rf "$tarball" "$cache/new-root.tar" "$cache/archives"
  start=$SECONDS
  # The lists stay in the root, so apt inside it resolves the package's dependencies without an update.
  mmdebstrap --quiet --variant=minbase --format=tar --skip=cleanup/apt/lists bookworm "$cache/new-root.tar" \
    "$sources" || fail "mmdebstrap could not make the root"
  mv "$cache/new-root.tar" "$tarball"
  echo "clean root made in $((SECONDS - start)) s"
fi
mkdir -p "$cache/archives/partial"

work=$(mktemp -d)
root=$work/root
mounts=()
cleanup() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -R "${mounts[i]}" 2>/dev/null || umount -Rl "${mounts[i]}"; done
  # Never across a mount still in place: the root's /dev is the machine's own.
  if grep -q "^$root" <<<"$(findmnt -rno TARGET)"; then
    echo "clean root: mounts left under $root" >&2
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT
bind() {  # SOURCE TARGET_IN_ROOT [mount options...]
  local target=$root$2
  mkdir -p "$target"
  mount "${@:3}" "$1" "$target"
  mounts+=("$target")
}

mkdir "$root"
tar -xf "$tarball" -C "$root"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# `apt` drops what it fetched once installed; kept, it fills the cache for the next run.
echo 'Binary::apt::APT::Keep-Downloaded-Packages "true";' > "$root/etc/apt/apt.conf.d/90tracknest-keep"
# A root thrown away after the run needs no syncing of each unpacked file.
echo force-unsafe-io > "$root/etc/dpkg/dpkg.cfg.d/90tracknest-unsafe-io"
bind proc /proc -t proc
bind sysfs /sys -t sysfs
bind /dev /dev --rbind
bind "$cache/archives" /var/cache/apt/archives --bind
[ -d /tmp/.X11-unix ] || install -d -m 1777 /tmp/.X11-unix
bind /tmp/.X11-unix /tmp/.X11-unix --bind
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

name=$(basename "$deb")
cp "$deb" "$root/root/$name"
start=$SECONDS
in_root sh -c "cd /root && DEBIAN_FRONTEND=noninteractive apt install -y -q ./$name" > "$work/apt.log" 2>&1 ||
  { tail -40 "$work/apt.log" >&2; fail "apt install ./$name failed in the clean root"; }
echo "installed in the clean root in $((SECONDS - start)) s"
[ "$(in_root dpkg-query -W -f='${Status}' tracknest-desktop)" = 'install ok installed' ] ||
  fail "the package is not installed after apt"

for exe in /usr/bin/tracknest-desktop /usr/libexec/tracknest-swap /usr/libexec/tracknest-analyser; do
  ! grep -q 'not found' <<<"$(in_root ldd "$exe")" || { in_root ldd "$exe" >&2; fail "$exe: unresolved libraries"; }
done

status=0
in_root tracknest-desktop >"$work/run.log" 2>&1 || status=$?
[ "$status" = 101 ] || { cat "$work/run.log" >&2; fail "without a display the installed program ended with $status, not 101"; }

# The machine's Xvfb, reached through its socket folder bound into the root.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null || true; cleanup' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
display=$(head -n1 "$work/display")
[ -n "$display" ] || fail "Xvfb did not start"
status=0
in_root DISPLAY=":$display" timeout 8 tracknest-desktop >"$work/run.log" 2>&1 || status=$?
[ "$status" = 124 ] || { cat "$work/run.log" >&2; fail "under Xvfb the installed program ended early with $status"; }
echo "clean root ok: $name installs and starts"
