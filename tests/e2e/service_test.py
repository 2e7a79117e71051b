"""The app and the service: nothing is sent at start-up, and no session means no request."""

import unittest

from harness import AppTest, DevService, until


class ServiceTest(AppTest):
    def setUp(self):
        super().setUp()
        self.service = DevService()
        self.addCleanup(self.service.close)

    def test_start_up_sends_nothing_and_session_without_a_token_is_refused_locally(self):
        app = self.start()
        # Signed out once the page's own start-up has asked for the session, which sends nothing.
        self.assertTrue(app.wait_for("return document.getElementById('sideStatus').textContent === 'Sin sesión'"))
        self.assertEqual(self.service.log(), [])

        answer = app.invoke("session")
        self.assertEqual(answer, {"rejected": {"status": 401, "message": "Inicia sesión."}})
        self.assertEqual(self.service.log(), [])

    def test_media_from_the_service_host_are_fetched_over_its_trusted_certificate(self):
        app = self.start()
        # A TLS failure would keep the request from ever reaching the service; any answer shows trust.
        app.driver.execute_script(
            "const a = new Audio('https://localhost:48443/files/probe.mp3'); a.preload = 'auto'; a.load();")
        # A loaded machine takes a while to set up the media pipeline that sends the request.
        fetched = until(lambda: any(entry["path"] == "/files/probe.mp3" for entry in self.service.log()), 20)
        self.assertTrue(fetched, self.service.log())

    def test_navigation_away_from_the_app_is_refused(self):
        app = self.start()
        # A page the view could load: the service's host is trusted, and the page answers.
        app.driver.execute_script("window.location.href = 'https://localhost:48443/tn-desktop/approve'")
        # Were it allowed, the request would reach the service within milliseconds and the page
        # would be replaced; give it far longer than that.
        left = until(lambda: self.service.log() or app.driver.current_url != "tracknest://localhost/index.html",
                     timeout=3)
        self.assertFalse(left, self.service.log())
        self.assertEqual(app.driver.current_url, "tracknest://localhost/index.html")


if __name__ == "__main__":
    unittest.main()
