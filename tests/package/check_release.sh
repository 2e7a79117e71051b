#!/usr/bin/env bash
# The README's release steps as a person types them, with a throwaway key: a key pair made with a
# password, then the release script against the real origin (nothing is sent to it). Checks what
# it leaves: the package signed by that key, its feed entry, and a bundle holding that key.
#   check_release.sh SOURCE_DIR RELEASE_BUILD_DIR   (the build folder is kept for the next run)
set -euo pipefail
source=$(realpath "$1")
mkdir -p "$2"
export TN_RELEASE_BUILD=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$(dirname "$0")/stripped.sh"
cd "$work"

# minisign asks for the password twice when making the key and once when signing.
printf 'throwaway\nthrowaway\n' | minisign -G -p release.pub -s release.key >keys.log 2>&1 ||
  { cat keys.log >&2; fail "minisign made no key pair"; }
url=https://tracknest.app/desktop-updates/tracknest-desktop_0.3.5_linux-x86_64.tar.gz
printf 'throwaway\n' | "$source"/scripts/release 0.3.5 release.key out https://tracknest.app/desktop-updates/tracknest-desktop_0.3.5_linux-x86_64.tar.gz \
  -DTRACKNEST_ORIGIN=https://tracknest.app -DTRACKNEST_UPDATE_PUBKEY="$(base64 -w0 release.pub)" >release.log 2>&1 ||
  { tail -30 release.log >&2; fail "the release script failed"; }

package=out/tracknest-desktop_0.3.5_linux-x86_64.tar.gz
[ "$(tail -n1 release.log)" = "$package" ] || fail "the script names another package: $(tail -n1 release.log)"
minisign -V -q -p release.pub -m "$package" -x "$package.minisig" || fail "the package's signature is not the key's"
grep -q 'Trusted comment: version:0.3.5$' <<<"$(minisign -V -p release.pub -m "$package" -x "$package.minisig")" ||
  fail "the signature's trusted comment is not the version"
URL=$url SIG=$(base64 -w0 "$package.minisig") python3 - out/linux-x86_64.json <<'PY' || fail "feed entry"
import json, os, sys
entry = json.load(open(sys.argv[1]))
assert entry["version"] == "0.3.5", entry
assert entry["platforms"] == {"linux-x86_64-app": {"url": os.environ["URL"], "signature": os.environ["SIG"]}}, entry
assert "notes" not in entry, entry
PY

mkdir unpacked
tar -xzf "$package" -C unpacked
[ "$(ls -A unpacked)" = tracknest-desktop ] || fail "the package's top folder is not the bundle"
for f in .tracknest-bundle bin/tracknest-desktop libexec/tracknest-swap libexec/tracknest-analyser share/applications/app.tracknest.desktop.desktop; do
  [ -e "unpacked/tracknest-desktop/$f" ] || fail "the bundle lacks $f"
done
# The programs are stripped; the symbols come beside the package, ready to unpack over the bundle.
mkdir debug
tar -xzf out/tracknest-desktop_0.3.5_linux-x86_64.debug.tar.gz -C debug
for program in bin/tracknest-desktop libexec/tracknest-swap; do
  check_stripped "unpacked/tracknest-desktop/$program" "debug/tracknest-desktop/$(dirname $program)/.debug/$(basename $program).debug"
done
[ -z "$(find unpacked -name '*.debug')" ] || fail "the package carries debug files"
# The program checks its updates against the key the release was signed with.
grep -qF "$(base64 -w0 release.pub)" unpacked/tracknest-desktop/bin/tracknest-desktop ||
  fail "the program holds another update key"
echo "release example ok"
