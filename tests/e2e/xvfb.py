"""An Xvfb server on a display number of its own choosing, for the e2e tests and the benchmarks."""

import os
import subprocess


class Display:
    def __init__(self):
        # Tests in network namespaces of their own all get display 0, and servers starting at the
        # same moment share its keymap file in /tmp: one of them can fail on a keymap the other is
        # writing and exit without a number. A server started again a moment later comes up.
        for _ in range(5):
            number = self._start()
            if number:
                self.name = ":" + number
                return
            self.process.wait(10)
        raise RuntimeError("Xvfb did not start")

    def _start(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            # -noreset: a program that restarts leaves the display without clients for a moment, and
            # a reset then would swallow its reconnection.
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"],
            pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as pipe:
            return pipe.readline().strip()

    def close(self):
        self.process.terminate()
        self.process.wait(10)
