#!/usr/bin/env python3
"""Writes the seeds that come from the test data or are too large to keep in the repository."""
import hashlib
import io
import json
import pathlib
import sys
import tarfile

root = pathlib.Path(__file__).resolve().parents[2]
out = pathlib.Path(sys.argv[1])


def write(target, data):
    folder = out / target
    folder.mkdir(parents=True, exist_ok=True)
    data = data.encode() if isinstance(data, str) else data
    (folder / hashlib.sha1(data).hexdigest()).write_bytes(data)


def nested(depth):
    return "[" * depth + "]" * depth


cases = json.loads((root / "tests/data/urltestdata.json").read_text(encoding="utf-8"))
for case in cases:
    if isinstance(case, dict):
        # A lone surrogate goes out as its would-be UTF-8 bytes: invalid text the parser must refuse.
        for text in (case["input"], case.get("href")):
            if text is not None:
                write("url", text.encode("utf-8", "surrogatepass"))

# The page's arguments 20,000 arrays deep, once through the dispatcher and once as a whole message.
write("args", "echo\n" + nested(20000))
write("bridge", json.dumps({"kind": "invoke", "name": "echo", "args": None}).replace("null", nested(20000)))

# A 120 KB body of nested arrays in a successful answer.
write("api", "200\n\n" + nested(61440))


def package(members, top="tracknest-desktop/"):
    """A gzip tar of (name, kind, data) members, kind one of file, dir, link, hard, char, fifo."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w:gz") as tar:
        for name, kind, data in members:
            info = tarfile.TarInfo(top + name if name is not None else top.rstrip("/"))
            info.mtime = 1700000000
            if kind == "file":
                info.size, info.mode = len(data), 0o755
                tar.addfile(info, io.BytesIO(data))
                continue
            info.type = {"dir": tarfile.DIRTYPE, "link": tarfile.SYMTYPE, "hard": tarfile.LNKTYPE,
                         "char": tarfile.CHRTYPE, "fifo": tarfile.FIFOTYPE}[kind]
            info.mode = 0o755
            if kind in ("link", "hard"):
                info.linkname = data
            tar.addfile(info)
    return buffer.getvalue()


# Update packages: a whole release tree, its "./" form, and each kind of entry the unpacker refuses.
release = [(None, "dir", b""), (".tracknest-bundle", "file", b"bundle\n"), ("bin/", "dir", b""),
           ("bin/tracknest-desktop", "file", b"#!/bin/sh\necho 0.4.0\n"), ("lib/libtn.so.1", "file", b"x" * 3000),
           ("lib/libtn.so", "link", "libtn.so.1"), ("bin/share", "link", "../share"),
           ("share/notes.txt", "file", b"notes")]
write("unpack", package(release))
write("unpack", package(release, "./tracknest-desktop/"))
for extra in [("../escaped", "file", b"x"), ("lib/out", "link", "../../../etc"), ("lib/abs", "link", "/etc/passwd"),
              ("lib/climb", "link", "share/../../.."), ("bin/null", "char", ""), ("bin/pipe", "fifo", ""),
              ("bin/again", "hard", "tracknest-desktop/bin/tracknest-desktop"), ("bin/share/planted", "file", b"x"),
              ("bin/tracknest-desktop", "file", b"twice")]:
    write("unpack", package(release + [extra]))
write("unpack", package([("etc/passwd", "file", b"x")], "/"))
