#!/usr/bin/python3
"""Start-up time to the page's first bridge call and idle memory of the app, each against a bare
WebKitGTK window, run side by side under one Xvfb. Prints one line per measure with its ratio.
For memory the bare window shows the app's own page files from the disk, where their script finds
no bridge, so that the ratio is the cost of the shell alone. With --devservice (the development
build, under tests/integration/with-keyring.sh) it adds the whole app signed in with one page of
search results shown, read `idle` seconds after that answer, against the bare window's empty page.

PSS divides each shared page among every process on the machine that maps it, so another WebKit
program running meanwhile lowers the readings it overlaps: run it on an otherwise idle machine."""

import argparse
import ctypes
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
from xvfb import Display  # noqa: E402  (shared with the e2e tests)
from signed_in import SignedIn  # noqa: E402

STARTUP_BUDGET = 1.20
MEMORY_BUDGET = 1.05
SIGNED_IN_BUDGET = 1.25
START_TIMEOUT = 60
PR_SET_CHILD_SUBREAPER = 36


def parse_args():
    here = os.path.dirname(os.path.abspath(__file__))
    default_build = os.path.join(os.path.dirname(os.path.dirname(here)), "build-bench")
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--build", default=default_build, help="build directory holding the programs")
    p.add_argument("--app", help="the app (default BUILD/tracknest-desktop)")
    p.add_argument("--bare", help="the bare window (default BUILD/bench/startup/tn-bench-bare-webview)")
    p.add_argument("--shim", help="the first-call shim (default BUILD/bench/startup/libtn_bench_first_call.so)")
    p.add_argument("--stamp", help="the stamping launcher (default BUILD/bench/startup/tn-bench-stamp-exec)")
    p.add_argument("--page", default=os.path.join(os.path.dirname(os.path.dirname(here)), "page"),
                   help="the page files the bare window shows for the memory reading (default: the repository's)")
    p.add_argument("--rounds", type=int, default=10, help="start-up runs of each program")
    p.add_argument("--memory-rounds", type=int, default=5, help="idle memory runs of each program")
    p.add_argument("--idle", type=float, default=5.0, help="seconds from start to the memory reading")
    p.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                   help="extra environment for both programs, e.g. WEBKIT_DISABLE_COMPOSITING_MODE=1")
    p.add_argument("--devservice", help="tracknest-devservice: adds the reading of the app signed in with one page "
                   "of search results shown (needs the development build and tests/integration/with-keyring.sh)")
    p.add_argument("--dev-keys", help="the devservice's key and certificate (default: dev-keys beside --devservice)")
    p.add_argument("--signed-in-only", action="store_true", help="only the signed-in reading")
    p.add_argument("--quick", action="store_true", help="one round of each, no warm-up: only keeps it working")
    p.add_argument("--verbose", action="store_true", help="print every sample and each process's memory")
    a = p.parse_args()
    a.app = a.app or os.path.join(a.build, "tracknest-desktop")
    a.bare = a.bare or os.path.join(a.build, "bench", "startup", "tn-bench-bare-webview")
    a.shim = a.shim or os.path.join(a.build, "bench", "startup", "libtn_bench_first_call.so")
    a.stamp = a.stamp or os.path.join(a.build, "bench", "startup", "tn-bench-stamp-exec")
    if a.signed_in_only and not a.devservice:
        p.error("--signed-in-only needs --devservice")
    if a.devservice:
        a.dev_keys = a.dev_keys or os.path.join(os.path.dirname(os.path.abspath(a.devservice)), "dev-keys")
        if not os.path.isfile(os.path.join(a.dev_keys, "cert.pem")):
            p.error(f"{a.dev_keys} holds no cert.pem")
    if a.quick:
        a.rounds = a.memory_rounds = 1
    if not os.path.isfile(os.path.join(a.page, "index.html")):
        p.error(f"{a.page} holds no index.html")
    for path in (a.app, a.bare, a.shim, a.stamp):
        if not os.path.isfile(path):
            p.error(f"{path} is missing: build the bench_startup target first")
    a.extra_env = {}
    for item in a.env:
        name, sep, value = item.partition("=")
        if not sep:
            p.error(f"--env wants NAME=VALUE, got {item!r}")
        a.extra_env[name] = value
    return a


def parent_map():
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold spaces and parentheses; the fields after its last ")" do not.
        parents[int(entry)] = int(stat[stat.rfind(")") + 2:].split()[1])
    return parents


def descendants(root, skip=()):
    """Every process below root, leaving out the subtrees of the pids in skip."""
    parents = parent_map()
    found, frontier = [], [root]
    while frontier:
        pid = frontier.pop()
        children = [c for c, p in parents.items() if p == pid and c not in skip]
        found += children
        frontier += children
    return found


class Processes:
    """Every process a run starts ends with the run: the driver adopts orphans (child subreaper),
    so web and network processes whose UI process is gone are still ours to end and reap."""

    def __init__(self, display):
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
        self.keep = {display.process.pid}

    def leftovers(self):
        # Xvfb's own children (xkbcomp) belong to the display, not to a run.
        return descendants(os.getpid(), skip=self.keep)

    def end_all(self):
        deadline = time.monotonic() + 10
        while True:
            left = self.leftovers()
            if not left:
                return
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            for pid in left:
                try:
                    os.waitpid(pid, os.WNOHANG)
                except ChildProcessError:
                    pass  # not ours yet: adopted once its parent is reaped
            if time.monotonic() > deadline:
                raise RuntimeError(f"processes {left} would not end")
            time.sleep(0.02)


class Run:
    """A fresh HOME and XDG folders for one start of one program, so no run finds another's caches."""

    def __init__(self, display, extra_env):
        self.root = tempfile.mkdtemp(prefix="tn-bench-")
        folders = {name: os.path.join(self.root, name) for name in ("config", "data", "cache", "runtime")}
        for path in folders.values():
            os.mkdir(path, 0o700)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DBUS_", "WEBKIT_", "GDK_", "GTK_", "LD_PRELOAD", "TN_BENCH_"))}
        env.update(HOME=self.root, XDG_CONFIG_HOME=folders["config"], XDG_DATA_HOME=folders["data"],
                   XDG_CACHE_HOME=folders["cache"], XDG_RUNTIME_DIR=folders["runtime"],
                   DISPLAY=display.name, GDK_BACKEND="x11", NO_AT_BRIDGE="1",
                   DBUS_SESSION_BUS_ADDRESS="disabled:")
        env.update(extra_env)
        self.env = env
        self.stderr_path = os.path.join(self.root, "stderr")

    def start(self, argv):
        with open(self.stderr_path, "wb") as err:
            return subprocess.Popen(argv, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=err, start_new_session=True)

    def stderr_tail(self):
        try:
            with open(self.stderr_path, errors="replace") as f:
                return f.read()[-2000:].strip()
        except OSError:
            return ""

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


def first_call_ms(args, display, processes, program):
    """Milliseconds from exec to the page's first message reaching native code."""
    run = Run(display, args.extra_env)
    try:
        result = os.path.join(run.root, "first-call")
        run.env["TN_BENCH_RESULT"] = result
        proc = run.start([args.stamp, "--preload", args.shim, program])
        try:
            proc.wait(START_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise RuntimeError(f"{program}: no bridge call within {START_TIMEOUT} s\n{run.stderr_tail()}")
        finally:
            proc.kill()
            proc.wait()
            processes.end_all()
        try:
            with open(result) as f:
                return int(f.read()) / 1e6
        except (OSError, ValueError):
            raise RuntimeError(f"{program} ended with status {proc.returncode} before any bridge call\n"
                               f"{run.stderr_tail()}")
    finally:
        run.close()


def pss_kib(pid):
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    raise RuntimeError(f"no Pss line for process {pid}")


def reading(pid):
    """PSS in KiB summed over pid and all its descendants, and the (name, KiB) of each process."""
    parts = []
    for each in [pid] + descendants(pid):
        try:
            with open(f"/proc/{each}/comm") as f:
                name = f.read().strip()
            parts.append((name, pss_kib(each)))
        except (OSError, RuntimeError):
            pass  # gone between listing and reading: it holds nothing now
    return sum(k for _, k in parts), parts


def idle_memory(args, display, processes, argv, env=None, settle=None):
    """The reading of a program `idle` seconds after start, or `idle` seconds after the monotonic
    time that `settle(pid, env)` returns; and the seconds from start to that time."""
    program = argv[0]
    run = Run(display, args.extra_env)
    run.env.update(env or {})
    try:
        started = time.monotonic()
        proc = run.start(argv)
        try:
            ready = settle(proc.pid, run.env) if settle else started
            time.sleep(max(0.0, ready + args.idle - time.monotonic()))
            if proc.poll() is not None:
                raise RuntimeError(f"{program} ended with status {proc.returncode} before the reading\n"
                                   f"{run.stderr_tail()}")
            return reading(proc.pid) + (ready - started,)
        finally:
            proc.kill()
            proc.wait()
            processes.end_all()
    finally:
        run.close()


def ratio_line(label, app, bare, unit, budget, digits):
    ratio = app / bare
    over = ", over" if ratio > budget else ""
    return (f"{label:<8} app {app:.{digits}f} {unit}  bare {bare:.{digits}f} {unit}  "
            f"ratio {ratio:.2f} (budget {budget:.2f}{over})")


def alternating(rounds):
    """App and bare in turns, the first of each round swapping so neither always follows the other."""
    for i in range(rounds):
        yield ("app", "bare") if i % 2 == 0 else ("bare", "app")


def startup_row(args, display, processes, programs):
    if not args.quick:
        for name in ("app", "bare"):
            first_call_ms(args, display, processes, programs[name])
    times = {"app": [], "bare": []}
    for order in alternating(args.rounds):
        for name in order:
            times[name].append(first_call_ms(args, display, processes, programs[name]))
    if args.verbose:
        for name in ("app", "bare"):
            print(f"#   startup {name}: " + " ".join(f"{t:.0f}" for t in times[name]) + " ms", flush=True)
    print(ratio_line("startup", statistics.median(times["app"]), statistics.median(times["bare"]),
                     "ms", STARTUP_BUDGET, 0), flush=True)


def memory_row(args, display, processes, label, budget, runs):
    """Prints the ratio of idle memory; `runs` gives for "app" and "bare", from the seconds the app
    last took from start to being ready, the (argv, env, settle) of one reading."""
    memory = {"app": [], "bare": []}
    lag = 0.0
    for order in alternating(args.memory_rounds):
        for name in order:
            argv, env, settle = runs[name](lag)
            total, parts, waited = idle_memory(args, display, processes, argv, env, settle)
            memory[name].append(total)
            if name == "app":
                lag = waited
            if args.verbose:
                detail = ", ".join(f"{n} {k / 1024:.1f}" for n, k in parts)
                print(f"#   {label} {name}: {total / 1024:.1f} MiB in {len(parts)} processes: {detail}", flush=True)
    print(ratio_line(label, statistics.median(memory["app"]) / 1024, statistics.median(memory["bare"]) / 1024,
                     "MiB", budget, 1), flush=True)


def main():
    args = parse_args()
    programs = {"app": args.app, "bare": args.bare}
    display = Display()
    processes = Processes(display)
    try:
        extra = " ".join(args.env) or "none"
        print(f"# {args.app} against {args.bare}; {args.rounds} start-up and {args.memory_rounds} memory "
              f"rounds, medians{'' if args.quick else ', after one warm-up start each'}; extra env: {extra}",
              flush=True)
        if not args.signed_in_only:
            startup_row(args, display, processes, programs)

        if not args.signed_in_only:
            memory_row(args, display, processes, "memory", MEMORY_BUDGET, {
                "app": lambda lag: ([args.app], None, None),
                "bare": lambda lag: ([args.bare, "--page", args.page], None, None)})
        if args.devservice:
            signed_in = SignedIn(args.devservice, args.dev_keys)
            processes.keep.add(signed_in.service.process.pid)  # it serves every run, not one
            try:
                print(f"# signed in as one account, {signed_in.hits} results of the query shown; the bare window "
                      f"is read as long after its start as the app was in its last round", flush=True)
                bus = {"DBUS_SESSION_BUS_ADDRESS": signed_in.bus}

                def app(lag):
                    mark = signed_in.mark()
                    return [args.app], bus, lambda pid, env: signed_in.show_results(pid, env, mark)
                memory_row(args, display, processes, "signed-in", SIGNED_IN_BUDGET, {
                    "app": app,
                    "bare": lambda lag: ([args.bare], bus, lambda pid, env: time.monotonic() + lag)})
            finally:
                signed_in.close()
        return 0
    except RuntimeError as error:
        print(f"bench/startup failed: {error}", file=sys.stderr)
        return 1
    finally:
        processes.end_all()
        display.close()


if __name__ == "__main__":
    sys.exit(main())
