"""The update commands in the running app: registered, decoded and answered through the bridge."""

import os
import tempfile
import unittest

from harness import AppTest, DevService


class UpdateTest(AppTest):
    def setUp(self):
        super().setUp()
        self.service = DevService()
        self.addCleanup(self.service.close)
        folder = tempfile.TemporaryDirectory(prefix="tn-update-e2e-")
        self.addCleanup(folder.cleanup)
        # check_update does not verify, so any bytes stand in for the package and its signature.
        self.package = os.path.join(folder.name, "package.tar.gz")
        self.signature = os.path.join(folder.name, "package.tar.gz.minisig")
        for path in (self.package, self.signature):
            with open(path, "wb") as out:
                out.write(b"stand-in")

    def feed_requests(self):
        return [entry for entry in self.service.log() if entry["path"].startswith("/desktop-updates/")]

    def test_a_build_tree_reads_the_feed_but_does_not_install(self):
        app = self.start()
        self.assertEqual(app.invoke("updater_enabled"), {"resolved": False})

        self.assertEqual(app.invoke("check_update"), {"resolved": None})
        self.service.control("release", {"version": "v0.4.0", "package_file": self.package,
                                         "signature_file": self.signature})
        self.assertEqual(app.invoke("check_update"), {"resolved": "0.4.0"})
        requests = self.feed_requests()
        self.assertEqual([r["path"] for r in requests], ["/desktop-updates/linux-x86_64.json"] * 2)
        self.assertEqual(requests[0]["headers"]["accept"], "application/json")

        self.assertEqual(app.invoke("install_update", {"version": "0.4.0"}),
                         {"rejected": {"status": 0, "message": "Actualizaciones no configuradas."}})
        self.assertEqual(len(self.feed_requests()), 2, "outside a bundle the feed is not read to install")

    def test_the_offered_release_s_notes_are_given_for_its_version_only(self):
        app = self.start()
        notes = "Cola de descargas.\n<b>Negrita</b> & <img src=x onerror=alert(1)>"
        self.service.control("release", {"version": "0.4.0", "package_file": self.package,
                                         "signature_file": self.signature, "notes": notes})
        self.assertEqual(app.invoke("update_notes", {"version": "0.4.0"}), {"resolved": notes})
        # Notes of another version than the one asked for are not given for it.
        self.assertEqual(app.invoke("update_notes", {"version": "0.3.9"}), {"resolved": None})
        # How the settings panel shows them is read in a build with signed updates: update_install_test.

    def test_the_side_bar_shows_the_running_version(self):
        app = self.start()
        self.assertEqual(app.invoke("app_version"), {"resolved": "0.3.4"})
        self.assertTrue(app.wait_for("return document.getElementById('appVersion').textContent === 'Versión 0.3.4 beta'"))

    def test_install_update_needs_its_version_argument(self):
        app = self.start()
        for args in ({}, {"version": 4}):
            answer = app.invoke("install_update", args)
            self.assertIn("rejected", answer)
            self.assertIsInstance(answer["rejected"], str)
            self.assertIn("version", answer["rejected"])


if __name__ == "__main__":
    unittest.main()
