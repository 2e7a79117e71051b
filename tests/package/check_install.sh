#!/usr/bin/env bash
# Installs a build as a bundle and into a system prefix, and checks the files each form holds:
# validated desktop entry and AppStream data, icons of the right sizes, the marker only in the bundle.
#   check_install.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
id=app.tracknest.desktop
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$(dirname "$0")/stripped.sh"

png_size() {  # width x height from the PNG header
  python3 - "$1" <<'PY'
import struct, sys
head = open(sys.argv[1], "rb").read(24)
assert head[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
print("%dx%d" % struct.unpack(">II", head[16:24]))
PY
}

check_tree() {  # ROOT: the files every form shares
  local root=$1
  [ -x "$root/bin/tracknest-desktop" ] || fail "$root: no program"
  [ -x "$root/libexec/tracknest-swap" ] || fail "$root: no swap helper"
  [ -x "$root/libexec/tracknest-analyser" ] || fail "$root: no analyser helper"
  desktop-file-validate "$root/share/applications/$id.desktop" || fail "desktop entry refused"
  appstreamcli validate --no-net "$root/share/metainfo/$id.metainfo.xml" || fail "AppStream data refused"
  grep -qx "Icon=$id" "$root/share/applications/$id.desktop" || fail "desktop entry names another icon"
  local icons=$root/share/icons/hicolor
  for pair in 32x32:32x32 128x128:128x128 128x128@2:256x256 256x256:256x256; do
    local dir=${pair%%:*} want=${pair##*:}
    [ "$(png_size "$icons/$dir/apps/$id.png")" = "$want" ] || fail "$dir icon is not $want"
  done
  grep -q '<svg' "$icons/scalable/apps/$id.svg" || fail "no scalable icon"
  icotool -l "$root/share/tracknest-desktop/tracknest.ico" > "$work/ico"
  for w in 32 128 256; do grep -q -- "--width=$w " "$work/ico" || fail "ICO lacks $w px"; done
  icns2png -l "$root/share/tracknest-desktop/tracknest.icns" > "$work/icns"
  for w in 32x32 128x128 256x256; do grep -q "$w" "$work/icns" || fail "ICNS lacks $w"; done
}

cmake --install "$build" --prefix "$work/bundle" >/dev/null
check_tree "$work/bundle"
[ -f "$work/bundle/.tracknest-bundle" ] || fail "bundle without its marker"
# The symbols stay out of the bundle until asked for, and then land where the debugger looks.
[ -z "$(find "$work/bundle" -name '*.debug')" ] || fail "the bundle carries debug files"
cmake --install "$build" --prefix "$work/bundle" --component debug >/dev/null
for program in bin/tracknest-desktop libexec/tracknest-swap; do
  check_stripped "$work/bundle/$program" "$work/bundle/$(dirname $program)/.debug/$(basename $program).debug"
done
grep -q 'src/main/main.cpp' <<<"$(gdb -batch -ex 'info line main' "$work/bundle/bin/tracknest-desktop" 2>&1)" ||
  fail "the debugger finds no symbols for the installed program"
[ ! -e "$work/bundle/share/polkit-1" ] || fail "the bundle carries a polkit action for a helper it does not hold there"

for prefix in /usr /usr/local; do
  DESTDIR="$work/root" cmake --install "$build" --prefix "$prefix" >/dev/null
  check_tree "$work/root$prefix"
  check_stripped "$work/root$prefix/bin/tracknest-desktop" "$build/debug/tracknest-desktop.debug"
  [ ! -e "$work/root$prefix/.tracknest-bundle" ] || fail "system install under $prefix carries the bundle marker"
  "$(dirname "$0")/check_policy.sh" "$work/root$prefix/share/polkit-1/actions/app.tracknest.desktop.update.policy" \
    "$prefix/libexec/tracknest-swap"
done
echo "install forms ok"
