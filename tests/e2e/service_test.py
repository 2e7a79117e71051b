"""The app and the service: nothing is sent at start-up, and no session means no request."""

import time
import unittest

from harness import AppTest, DevService


class ServiceTest(AppTest):
    def setUp(self):
        super().setUp()
        self.service = DevService()
        self.addCleanup(self.service.close)

    def test_start_up_sends_nothing_and_session_without_a_token_is_refused_locally(self):
        app = self.start()
        time.sleep(1.5)
        self.assertEqual(self.service.log(), [])

        answer = app.invoke("session")
        self.assertEqual(answer, {"rejected": {"status": 401, "message": "Inicia sesión."}})
        self.assertEqual(self.service.log(), [])


if __name__ == "__main__":
    unittest.main()
