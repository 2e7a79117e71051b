"""scripts/demo headless and with no network: it checks the machine and builds what it runs, its
service and app start within a minute, the member approves the printed sign-in address, the
signed-in search view lists the demo catalog, a row plays and another downloads, and Ctrl-C leaves
nothing running. Its browser gives the sign-in hint for the sign-in page only, and `--update`
publishes a newer release that the side bar offers.

Run inside `own-network.sh` and `with-keyring.sh`, so the sign-in is kept in a keyring of the test's own."""

import http.client
import json
import os
import re
import signal
import ssl
import subprocess
import sys
import threading
import time
import unittest
import socket
import uuid

from selenium import webdriver
from selenium.webdriver.common.by import By
from selenium.webdriver.common.options import ArgOptions

from harness import APP, free_port, require_keyring, until
from steps import SEARCH_DRAWN
from xvfb import Display

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
ORIGIN_PORT = 48443


def network_links():
    """The interfaces of this network namespace, as netlink tells them (sysfs may show another's)."""
    listed = subprocess.run(["ip", "-o", "link", "show"], capture_output=True, text=True, check=True).stdout
    return [line.split(":")[1].strip() for line in listed.splitlines()]


def processes_marked(mark):
    """Ids of processes whose environment holds `mark`: the demo and everything it started."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if mark in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


class DemoRun(unittest.TestCase):
    """One run of scripts/demo with `args`, its output collected, ended with all it started."""

    args = []

    def setUp(self):
        require_keyring(self)
        self.assertEqual(network_links(), ["lo"], "run me through own-network.sh")
        # A desktop session makes the user's Downloads folder; the app takes it as it is.
        os.makedirs(os.path.join(os.environ["HOME"], "Downloads"), exist_ok=True)
        self.display = Display()
        self.addCleanup(self.display.close)
        self.mark = f"TN_DEMO_RUN={uuid.uuid4().hex}"
        self.driver_port = free_port()
        env = {k: v for k, v in os.environ.items() if not k.startswith("WEBKIT_")}
        # Not prepared: the demo checks the machine and builds as a member's first run does, here
        # in a build that is up to date.
        env.update(DISPLAY=self.display.name, GDK_BACKEND="x11", NO_AT_BRIDGE="1",
                   TN_DEMO_BUILD=os.path.dirname(APP),
                   TN_DEMO_DRIVER_PORT=str(self.driver_port),
                   # No browser here: the demo must still show where to approve.
                   BROWSER="false")
        key, value = self.mark.split("=")
        env[key] = value
        # A terminal's shell leaves Ctrl-C to its programs; a runner started in the background hands
        # it down ignored, which a script can then neither trap nor restore.
        self.started = time.monotonic()
        self.demo = subprocess.Popen(["bash", os.path.join(ROOT, "scripts", "demo")] + self.args, env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                     start_new_session=True,
                                     preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        self.output = []
        reader = threading.Thread(target=lambda: self.output.extend(self.demo.stdout), daemon=True)
        reader.start()
        self.addCleanup(self.end_demo)
        self.context = ssl.create_default_context(
            cafile=os.path.join(os.path.dirname(APP), "dev-keys", "cert.pem"))

    def end_demo(self):
        if self.demo.poll() is None:
            os.killpg(self.demo.pid, signal.SIGKILL)
            self.demo.wait(10)
        # Whatever a failing demo left behind is ended here, so no test after this one meets it.
        for pid in processes_marked(self.mark.encode()):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def said(self, text):
        return any(text in line for line in list(self.output))

    def control(self, what, body):
        connection = http.client.HTTPSConnection("localhost", ORIGIN_PORT, context=self.context, timeout=10)
        try:
            connection.request("POST", "/__control/" + what, body=json.dumps(body),
                               headers={"Content-Type": "application/json"})
            answer = connection.getresponse()
            return answer.status, answer.read().decode()
        finally:
            connection.close()

    def connect(self, binary=APP):
        options = ArgOptions()
        options.set_capability("browserName", "Tracknest Desktop")
        options.set_capability("webkitgtk:browserOptions", {"binary": binary, "args": ["--automation"]})
        deadline = time.monotonic() + 30
        while True:
            try:
                driver = webdriver.Remote(f"http://127.0.0.1:{self.driver_port}", options=options)
                driver.set_script_timeout(30)
                return driver
            except Exception:
                if time.monotonic() > deadline or self.demo.poll() is not None:
                    raise
                time.sleep(0.2)


class DemoTest(DemoRun):
    def test_demo_signs_in_plays_downloads_and_stops_cleanly(self):
        self.assertTrue(until(lambda: self.said("is running"), 60), "".join(self.output))
        driver = self.connect()
        text = lambda element: driver.execute_script(
            "return document.getElementById(arguments[0]).textContent", element)
        self.assertTrue(until(lambda: driver.execute_script("return document.readyState === 'complete'"), 20))
        first_window = time.monotonic() - self.started
        print(f"demo: first window after {first_window:.1f} s", file=sys.stderr)
        self.assertLess(first_window, 60)

        driver.find_element(By.ID, "connect").click()
        self.assertTrue(until(lambda: text("code") != "", 15), "no pairing code shown")
        self.assertTrue(until(lambda: self.said("To sign in, open and approve: https://localhost:48443/tn-desktop/approve?key="), 10),
                        "".join(self.output))
        # Said once the opener has tried and given up, which takes it a while.
        self.assertTrue(until(lambda: self.said("No browser could open it"), 15), "".join(self.output))
        # The printed approval line is one a person can paste: run as printed, it signs in.
        approve = next(line.strip() for line in self.output if line.strip().startswith("curl "))
        self.assertIn("/__control/approve", approve)
        subprocess.run(["sh", "-c", approve + " >/dev/null"], check=True, timeout=20)

        self.assertTrue(until(lambda: text("sideStatus") == "Conectado", 20), text("sideStatus"))
        self.assertEqual(text("accountName"), "Ana Morales")
        self.assertTrue(driver.execute_script(
            "return ['library', 'searchTools'].every(id => document.getElementById(id).getClientRects().length > 0)"))

        # The member searches the demo catalog as anyone would: its rows are drawn on the page.
        rows = lambda: driver.execute_script(
            "return [...document.querySelectorAll('#results .result')]"
            ".map(r => [r.dataset.fileId, r.querySelector('.result-name').textContent])")
        driver.find_element(By.ID, "query").send_keys("tracknest demo")
        # A pause in the typing lets a search for part of the query draw rows that the search for
        # all of it draws again: the rows to press are those of the last search, once it is over.
        searched = lambda: driver.execute_script(SEARCH_DRAWN)
        self.assertTrue(until(lambda: searched() and len(rows()) == 5, 20), rows())
        self.assertIn(["400001", "Tracknest Demo - Tono La 440 (Clean).mp3"], rows())

        # A row plays: its audio streams from the service and its clock runs.
        row = lambda file_id, label: driver.find_element(
            By.CSS_SELECTOR, f'#results .result[data-file-id="{file_id}"] button[aria-label^="{label} "]')
        row("400001", "Reproducir").click()
        clock = lambda: driver.execute_script(
            "const m = document.getElementById('media');"
            "return (m.getAttribute('src') || '').includes('/files/400001?') && !m.paused ? m.currentTime : -1")
        self.assertTrue(until(lambda: clock() > 0.3, 15), clock())
        first = clock()
        self.assertTrue(until(lambda: clock() > first + 0.5, 10), (first, clock()))

        # A row downloads: the file lands in the default folder with the service's bytes.
        row("400002", "Descargar").click()
        driver.find_element(By.CSS_SELECTOR, '.nav [data-view="downloads"]').click()
        folder = os.path.join(os.environ["HOME"], "Downloads")
        self.assertTrue(until(lambda: text("downloadFolder") == folder, 10), text("downloadFolder"))
        saved = os.path.join(folder, "Tracknest Demo - Tono Mi 330 (Intro).mp3")
        status = lambda: driver.execute_script(
            "return [...document.querySelectorAll('.job-status')].map(s => s.textContent)")
        self.assertTrue(until(lambda: status() == ["Guardado: " + saved], 20), status())
        with open(os.path.join(os.path.dirname(APP), "dev-media", "400002.mp3"), "rb") as made, \
                open(saved, "rb") as got:
            self.assertEqual(got.read(), made.read())

        # Ctrl-C in the terminal reaches the demo's foreground group.
        os.killpg(self.demo.pid, signal.SIGINT)
        self.assertEqual(self.demo.wait(30), 130)
        self.assertEqual(until(lambda: not processes_marked(self.mark.encode()), 20), True,
                         processes_marked(self.mark.encode()))
        for port in (ORIGIN_PORT, self.driver_port):
            with self.assertRaises(ConnectionRefusedError):
                with socket.create_connection(("127.0.0.1", port), timeout=2):
                    pass


class DemoBrowserTest(unittest.TestCase):
    """The demo's browser with none to hand the address to: what it tells the terminal."""

    def test_only_the_sign_in_page_gets_the_sign_in_hint(self):
        browser = os.path.join(ROOT, "scripts", "demo-browser")
        env = dict(os.environ, TN_DEMO_USER_BROWSER="false", TN_DEMO_CERT="/keys/cert.pem")
        sign_in = "https://localhost:48443/tn-desktop/approve?key=abc"
        said = lambda url: subprocess.run([browser, url], env=env, capture_output=True, text=True,
                                          check=True, timeout=30).stderr
        hint = said(sign_in)
        self.assertIn("To sign in, open and approve: " + sign_in, hint)
        self.assertIn("curl --cacert /keys/cert.pem ", hint)
        self.assertIn("No browser could open it", hint)
        for other in ("https://localhost:48443/", "https://localhost:48443/tn-desktop/approve-help",
                      "https://tracknest.app/tn-desktop/approve?key=abc"):
            told = said(other)
            self.assertNotIn("sign in", told, other)
            self.assertNotIn("curl", told, other)
            self.assertIn("No browser could open " + other, told)


class DemoUpdateTest(DemoRun):
    """`scripts/demo --update`: the app runs from a bundle and the update panel offers a newer release."""

    args = ["--update"]

    def test_a_newer_release_is_offered_in_the_side_bar(self):
        # The first run builds the release, which takes minutes; the test's build folder keeps it.
        self.assertTrue(until(lambda: self.said("is running"), 600), "".join(self.output))
        published = next(line for line in self.output if line.startswith("Release "))
        version = re.match(r"Release (\S+) is published", published).group(1)
        bundle = next(line for line in self.output if line.startswith("Bundle: ")).removeprefix("Bundle: ").strip()
        driver = self.connect(os.path.join(bundle, "bin", "tracknest-desktop"))
        # The quiet check a few seconds after the start finds it.
        offered = lambda: driver.execute_script(
            "return [document.getElementById('updateState').textContent,"
            " document.getElementById('installUpdate').hidden]")
        self.assertTrue(until(lambda: offered() == [f"Nueva versión {version} disponible.", False], 30), offered())


if __name__ == "__main__":
    unittest.main()
