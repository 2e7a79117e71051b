#!/usr/bin/env python3
"""Reads the benchmarks' output on stdin and prints one table of their ratios against the budgets.
Exits 1 when a benchmark printed no result, so a broken benchmark is never a missing row."""

import re
import sys

NUM = r"([0-9.]+)"
# (label, budget, pattern, which groups give ours, theirs and the ratio, unit[, what a single value
# is measured against])
ROWS = [
    ("download, wall time", "1.05 x", rf"^download .*ours {NUM} ms\s+curl\+sync {NUM} ms\s+wall ratio {NUM}", "ms"),
    ("download, CPU time", "1.10 x", rf"^download .*cpu ratio {NUM}", None),
    ("download, peak RSS growth", "16 MiB", rf"^download .*rss growth {NUM} MiB", "MiB"),
    ("queue batch, wall time", "1.10 x", rf"^queue batch .*ours {NUM} ms\s+curl {NUM} ms\s+wall ratio {NUM}", "ms"),
    ("two downloads at once, wall time", "1.05 x",
     rf"^two at once .*ours {NUM} ms\s+curl {NUM} ms\s+wall ratio {NUM}", "ms"),
    ("two downloads at once, CPU time", "1.10 x", rf"^two at once .*cpu ratio {NUM}", None),
    ("sequential session calls", "1.2 x", rf"^api .*ours {NUM} ms\s+curl {NUM} ms\s+ratio {NUM}", "ms"),
    ("start to the page's first command", "1.2 x", rf"^startup\s+app {NUM} ms\s+bare {NUM} ms\s+ratio {NUM}", "ms"),
    ("idle memory of the shell (PSS)", "1.05 x", rf"^memory\s+app {NUM} MiB\s+bare {NUM} MiB\s+ratio {NUM}", "MiB"),
    ("idle memory, signed in, results shown", "1.25 x",
     rf"^signed-in\s+app {NUM} MiB\s+bare {NUM} MiB\s+ratio {NUM}", "MiB"),
    ("signature check, pre-hashed", "1.0 x", rf"^verify .*ours {NUM} ms\s+minisign {NUM} ms\s+ratio {NUM}", "ms"),
    ("paging the search list to 1 000 rows", "1.2 x",
     rf"^paging .*ours {NUM} ms\s+append-only {NUM} ms\s+ratio {NUM}", "ms"),
    ("slowest page of 50 rows", "20 ms", rf"^paging .*slowest page {NUM} ms", "ms", "a fixed limit"),
    # A ratio that must reach its budget rather than stay under it: playing time over wall time.
    ("analysis of local files, one worker", ">= 100 x", rf"^analysis .*wall {NUM} s\s+audio {NUM} s\s+ratio {NUM}", "s"),
]
# Absolute budgets: (label, budget, pattern whose one group is ours, unit, what it is measured from).
LIMITS = [
    ("rescan of 2 000 unchanged files", "1000 ms", rf"^rescan .*ours {NUM} ms", "ms", "-"),
    ("local view, 5 000 rows, first draw", "100 ms", rf"^view first draw .*ours {NUM} ms", "ms", "listing handed over"),
    ("local view, 5 000 rows, sort", "100 ms", rf"^view sort .*ours {NUM} ms", "ms", "sort asked"),
]
NOT_MEASURED = []


def main():
    text = sys.stdin.read()
    lines = [("what", "ours", "measured against", "result", "budget", "verdict")]
    missing = []
    for label, budget, pattern, unit, *against in ROWS:
        found = re.search(pattern, text, re.M)
        if not found:
            missing.append(label)
            lines.append((label, "-", "-", "no result", budget, "MISSING"))
            continue
        values = [float(v) for v in found.groups()]
        at_least = budget.startswith(">=")
        limit = float(budget.removeprefix(">=").split()[0])
        if len(values) == 3:
            ours, theirs, ratio = values
            within = ratio >= limit if at_least else ratio <= limit
            lines.append((label, f"{ours:.1f} {unit}", f"{theirs:.1f} {unit}", f"{ratio:.3f} x", budget,
                          "ok" if within else ("UNDER" if at_least else "OVER")))
        elif unit:  # an absolute growth
            lines.append((label, f"{values[0]:.1f} {unit}", (against or ["before the download"])[0],
                          f"{values[0]:.1f} {unit}",
                          budget, "ok" if values[0] <= limit else "OVER"))
        else:
            lines.append((label, "-", "-", f"{values[0]:.3f} x", budget, "ok" if values[0] <= limit else "OVER"))
    for label, budget, pattern, unit, start in LIMITS:
        found = re.search(pattern, text, re.M)
        if not found:
            missing.append(label)
            lines.append((label, "-", "-", "no result", budget, "MISSING"))
            continue
        ours = float(found.group(1))
        lines.append((label, f"{ours:.1f} {unit}", start, f"{ours:.1f} {unit}", budget,
                      "ok" if ours <= float(budget.split()[0]) else "OVER"))
    for label, budget in NOT_MEASURED:
        lines.append((label, "-", "-", "not measured", budget, ""))
    widths = [max(len(row[i]) for row in lines) for i in range(len(lines[0]))]
    for n, row in enumerate(lines):
        print("  ".join(cell.ljust(w) for cell, w in zip(row, widths)).rstrip())
        if n == 0:
            print("  ".join("-" * w for w in widths))
    if missing:
        print("no result from: " + ", ".join(missing), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
