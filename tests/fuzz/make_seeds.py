#!/usr/bin/env python3
"""Writes the seeds that come from the test data or are too large to keep in the repository."""
import hashlib
import json
import pathlib
import sys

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
