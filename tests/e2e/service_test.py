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

    def test_media_from_the_service_host_are_fetched_over_its_trusted_certificate(self):
        app = self.start()
        # A TLS failure would keep the request from ever reaching the service; any answer shows trust.
        app.driver.execute_script(
            "const a = new Audio('https://localhost:48443/files/probe.mp3'); a.preload = 'auto'; a.load();")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if any(entry["path"] == "/files/probe.mp3" for entry in self.service.log()):
                break
            time.sleep(0.1)
        self.assertTrue(any(entry["path"] == "/files/probe.mp3" for entry in self.service.log()),
                        self.service.log())


if __name__ == "__main__":
    unittest.main()
