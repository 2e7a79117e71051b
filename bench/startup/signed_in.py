"""The app signed in against the devservice with one page of search results on show, reached the
way a member gets there: a token kept in the keyring, and a query typed into the search field as
keystrokes through the X server (xdotool), with no automation in the app that would cost memory."""

import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))

QUERY = "clean"
ACCOUNT = "ana"
# From the window's first focus, past the menu toggle, the six views and sign-out, to the search field.
TABS_TO_QUERY = 9
TIMEOUT = 30
REST = "/wp-json/tracknest-desktop/v1/"


def until(condition, what, timeout=TIMEOUT):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise RuntimeError(f"{what} within {timeout} s")
        time.sleep(0.05)


class SignedIn:
    """The devservice on the development origin and a token of one account kept in the keyring of
    the session bus this runs under (tests/integration/with-keyring.sh)."""

    def __init__(self, devservice, keys):
        if os.environ.get("TN_KEYRING") != "unlocked":
            raise RuntimeError("the signed-in reading needs a keyring: run under tests/integration/with-keyring.sh")
        os.environ["TN_DEVSERVICE"] = devservice
        os.environ["TN_DEV_KEYS"] = keys
        from harness import DevService, keep_session  # noqa: E402  (shared with the e2e tests)
        self.service = DevService()
        try:
            self.token = keep_session(self.service, ACCOUNT)
            hits = self.ask_search()
        except Exception:
            self.service.close()
            raise
        if not hits:
            self.service.close()
            raise RuntimeError(f"the devservice finds nothing for {QUERY!r}")
        self.hits = len(hits)
        self.bus = os.environ["DBUS_SESSION_BUS_ADDRESS"]

    def ask_search(self):
        """The first page the service answers for the query, asked as the app asks it."""
        import http.client
        connection = http.client.HTTPSConnection("localhost", self.service.PORT, context=self.service.context,
                                                 timeout=10)
        try:
            body = json.dumps({"q": QUERY, "media": "all", "offset": 0})
            connection.request("POST", REST + "search", body=body,
                               headers={"Content-Type": "application/json", "Authorization": "Bearer " + self.token})
            answer = connection.getresponse()
            text = answer.read().decode()
        finally:
            connection.close()
        if answer.status != 200:
            raise RuntimeError(f"search as the app asks it: {answer.status} {text}")
        return json.loads(text)["hits"]

    def calls(self, name):
        return [e for e in self.service.log() if e["path"].rsplit("/", 1)[-1] == name]

    def mark(self):
        """What the service has seen so far: taken before a start, handed to show_results."""
        return len(self.calls("session")), len(self.calls("search"))

    def show_results(self, pid, env, mark):
        """Waits for the app (pid) to sign in, types the query into its search field and waits for
        the page's search to reach the service; returns the monotonic time of that answer."""
        sessions, searches = mark
        until(lambda: len(self.calls("session")) > sessions, "the app did not sign in with the kept token")
        window = until(lambda: xdotool(env, "search", "--onlyvisible", "--pid", str(pid)).split(),
                       "no window of the app showed")[0]
        # The library view shows once the session's answer is in; a moment for the page to draw it.
        time.sleep(1)
        xdotool(env, "windowfocus", "--sync", window)
        xdotool(env, "key", "--delay", "50", *["Tab"] * TABS_TO_QUERY)
        xdotool(env, "type", "--delay", "30", QUERY)

        def answered():
            sent = self.calls("search")[searches:]
            return sent and (sent[-1]["json"] or {}).get("q") == QUERY \
                and sent[-1]["json"].get("offset") == 0 and sent
        sent = until(answered, f"the page sent no search for {QUERY!r}: the keystrokes missed its field")
        # The page waits out its debounce once more after the last key: a later search would follow it.
        time.sleep(1)
        if len(self.calls("search")) - searches != len(sent):
            raise RuntimeError("the page searched again after the full query")
        return time.monotonic() - 1

    def close(self):
        self.service.close()


def xdotool(env, *args):
    done = subprocess.run(["xdotool", *args], env=env, capture_output=True, text=True, timeout=TIMEOUT)
    if done.returncode != 0 and args[0] != "search":
        raise RuntimeError(f"xdotool {' '.join(args)}: {done.stderr.strip()}")
    return done.stdout
