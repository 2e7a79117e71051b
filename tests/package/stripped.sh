# Sourced by the package checks. check_stripped PROGRAM DEBUG_FILE: the program holds no symbols
# and no debug data, and its debug link names DEBUG_FILE with that file's checksum, which holds
# the program's debug data.
check_stripped() {
  local program=$1 debug=$2
  local sections
  sections=$(readelf -S -W "$program") || fail "$program is no ELF file"
  ! grep -Eq ' \.(symtab|debug_[a-z]+) ' <<<"$sections" || fail "$program is not stripped"
  [ -f "$debug" ] || fail "no debug file $debug"
  # Matched on captured text: under pipefail, grep -q leaving a pipe early can kill its writer with
  # SIGPIPE, and the check then fails on a file that passes.
  grep -q ' \.debug_info ' <<<"$(readelf -S -W "$debug" 2>/dev/null)" || fail "$debug holds no debug data"
  python3 - "$program" "$debug" <<'PY' || fail "$program links to no matching $debug"
import os, struct, subprocess, sys, tempfile, zlib
program, debug = sys.argv[1:]
with tempfile.NamedTemporaryFile() as link:
    subprocess.run(["objcopy", "--dump-section", ".gnu_debuglink=" + link.name, program, os.devnull],
                   check=True, stderr=subprocess.DEVNULL)
    data = open(link.name, "rb").read()
name = data[:data.index(b"\0")].decode()
crc, = struct.unpack("<I", data[-4:])
assert name == os.path.basename(debug), (name, debug)
assert crc == zlib.crc32(open(debug, "rb").read()), "checksum"
PY
}
