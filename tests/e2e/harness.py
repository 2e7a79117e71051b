"""Runs the development build under its own Xvfb, driven through WebKitWebDriver."""

import http.client
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.webdriver.common.options import ArgOptions
from selenium.webdriver.remote.remote_connection import RemoteConnection

from xvfb import Display

APP = os.environ.get("TN_APP", "")
SCREENSHOTS = os.environ.get("TN_SCREENSHOTS", "")
AXE = os.environ.get("TN_AXE", "")
WINDOW_SHOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "window_shot.py")
RECORD_BROWSER = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "integration", "record-browser.sh"))

# A WebDriver call that never answers fails the test instead of holding it until the suite's limit.
RemoteConnection.set_timeout(90)


def until(condition, timeout=10):
    """Polls `condition` until it returns a truthy value or the time is up; returns its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.05)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Home:
    """An isolated HOME with its own XDG folders, so runs never share or leave state."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tn-e2e-")
        self.config = os.path.join(self.root, "config")
        self.data = os.path.join(self.root, "data")
        self.cache = os.path.join(self.root, "cache")

    def env(self, display):
        # A test run inside a keyring wrapper hands the app that bus; any other run gets none,
        # so nothing ever reaches the real user's keyring.
        bus = os.environ.get("DBUS_SESSION_BUS_ADDRESS") if os.environ.get("TN_KEYRING") else None
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "DBUS_", "WEBKIT_"))}
        env.update(HOME=self.root, XDG_CONFIG_HOME=self.config, XDG_DATA_HOME=self.data,
                   XDG_CACHE_HOME=self.cache, DISPLAY=display, GDK_BACKEND="x11", NO_AT_BRIDGE="1",
                   DBUS_SESSION_BUS_ADDRESS=bus or "disabled:")
        return env

    def app_dir(self):
        return os.path.join(self.config, "app.tracknest.desktop")

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Session:
    """WebKitWebDriver plus one run of the app (or of another WebKit browser: its name and binary);
    `driver` is the selenium session."""

    def __init__(self, home, display, extra_env=None, browser=("Tracknest Desktop", None)):
        env = home.env(display.name)
        env.update(extra_env or {})
        options = ArgOptions()
        options.set_capability("browserName", browser[0])
        options.set_capability("webkitgtk:browserOptions", {"binary": browser[1] or APP, "args": ["--automation"]})
        # Under heavy load a start has been seen never to reach the driver; a second start tells
        # that apart from a program that cannot start at all, and says so.
        for attempt in (1, 2):
            try:
                self.start_driver(env, options)
                return
            except Exception as error:
                self.end_driver_group()
                # What the driver and the program said is the only trace of why the start failed.
                self.log.seek(0)
                said = self.log.read().decode(errors="replace")[-4000:]
                print(f"WebDriver session did not start ({error!r}); its output:\n{said}", file=sys.stderr)
                if attempt == 2:
                    raise
                print("starting again", file=sys.stderr)

    def start_driver(self, env, options):
        self.port = free_port()
        self.log = tempfile.TemporaryFile()
        # A group of its own, so that a start that failed can be ended with the program it began.
        self.webdriver = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}"], env=env,
                                          stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.monotonic() + 20
        while True:
            try:
                self.driver = webdriver.Remote(f"http://127.0.0.1:{self.port}", options=options)
                self.driver.set_script_timeout(30)
                return
            except Exception:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.2)

    def end_driver_group(self):
        try:
            os.killpg(self.webdriver.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.webdriver.wait(10)

    def wait_for(self, script, timeout=10):
        """Polls a script returning a truthy value; returns it."""
        return until(lambda: self.driver.execute_script(script), timeout)

    def invoke(self, name, args=None):
        """Calls a command through the page's bridge: {"resolved": value} or {"rejected": reason}."""
        return self.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "window.__TRACKNEST__.invoke(arguments[0], arguments[1])"
            ".then(v => done({resolved: v}), e => done({rejected: e}));",
            name, args if args is not None else {})

    def app_pid(self):
        """The program the driver started, or None once it has ended."""
        pid = self.webdriver.pid
        try:
            with open(f"/proc/{pid}/task/{pid}/children") as f:
                children = f.read().split()
        except OSError:
            return None
        return children[0] if children else None

    def app_running(self):
        return self.app_pid() is not None

    def close(self):
        try:
            self.driver.quit()
            # The app writes its window state on the way out: wait until it has really ended.
            until(lambda: not self.app_running())
        finally:
            self.webdriver.terminate()
            self.webdriver.wait(10)
            self.log.close()


class AppTest(unittest.TestCase):
    """One display and one home per test; `start()` runs the app, as often as a test needs."""

    def setUp(self):
        self.assertTrue(APP and os.access(APP, os.X_OK), "TN_APP must name the development build")
        self.display = Display()
        self.home = Home()
        self.sessions = []
        self.addCleanup(self.home.close)
        self.addCleanup(self.display.close)

    # Evidence for a person and for the audit.

    def screenshot(self, app, name):
        if SCREENSHOTS:
            os.makedirs(SCREENSHOTS, exist_ok=True)
            # A snapshot shows the last painted frame: let the page paint its present state first.
            app.driver.execute_async_script(
                "const done = arguments[arguments.length - 1];"
                "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100)));")
            # Read from the display, not through WebDriver: see window_shot.py.
            subprocess.run([sys.executable, WINDOW_SHOT, app.app_pid(), os.path.join(SCREENSHOTS, name + ".png")],
                           env=dict(os.environ, DISPLAY=self.display.name), check=True, timeout=30)

    def audit(self, app, name, excuse=None):
        """The axe audit of what the page shows: no serious or critical finding. `excuse(id, target, data)`,
        given a finding's rule, one node and what axe measured there, may return why that node is
        let pass; the reason is printed with the finding."""
        self.assertTrue(AXE and os.path.isfile(AXE), "TN_AXE must name axe.min.js (scripts/setup installs it)")
        self.screenshot(app, name)
        if not app.driver.execute_script("return typeof window.axe === 'object'"):
            with open(AXE) as f:
                app.driver.execute_script(f.read())
        found = app.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            axe.run(document, {resultTypes: ['violations']}).then(
                r => done(r.violations.map(v => ({id: v.id, impact: v.impact, nodes: v.nodes.map(n => ({
                    target: n.target.join(' '), data: (n.any[0] || {}).data || null}))}))),
                e => done([{id: 'axe failed', impact: 'critical', nodes: [{target: String(e), data: null}]}]));""")
        serious = []
        for finding in found:
            for node in finding["nodes"]:
                why = excuse(finding["id"], node["target"], node["data"] or {}) if excuse else None
                print(f"axe, {name} view: {finding['impact']} {finding['id']} {node['target']}"
                      + (f": {why}" if why else ""), file=sys.stderr)
                if finding["impact"] in ("serious", "critical") and not why:
                    serious.append((finding["id"], node["target"]))
        self.assertEqual(serious, [], f"accessibility of the {name} view")

    def start(self, extra_env=None, binary=None):
        session = Session(self.home, self.display, extra_env, ("Tracknest Desktop", binary))
        self.sessions.append(session)
        session.wait_for("return document.readyState === 'complete'")
        self.assertTrue(session.wait_for("return Array.isArray(window.__tnPageErrors)"), "no page error recorder")
        return session

    def assert_no_page_errors(self, session):
        """The development build records every uncaught error and unhandled rejection of the page."""
        self.assertEqual(session.driver.execute_script("return window.__tnPageErrors"), [])

    def stop(self, session):
        self.sessions.remove(session)
        try:
            self.assert_no_page_errors(session)
        finally:
            session.close()

    def tearDown(self):
        try:
            for session in self.sessions:
                self.assert_no_page_errors(session)
        finally:
            for session in self.sessions:
                session.close()

    def xdotool(self, *args, check=False):
        """xdotool on this test's display; what it printed, split into words."""
        return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=20, check=check,
                              env=dict(os.environ, DISPLAY=self.display.name)).stdout.split()

    def window_state(self):
        with open(os.path.join(self.home.app_dir(), ".window-state.json")) as f:
            return json.load(f)


def recording_browser(record):
    """The environment of a browser that opens nothing and writes what it was asked to open to `record`."""
    return {"BROWSER": RECORD_BROWSER, "TN_BROWSER_RECORD": record}


def require_keyring(test):
    test.assertEqual(os.environ.get("TN_KEYRING"), "unlocked", "run me through with-keyring.sh")


def keep_session(service, account):
    """Stores a valid token of the account in the keyring, as a pairing of an earlier run would."""
    token = service.control("token", {"account": account})["token"]
    subprocess.run(["secret-tool", "store", "--label=Tracknest Desktop", "service", "app.tracknest.desktop",
                    "account", "session"], input=token, text=True, check=True)
    return token


class DevService:
    """tracknest-devservice on the development build's origin, https://localhost:48443."""

    PORT = 48443

    def __init__(self):
        keys = os.environ["TN_DEV_KEYS"]
        self.cert = os.path.join(keys, "cert.pem")
        self.data = tempfile.mkdtemp(prefix="tn-devservice-")
        self.process = subprocess.Popen(
            [os.environ["TN_DEVSERVICE"], "--port", str(self.PORT), "--cert", self.cert,
             "--key", os.path.join(keys, "key.pem"), "--data", self.data]
            + (["--media", os.environ["TN_DEV_MEDIA"]] if os.environ.get("TN_DEV_MEDIA") else []),
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("listening on"):
            self.process.kill()
            raise RuntimeError("devservice did not start: " + line)
        self.context = ssl.create_default_context(cafile=self.cert)

    def request(self, method, path, body=None):
        connection = http.client.HTTPSConnection("localhost", self.PORT, context=self.context, timeout=10)
        try:
            payload = None if body is None else json.dumps(body)
            headers = {} if body is None else {"Content-Type": "application/json"}
            connection.request(method, path, body=payload, headers=headers)
            answer = connection.getresponse()
            return answer.status, answer.read().decode()
        finally:
            connection.close()

    def control(self, what, body=None):
        status, text = self.request("POST", "/__control/" + what, body if body is not None else {})
        if status != 200:
            raise RuntimeError(f"control {what}: {status} {text}")
        return json.loads(text) if text else None

    def log(self):
        return json.loads(self.request("GET", "/__control/log")[1])

    def close(self):
        self.process.terminate()
        self.process.wait(10)
        shutil.rmtree(self.data, ignore_errors=True)


class SignedInTest(AppTest):
    """A devservice and a kept session of "ana": the app signs in on its own when it starts.

    Run inside `with-keyring.sh`, where the token is kept."""

    def setUp(self):
        super().setUp()
        require_keyring(self)
        self.service = DevService()
        self.addCleanup(self.service.close)
        keep_session(self.service, "ana")
