"""Downloads in the real app: progress reaches a page listener, and quitting leaves no hidden file.

Run inside `with-keyring.sh`: the session token is kept there before the app starts."""

import glob
import os
import unittest

from harness import SignedInTest, until


class DownloadTest(SignedInTest):
    def setUp(self):
        super().setUp()
        # Without a chosen folder the app saves into the user's Downloads folder.
        self.folder = os.path.join(self.home.root, "Downloads")
        os.makedirs(self.folder)

    def slow_file(self, file_id, size, rate):
        self.service.control("file", {"file_id": file_id, "name": file_id + ".mp3", "extension": "mp3",
                                      "size_bytes": size})
        self.service.control("scenario", {"path": "files/" + file_id, "rate": rate})

    def parts(self):
        return glob.glob(os.path.join(self.folder, ".tracknest-*.part"))

    def test_progress_events_reach_a_page_listener(self):
        self.slow_file("950", 500_000, 500_000)
        app = self.start()
        got = app.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const events = [];
            window.__TRACKNEST__.listen("download-progress", (payload) => events.push(payload))
              .then(() => window.__TRACKNEST__.invoke("download", {id: "950", name: "Pista lenta.mp3", job: "j-1"}))
              .then((path) => done({path, events}), (error) => done({error, events}));
        """)
        self.assertEqual(got.get("path"), os.path.join(self.folder, "Pista lenta.mp3"), got)
        self.assertGreaterEqual(len(got["events"]), 2, got)
        for payload in got["events"]:
            self.assertEqual(sorted(payload), ["job", "received", "speed", "total"])
            self.assertEqual(payload["job"], "j-1")
            self.assertEqual(payload["total"], 500_000)
            self.assertGreater(payload["received"], 0)
        self.assertEqual(os.path.getsize(got["path"]), 500_000)

    def test_closing_the_window_during_two_downloads_leaves_no_temporary_file(self):
        self.slow_file("951", 2_000_000, 400_000)
        self.slow_file("952", 2_000_000, 400_000)
        app = self.start()
        app.driver.execute_script("""
            for (const id of ["951", "952"])
              window.__TRACKNEST__.invoke("download", {id, name: id + ".mp3", job: id}).catch(() => {});
        """)
        # Each download opens its hidden file once the service has answered its first request.
        until(lambda: len(self.parts()) == 2, 20)
        self.assertEqual(len(self.parts()), 2, self.parts())
        self.stop(app)
        self.assertEqual(os.listdir(self.folder), [])


if __name__ == "__main__":
    unittest.main()
