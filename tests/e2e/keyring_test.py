"""Start-up against a locked keyring that would prompt for its password: no wait, no session.

Run inside `xvfb-run with-keyring.sh --locked`, which stores a valid token and locks the keyring."""

import os
import time
import unittest

from harness import AppTest, DevService, keep_session, require_keyring


class LockedKeyringTest(AppTest):
    """Run inside `xvfb-run with-keyring.sh --locked`."""

    def test_the_page_answers_while_the_keyring_waits_and_start_up_does_not_wait_for_the_member(self):
        self.assertEqual(os.environ.get("TN_KEYRING"), "locked", "run me through with-keyring.sh --locked")
        begun = time.monotonic()
        app = self.start()
        # The session waits for the start-up read of the keyring, which waits three seconds on its
        # unlock prompt. A call that is held for a while therefore reached a page that was already
        # up and answering while that read was under way; had the page waited for the read, the
        # call would be answered at once.
        timing = app.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const invoked = performance.now();
            window.__TRACKNEST__.invoke("session").then(value => ({resolved: value}), error => ({rejected: error}))
                .then(answer => done({answer, held: performance.now() - invoked}));
        """)
        self.assertEqual(timing["answer"], {"rejected": {"status": 401, "message": "Inicia sesión."}})
        self.assertGreater(timing["held"], 500, "the page only came up once the keyring's read was over")
        self.assertLess(time.monotonic() - begun, 20, "start-up waited for the member to answer the prompt")


class StoredSessionTest(AppTest):
    """Run inside `with-keyring.sh`: a token kept by an earlier run is the session at start."""

    def test_a_kept_token_is_the_session_at_start(self):
        require_keyring(self)
        service = DevService()
        self.addCleanup(service.close)
        token = keep_session(service, "beto")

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
