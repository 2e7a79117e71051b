"""Start-up against a locked keyring that would prompt for its password: no wait, no session.

Run inside `xvfb-run with-keyring.sh --locked`, which stores a valid token and locks the keyring."""

import os
import subprocess
import time
import unittest

from harness import AppTest, DevService


class LockedKeyringTest(AppTest):
    """Run inside `xvfb-run with-keyring.sh --locked`."""

    def test_the_page_shows_while_the_keyring_waits_and_start_up_does_not_wait_for_the_member(self):
        self.assertEqual(os.environ.get("TN_KEYRING"), "locked", "run me through with-keyring.sh --locked")
        begun = time.monotonic()
        app = self.start()
        # The keyring's read waits three seconds on its prompt; the page must not wait for it.
        navigation_began = app.driver.execute_script("return performance.timeOrigin") / 1000
        self.assertLess(navigation_began - app.app_started_at(), 2.0)
        # The session waits for that read, which gives up instead of waiting for the member.
        answer = app.invoke("session")
        self.assertEqual(answer, {"rejected": {"status": 401, "message": "Inicia sesión."}})
        self.assertLess(time.monotonic() - begun, 20)


class StoredSessionTest(AppTest):
    """Run inside `with-keyring.sh`: a token kept by an earlier run is the session at start."""

    def test_a_kept_token_is_the_session_at_start(self):
        self.assertEqual(os.environ.get("TN_KEYRING"), "unlocked", "run me through with-keyring.sh")
        service = DevService()
        self.addCleanup(service.close)
        token = service.control("token", {"account": "beto"})["token"]
        subprocess.run(["secret-tool", "store", "--label=Tracknest Desktop", "service", "app.tracknest.desktop",
                        "account", "session"], input=token, text=True, check=True)

        app = self.start()
        answer = app.invoke("session")
        self.assertIn("resolved", answer, answer)
        self.assertTrue(answer["resolved"]["access_allowed"])
        sent = [entry for entry in service.log() if entry["path"].endswith("/session")]
        self.assertEqual(len(sent), 1)
        self.assertEqual(sent[0]["headers"]["authorization"], "Bearer " + token)


if __name__ == "__main__":
    unittest.main()
