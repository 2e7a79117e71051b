"""Commands with arguments through the real bridge: a missing or mistyped argument is refused by
the shell with a plain text and never reaches the service; the folder and site commands answer.

Run inside `with-keyring.sh`, which holds the session token that makes a search go out."""

import os
import unittest

from harness import SignedInTest, recording_browser, until


class CommandArgumentsTest(SignedInTest):
    def setUp(self):
        super().setUp()
        self.record = os.path.join(self.home.root, "browser-record")
        self.app = self.start(recording_browser(self.record))
        # The page signs in with the kept token on its own; what the test sends comes after that.
        self.assertTrue(self.app.wait_for("return document.getElementById('sideStatus').textContent === 'Conectado'", 20),
                        "the kept session did not sign in")
        self.requests_before = len(self.service.log())

    def rest_requests(self):
        return [entry for entry in self.service.log()[self.requests_before:] if entry["path"].startswith("/wp-json/")]

    def test_a_missing_or_mistyped_argument_is_refused_before_the_command_runs(self):
        cases = [
            ("search", {"q": "salsa", "media": "all"}, "offset"),
            ("search", {"q": "salsa", "media": "all", "offset": "0"}, "offset"),
            ("search", {"q": "salsa", "media": "all", "offset": -1}, "offset"),
            ("search", {"q": "salsa", "media": "all", "offset": 1.5}, "offset"),
            ("search", {"q": "salsa", "media": "all", "offset": 4294967296}, "offset"),
            ("search", {"q": 5, "media": "all", "offset": 0}, "q"),
            ("search", {"q": "salsa", "offset": 0}, "media"),
            ("media_url", {}, "id"),
            ("media_url", {"id": 100001}, "id"),
        ]
        for name, args, argument in cases:
            with self.subTest(name=name, args=args):
                answer = self.app.invoke(name, args)
                self.assertIn("rejected", answer)
                reason = answer["rejected"]
                self.assertIsInstance(reason, str, "a plain text, not a failure record")
                self.assertIn(f'"{argument}"', reason)
                self.assertIn(f'"{name}"', reason)
        self.assertEqual(self.rest_requests(), [])

        # The same calls with their arguments right do reach the service, under the session.
        found = self.app.invoke("search", {"q": "salsa", "media": "all", "offset": 0})
        self.assertIn("resolved", found, found)
        self.assertIn("hits", found["resolved"])
        self.assertEqual([e["path"] for e in self.rest_requests()], ["/wp-json/tracknest-desktop/v1/search"])
        refused = self.app.invoke("search", {"q": "salsa", "media": "ALL", "offset": 0})
        self.assertEqual(refused, {"rejected": {"status": 400, "message": "Búsqueda inválida."}})
        self.assertEqual(len(self.rest_requests()), 1)

    def test_folder_and_site_commands_answer_through_the_bridge(self):
        # A fresh home keeps no folder file: the user's Downloads folder, nothing written.
        self.assertEqual(self.app.invoke("folder"), {"resolved": os.path.join(self.home.root, "Downloads")})
        self.assertFalse(os.path.exists(os.path.join(self.home.app_dir(), "download-folder.json")))

        self.assertEqual(self.app.invoke("open_site"), {"resolved": None})
        # An opener still busy after a few seconds counts as opened: on a loaded machine the answer
        # can come before the browser it starts has written its record.
        def opened():
            try:
                with open(self.record, "rb") as f:
                    return f.read().split(b"\0")[:-1]
            except FileNotFoundError:
                return []
        self.assertEqual(until(opened, 15), [b"https://localhost:48443/?tn_desktop_account=1"])
        self.assertEqual(self.rest_requests(), [])


if __name__ == "__main__":
    unittest.main()
