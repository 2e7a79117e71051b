#!/usr/bin/env bash
# Makes the Debian package of a build with CPack and checks it: control data with computed
# dependencies, the file list of the system form, that apt would install it here, that the
# unpacked program finds every library, and that it starts.
#   check_deb.sh BUILD_DIR [OUT_DIR]   (the package stays in OUT_DIR when one is given)
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out=${2:-$work/out}
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$(dirname "$0")/stripped.sh"

mkdir -p "$out"
out=$(cd "$out" && pwd)
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb=$out/tracknest-desktop_${version}_amd64.deb
[ -f "$deb" ] || fail "no package $deb"

[ "$(dpkg-deb -f "$deb" Package)" = tracknest-desktop ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "architecture"
depends=$(dpkg-deb -f "$deb" Depends)
# dpkg-shlibdeps computed these from the program's libraries; none of them is listed by hand.
for lib in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libcurl4 libsecret-1-0 libsodium23 libarchive13 libbrotli1 libidn2-0; do
  grep -Eq "(^|, )$lib( |,|$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
grep -q xdg-utils <<<"$depends" || fail "Depends lacks the opener's xdg-utils"
grep -q gstreamer1.0-plugins-base <<<"$depends" || fail "Depends lacks the analyser's gstreamer1.0-plugins-base"

dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|' > "$work/files"
for f in /usr/bin/tracknest-desktop /usr/libexec/tracknest-swap /usr/libexec/tracknest-analyser \
         /usr/share/applications/app.tracknest.desktop.desktop \
         /usr/share/metainfo/app.tracknest.desktop.metainfo.xml \
         /usr/share/icons/hicolor/32x32/apps/app.tracknest.desktop.png \
         /usr/share/icons/hicolor/128x128/apps/app.tracknest.desktop.png \
         /usr/share/icons/hicolor/128x128@2/apps/app.tracknest.desktop.png \
         /usr/share/icons/hicolor/256x256/apps/app.tracknest.desktop.png \
         /usr/share/tracknest-desktop/tracknest.ico /usr/share/tracknest-desktop/tracknest.icns \
         /usr/share/polkit-1/actions/app.tracknest.desktop.update.policy; do
  grep -qxF "$f" "$work/files" || fail "package lacks $f"
done
! grep -q 'tracknest-bundle' "$work/files" || fail "the system form carries the bundle marker"
! grep -Eqv '^/usr(/|$)|^/$' "$work/files" || fail "package installs outside /usr"

# apt resolves the package and every dependency it names from this machine's archive.
apt-get install --simulate -q "$deb" > "$work/apt" 2>&1 || { cat "$work/apt" >&2; fail "apt would not install it"; }
grep -q '^Inst tracknest-desktop\|tracknest-desktop is already the newest' "$work/apt" ||
  { cat "$work/apt" >&2; fail "apt plans no install of the package"; }

dpkg-deb -x "$deb" "$work/root"
exe=$work/root/usr/bin/tracknest-desktop
check_stripped "$exe" "$build/debug/tracknest-desktop.debug"
check_stripped "$work/root/usr/libexec/tracknest-swap" "$build/debug/tracknest-swap.debug"
! grep -q '\.debug$' "$work/files" || fail "the package carries debug files"
"$(dirname "$0")/check_policy.sh" "$work/root/usr/share/polkit-1/actions/app.tracknest.desktop.update.policy" \
  /usr/libexec/tracknest-swap
! grep -q 'not found' <<<"$(ldd "$exe")" || { ldd "$exe" >&2; fail "unresolved libraries"; }

mkdir -p "$work/home"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share \
       XDG_CACHE_HOME=$work/home/.cache
status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$exe" >/dev/null 2>&1 || status=$?
[ "$status" = 101 ] || fail "without a display the program ended with $status, not 101"
# With a display it opens its window and keeps running until ended.
status=0
xvfb-run -a timeout 8 "$exe" >"$work/run.log" 2>&1 || status=$?
[ "$status" = 124 ] || { cat "$work/run.log" >&2; fail "under Xvfb the program ended early with $status"; }
echo "package ok: $deb"
