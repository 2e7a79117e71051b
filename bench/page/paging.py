#!/usr/bin/env python3
"""Paging the search list to 1 000 rows in the real app, signed in: each page of 50 rows handed to
the page's own `takePage`, timed with the style and layout it causes, against an append-only trial
that builds the same rows and only appends them. Also one favorite toggle in the 1 000-row list.

Needs the development build (automation), the devservice and a keyring: run it under
tests/integration/with-keyring.sh, in a network namespace of its own when others use port 48443."""

import argparse
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

PAGE_SIZE = 50
ROWS = 1000

# Both ways over the same pages, in the page's own script; each page is timed up to the layout it
# forces, and the loop yields between pages as a real answer would come in a task of its own.
TRIALS = """
const done = arguments[arguments.length - 1];
const [pages, size, way] = arguments;
const list = document.getElementById("results");
const answer = k => ({hasMore: true, hits: Array.from({length: size}, (_, i) => ({
    file_id: String(700000 + k * size + i), name: "Pista de prueba " + (k * size + i) + " (Extended Mix).mp3",
    extension: "mp3", size_bytes: 5242880 + i}))});
const pause = () => new Promise(resolve => setTimeout(resolve, 0));
(async () => {
  document.getElementById("query").value = "prueba";
  hits = []; offset = 0; hasMore = false; fav = []; render();
  await pause();
  const times = [];
  for (let k = 0; k < pages; k += 1) {
    const page = answer(k);
    const start = performance.now();
    if (way === "ours") takePage(page);
    else list.append(...page.hits.map(track).map(row));
    void list.offsetHeight;
    times.push(performance.now() - start);
    await pause();
  }
  let toggle = null;
  if (way === "ours" && hits.length > pages * size / 2) {
    const record = hits[Math.floor(hits.length / 2)];
    const start = performance.now();
    toggleFavorite(record);
    void list.offsetHeight;
    toggle = performance.now() - start;
    toggleFavorite(record);
  }
  const rows = list.children.length;
  hits = []; offset = 0; render();
  done({times, toggle, rows});
})();
"""


def parse_args():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--build", required=True, help="the development build directory")
    p.add_argument("--rounds", type=int, default=5, help="runs of each way, alternating")
    p.add_argument("--quick", action="store_true", help="one round of 3 pages: only keeps it working")
    p.add_argument("--verbose", action="store_true", help="print every page's time")
    return p.parse_args()


def main():
    args = parse_args()
    os.environ.setdefault("TN_DEVSERVICE", os.path.join(args.build, "tracknest-devservice"))
    os.environ.setdefault("TN_DEV_KEYS", os.path.join(args.build, "dev-keys"))
    import harness  # noqa: E402  (shared with the e2e tests)
    from xvfb import Display  # noqa: E402

    if os.environ.get("TN_KEYRING") != "unlocked":
        sys.exit("paging: run under tests/integration/with-keyring.sh")
    harness.APP = os.path.join(args.build, "tracknest-desktop")
    pages, rounds = (3, 1) if args.quick else (ROWS // PAGE_SIZE, args.rounds)

    display, home = Display(), harness.Home()
    service = harness.DevService()
    app = None
    try:
        harness.keep_session(service, "ana")
        app = harness.Session(home, display)
        app.driver.set_script_timeout(120)
        signed_in = "return profile !== null && !document.getElementById('library').hidden"
        if not app.wait_for(signed_in, 30):
            sys.exit("paging: the app did not sign in with the kept token")
        totals = {"ours": [], "append-only": []}
        slowest, toggles = [], []
        for n in range(rounds):
            for way in ("ours", "append-only") if n % 2 == 0 else ("append-only", "ours"):
                got = app.driver.execute_async_script(TRIALS, pages, PAGE_SIZE, way)
                if got["rows"] != pages * PAGE_SIZE:
                    sys.exit(f"paging: {way} drew {got['rows']} rows, not {pages * PAGE_SIZE}")
                totals[way].append(sum(got["times"]))
                if way == "ours":
                    slowest.append(max(got["times"]))
                    toggles.append(got["toggle"])
                if args.verbose:
                    print(f"  {way} round {n + 1}: " + " ".join(f"{t:.1f}" for t in got["times"]), file=sys.stderr)
        errors = app.driver.execute_script("return window.__tnPageErrors")
        if errors:
            sys.exit(f"paging: the page had errors: {errors}")
    finally:
        if app is not None:
            app.close()
        service.close()
        home.close()
        display.close()

    ours, trial = statistics.median(totals["ours"]), statistics.median(totals["append-only"])
    print(f"paging  {pages * PAGE_SIZE} rows in pages of {PAGE_SIZE}  ours {ours:.1f} ms  append-only {trial:.1f} ms"
          f"  ratio {ours / trial:.3f}  slowest page {statistics.median(slowest):.1f} ms"
          f"  favorite toggle {statistics.median(toggles):.1f} ms")


if __name__ == "__main__":
    main()
