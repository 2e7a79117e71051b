"""What a failed command leaves for a developer, through the real app and the devservice: one line
in the failure log of the state folder with the cause the page never sees, and with
TRACKNEST_DEBUG_HTTP=1 libcurl's account of each exchange; neither holds the token or the link.

Run inside `with-keyring.sh`: the session token is kept there before the app starts."""

import os
import re
import unittest

from harness import SignedInTest


class FailureLogTest(SignedInTest):
    def test_a_broken_download_is_logged_with_its_cause_and_no_secret(self):
        folder = os.path.join(self.home.root, "Downloads")
        os.makedirs(folder)
        self.service.control("file", {"file_id": "960", "name": "960.mp3", "extension": "mp3", "size_bytes": 200_000})
        # The file host breaks off the body: no answer the member could use, a cause worth keeping.
        self.service.control("scenario", {"path": "files/960", "drop_after": 50_000})
        state = os.path.join(self.home.root, "state")
        app = self.start({"XDG_STATE_HOME": state, "TRACKNEST_DEBUG_HTTP": "1"})
        got = app.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            window.__TRACKNEST__.invoke("download", {id: "960", name: "Pista.mp3", job: "j-1"})
              .then((path) => done({path}), (error) => done({error}));
        """)
        # The page gets the member's failure and nothing more.
        net = "No se pudo conectar con el servicio. Comprueba Internet e inténtalo nuevamente."
        self.assertEqual(got, {"error": {"status": 0, "message": net}})

        requests = self.service.log()
        token = next(r["headers"]["authorization"] for r in requests
                     if r["path"].endswith("file-url")).removeprefix("Bearer ")
        link_query = next(r["query"] for r in requests if r["path"] == "/files/960")
        self.assertTrue(token and link_query.startswith("sig="), (token, link_query))

        with open(os.path.join(state, "app.tracknest.desktop", "failures.log")) as f:
            lines = f.read().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertRegex(lines[0], r'^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ command=download status=0 message="' + re.escape(net) + '" '
                                   r'cause="curl 18 \(Transferred a partial file\): transfer closed with 150000 bytes '
                                   r'remaining to read \(after HTTP 200\)"$')
        for secret in (token, link_query, "localhost:48443/files"):
            self.assertNotIn(secret, lines[0])

        # The app's standard error goes where the driver's does.
        app.log.seek(0)
        said = app.log.read().decode(errors="replace")
        # The requests are there, headers and all, with the secrets masked.
        self.assertRegex(said, r"> POST /wp-json/tracknest-desktop/v1/file-url HTTP")
        self.assertIn("> Authorization: <masked>", said)
        # The file host's link may carry its signature in its path as well as in its query.
        self.assertRegex(said, r"> GET /<masked> HTTP")
        self.assertRegex(said, re.compile(r"^< HTTP/1.1 200", re.M))
        for secret in (token, link_query, "/files/960"):
            self.assertNotIn(secret, said)


if __name__ == "__main__":
    unittest.main()
