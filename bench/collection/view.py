#!/usr/bin/python3
"""The view "En este equipo" with 5 000 rows, in the real app signed in: the time from handing the
page the listing to the first painted frame, and the same for a sort by BPM; each under 100 ms.
The table holds the first rows of the order; more are appended as the member scrolls.

Needs the development build and a keyring with the session (run it through
tests/integration/with-keyring.sh), and takes the devservice's fixed port: run it in a network
namespace of its own when others may use it."""

import argparse
import os
import statistics
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from harness import DevService, Home, Session, keep_session  # noqa: E402
from xvfb import Display  # noqa: E402

BUDGET_MS = 100

# Builds the listing in the page, then times one step to the next painted frame.
MEASURE = """
const [count, step] = arguments;
const done = arguments[arguments.length - 1];
if (step === "draw") {
  window.__benchTracks = [];
  for (let i = 0; i < count; i += 1) {
    window.__benchTracks.push({id: 1000000 + i, path: "carpeta/pista " + i + ".mp3", title: "Pista " + i,
      artist: "Artista " + (i % 300), album: null, genre: ["House", "Techno", "Disco"][i % 3], year: null,
      comment: null, bpm: 70 + (i * 37) % 110 + 0.5, bpm_locked: false, key: ((i % 12) + 1) + (i % 2 ? "A" : "B"),
      key_locked: false, duration: 180 + i % 200, added: "2026-12-31", size: 5000000, state: "read", reason: "",
      analysed: true, gain: -5});
  }
}
const rows = document.getElementById("colRows");
const start = performance.now();
if (step === "draw") applyListing(window.__benchTracks);
else { colSort = {column: "bpm", descending: false}; placeRows(); }
void rows.offsetHeight;
requestAnimationFrame(() => {
  const painted = performance.now() - start;
  done([painted, rows.rows.length]);
});
"""


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--build", required=True, help="the development build")
    p.add_argument("--rows", type=int, default=5000)
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--quick", action="store_true", help="one round of 500 rows: only keeps it working")
    p.add_argument("--verbose", action="store_true")
    args = p.parse_args()
    if args.quick:
        args.rows, args.rounds = 500, 1
    os.environ.setdefault("TN_DEVSERVICE", os.path.join(args.build, "tracknest-devservice"))
    os.environ.setdefault("TN_DEV_KEYS", os.path.join(args.build, "dev-keys"))
    import harness
    harness.APP = os.path.join(args.build, "tracknest-desktop")

    display, home, service = Display(), Home(), DevService()
    session = None
    try:
        keep_session(service, "ana")
        session = Session(home, display)
        session.wait_for("return profile !== null", 30)
        session.driver.find_element("css selector", '.nav [data-view="collection"]').click()
        session.wait_for("return colLoaded", 20)
        draws, sorts = [], []
        for _ in range(args.rounds):
            # A fresh page for each round, so every first draw starts from an empty table.
            session.driver.execute_script("colTracks = new Map(); colRowsById = new Map(); colOrder = [];"
                                          "colSort = {column: 'added', descending: true};"
                                          "document.getElementById('colRows').replaceChildren();")
            draws.append(session.driver.execute_async_script(MEASURE, args.rows, "draw"))
            sorts.append(session.driver.execute_async_script(MEASURE, args.rows, "sort"))
            if args.verbose:
                print(f"# draw {draws[-1]}, sort {sorts[-1]}")
        draw = statistics.median(d[0] for d in draws)
        sort = statistics.median(s[0] for s in sorts)
        print(f"view first draw  {args.rows} rows  ours {draw:.1f} ms  rows in the table {draws[0][1]}  "
              f"budget {BUDGET_MS} ms")
        print(f"view sort  {args.rows} rows  ours {sort:.1f} ms  rows in the table {sorts[0][1]}  budget {BUDGET_MS} ms")
        # The table of bench/run judges the figures; timings on a loaded machine are no failure.
        return 0
    finally:
        if session:
            session.close()
        service.close()
        home.close()
        display.close()


if __name__ == "__main__":
    sys.exit(main())
