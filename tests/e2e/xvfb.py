"""An Xvfb server on a display number of its own choosing, for the e2e tests and the benchmarks."""

import os
import subprocess


class Display:
    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            # -noreset: a program that restarts leaves the display without clients for a moment, and
            # a reset then would swallow its reconnection.
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number

    def close(self):
        self.process.terminate()
        self.process.wait(10)
