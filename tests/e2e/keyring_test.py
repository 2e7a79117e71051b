"""Start-up against a locked keyring that would prompt for its password: no wait, no session.

Run inside `xvfb-run with-keyring.sh --locked`, which stores a valid token and locks the keyring."""

import os
import subprocess
import time
import unittest

from harness import AppTest, DevService


class LockedKeyringTest(AppTest):
    """Run inside `xvfb-run with-keyring.sh --locked`."""

    def test_start_up_does_not_wait_for_the_unlock_prompt(self):
        self.assertEqual(os.environ.get("TN_KEYRING"), "locked", "run me through with-keyring.sh --locked")
        begun = time.monotonic()
        app = self.start()
        answer = app.invoke("session")
        self.assertLess(time.monotonic() - begun, 5)
        self.assertEqual(answer, {"rejected": {"status": 401, "message": "Inicia sesión."}})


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
        # The page asks for the session once at start and signs in with the kept token.
        self.assertTrue(app.wait_for("return document.getElementById('sideStatus').textContent === 'Conectado'"))
        self.assertEqual(app.driver.execute_script("return document.getElementById('accountName').textContent"),
                         "Beto Ramírez")
        sent = [entry for entry in service.log() if entry["path"].endswith("/session")]
        self.assertEqual(len(sent), 1)
        self.assertEqual(sent[0]["headers"]["authorization"], "Bearer " + token)


if __name__ == "__main__":
    unittest.main()
