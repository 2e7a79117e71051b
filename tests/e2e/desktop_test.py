"""The app on the desktop: its media controls on the session bus drive the real player, and
finished work raises a notification only while the window is in the background.

Run inside `with-keyring.sh`: the session token is kept there, and the app shares its bus."""

import json
import os
import subprocess
import sys
import time
import unittest

from selenium.webdriver.common.by import By

from harness import SignedInTest, until
from steps import SEARCH_DRAWN, Steps

HERE = os.path.dirname(os.path.abspath(__file__))
MPRIS = "org.mpris.MediaPlayer2.tracknest"
OBJECT = "/org/mpris/MediaPlayer2"
ROOT = "org.mpris.MediaPlayer2"
PLAYER = "org.mpris.MediaPlayer2.Player"
NO_TRACK = "/org/mpris/MediaPlayer2/TrackList/NoTrack"
FIRST = "Tracknest Demo - Tono La 440 (Clean).mp3"


def busctl(*args):
    # After "--" a negative number is an argument, not an option.
    return subprocess.run(["busctl", "--user", "--json=short", "--", *args], capture_output=True, text=True, timeout=10)


def prop(name, interface=PLAYER):
    done = busctl("get-property", MPRIS, OBJECT, interface, name)
    return json.loads(done.stdout)["data"] if done.returncode == 0 else None


def call(method, *signature_and_args):
    return busctl("call", MPRIS, OBJECT, PLAYER, method, *signature_and_args)


def helper(script, *args, env=None):
    """Starts one of the tests' helper programs and waits until it says it is ready."""
    process = subprocess.Popen([sys.executable, os.path.join(HERE, script), *args], stdout=subprocess.PIPE, text=True,
                               env=env)
    if process.stdout.readline().strip() != "ready":
        process.kill()
        raise RuntimeError(script + " did not start")
    return process


class DesktopTest(Steps, SignedInTest):
    def setUp(self):
        super().setUp()
        self.folder = os.path.join(self.home.root, "Downloads")
        os.makedirs(self.folder)

    def end_with_test(self, process):
        def end():
            process.terminate()
            process.wait(10)
            if process.stdout:
                process.stdout.close()
        self.addCleanup(end)
        return process

    def add_file(self, file_id):
        self.service.control("file", {"file_id": file_id, "name": file_id + ".mp3", "extension": "mp3",
                                      "size_bytes": 20000})

    def download(self, app, file_id, name=None):
        return app.invoke("download", {"id": file_id, "name": name or f"Pista {file_id}.mp3", "job": file_id})

    def page(self, app):
        return app.driver.execute_script("""
            const m = document.getElementById('media');
            return {name: document.getElementById('trackName').textContent,
                    state: document.getElementById('trackState').textContent,
                    time: m.currentTime, duration: m.duration, paused: m.paused,
                    view: document.getElementById('heading').textContent};""")

    def play_first(self, app):
        app.driver.find_element(By.ID, "query").send_keys("tracknest demo")
        # A slow typist's pause lets a search for part of the query draw its rows, which the
        # search for the whole query draws again: only the last search's rows stay.
        self.assertTrue(app.wait_for(SEARCH_DRAWN, 20), "the search did not end: " + self.text(app, "resultMeta"))
        app.driver.find_element(By.CSS_SELECTOR, '#results .result[data-file-id="400001"] button:nth-of-type(1)').click()
        self.assertTrue(until(lambda: self.page(app)["time"] > 0.3 and not self.page(app)["paused"], 20), self.page(app))

    def window(self, title):
        return self.xdotool("search", "--sync", "--onlyvisible", "--name", f"^{title}$")[0]

    def focus(self, window, app=None):
        """Gives `window` the focus; with `app`, waits until the app has seen whether that is its own,
        since the display tells it a moment later, and a notice is raised by what the app knows."""
        self.xdotool("windowfocus", "--sync", window)
        self.assertTrue(until(lambda: self.focused() == window), "the focus did not move")
        if app is not None:
            # The page's focus follows the window's activation, which the app reads for its notices.
            mine = window == self.window("Tracknest Desktop")
            self.assertTrue(app.wait_for(f"return document.hasFocus() === {'true' if mine else 'false'}", 15),
                            f"the app did not see that its window {'has' if mine else 'lost'} the focus")

    def focused(self):
        return "".join(self.xdotool("getwindowfocus", "-f"))

    def background_app(self, record, *server_args):
        """The app with a notification service and another program's window that has the focus."""
        self.end_with_test(helper("notification_server.py", record, *server_args))
        self.end_with_test(helper("other_window.py", env=dict(os.environ, DISPLAY=self.display.name)))
        app = self.start()
        self.wait_signed_in(app)
        mine, other = self.window("Tracknest Desktop"), self.window("Otra ventana")
        self.focus(other, app)
        return app, mine, other

    def test_media_controls_drive_the_player_and_follow_it(self):
        app = self.start()
        self.wait_signed_in(app)
        self.assertTrue(until(lambda: prop("PlaybackStatus") == "Stopped", 10), "the app does not own " + MPRIS)
        self.assertEqual([prop(p, ROOT) for p in ("Identity", "CanRaise", "CanQuit", "HasTrackList")],
                         ["Tracknest Desktop", True, False, False])
        self.assertEqual(prop("Metadata"), {"mpris:trackid": {"type": "o", "data": NO_TRACK}})
        self.assertEqual([prop(p) for p in ("CanPlay", "CanSeek", "CanGoNext", "CanControl")], [False, False, False, True])

        record, monitor = self.watch_the_bus()
        track = self.play_and_pause(app)
        self.seek_and_set_position(app, track)
        second = self.next_previous_and_stop(app)
        self.signals_told_the_same_story(record, monitor, second)

    def watch_the_bus(self):
        # The monitor appends to a file of its own, read afresh each time: a file shared with it
        # would share its offset too, so a read could move where the monitor writes.
        record = os.path.join(self.home.root, "bus-monitor")
        with open(record, "ab") as out:
            monitor = self.end_with_test(subprocess.Popen(["busctl", "--user", "--json=short", "monitor", MPRIS],
                                                          stdout=out, stderr=subprocess.DEVNULL))

        # It listens once it sees a call to the app's name, and only then does the player start.
        self.assertTrue(until(lambda: prop("PlaybackStatus")
                              and any(m.get("member") == "Get" for m in bus_messages(record)), 20),
                        "the bus monitor did not start")
        return record, monitor

    def play_and_pause(self, app):
        self.play_first(app)
        self.assertTrue(until(lambda: prop("PlaybackStatus") == "Playing"))
        # A track's length can be refined as more of it loads: the media controls follow the page.
        def length_follows():
            metadata = prop("Metadata") or {}
            return abs(metadata.get("mpris:length", {}).get("data", 0) - self.page(app)["duration"] * 1e6) <= 1000
        until(length_follows, 15)
        metadata = prop("Metadata")
        track = metadata["mpris:trackid"]["data"]
        self.assertNotEqual(track, NO_TRACK)
        self.assertEqual(metadata["xesam:title"]["data"], FIRST)
        self.assertAlmostEqual(metadata["mpris:length"]["data"], self.page(app)["duration"] * 1e6, delta=1000)
        self.assertEqual([prop(p) for p in ("CanPlay", "CanPause", "CanSeek", "CanGoNext", "CanGoPrevious")],
                         [True, True, True, True, False])

        # Pause and Play act on the page's player, and the status follows it.
        self.assertEqual(call("Pause").returncode, 0)
        self.assertTrue(until(lambda: self.page(app)["state"] == "Pausado" and prop("PlaybackStatus") == "Paused"))
        self.assertTrue(self.page(app)["paused"])
        paused_at = self.page(app)["time"]
        self.assertAlmostEqual(prop("Position") / 1e6, paused_at, delta=0.3)
        # Pause and Play are no toggles: a second one, as a media key pressed twice sends, changes nothing.
        call("Pause")
        call("PlayPause")
        self.assertTrue(until(lambda: self.page(app)["state"] == "Reproduciendo" and prop("PlaybackStatus") == "Playing"))
        call("Play")
        return track

    def seek_and_set_position(self, app, track):
        # Seek moves by an offset, SetPosition to a point of the current track only.
        before = self.page(app)["time"]
        self.assertEqual(call("Seek", "x", "5000000").returncode, 0)
        self.assertTrue(until(lambda: self.page(app)["time"] >= before + 4.5))
        # The element takes the new time at once, but reports it only when the seek has landed.
        self.assertTrue(until(lambda: abs(prop("Position") / 1e6 - self.page(app)["time"]) < 0.5),
                        f'Position {prop("Position") / 1e6} s, the page at {self.page(app)["time"]} s')
        call("SetPosition", "ox", track, "1000000")
        self.assertTrue(until(lambda: self.page(app)["time"] < 2))
        moved, moved_at = self.page(app)["time"], time.monotonic()
        # A position for another track, before the start or past the end is ignored.
        call("SetPosition", "ox", "/app/tracknest/desktop/track/other", "8000000")
        call("SetPosition", "ox", track, "-1")
        call("SetPosition", "ox", track, str(2**63 - 1))

        # A call of the wrong shape gets a D-Bus error, and the app goes on.
        for method, args in (("Seek", ["s", "far"]), ("SetPosition", ["x", "1"]), ("Play", ["u", "1"]),
                             ("OpenUri", ["s", "file:///etc/passwd"]), ("Jump", [])):
            done = call(method, *args)
            self.assertNotEqual(done.returncode, 0, method)
            self.assertTrue(done.stderr.strip(), method)
        self.assertNotEqual(busctl("set-property", MPRIS, OBJECT, PLAYER, "Volume", "d", "0.5").returncode, 0)
        # Meanwhile the track only played on, as slowly as these calls went on a loaded machine.
        now, played = self.page(app)["time"], time.monotonic() - moved_at
        self.assertTrue(moved - 0.1 <= now < moved + played + 0.5,
                        f"from {moved} s the track went to {now} s in {played} s: an ignored position was taken")
        self.assertTrue(app.app_running())

        # The most negative offset goes back to the start, no further.
        self.assertEqual(call("Seek", "x", str(-2**63)).returncode, 0)
        self.assertTrue(until(lambda: self.page(app)["time"] < 1))

    def next_previous_and_stop(self, app):
        # Next and Previous walk the page's queue; the metadata follows the track the page shows.
        call("Next")
        self.assertTrue(until(lambda: self.page(app)["name"] != FIRST and self.page(app)["state"] == "Reproduciendo", 15))
        second = self.page(app)["name"]
        self.assertTrue(until(lambda: prop("Metadata")["xesam:title"]["data"] == second
                              and prop("PlaybackStatus") == "Playing"))
        self.assertTrue(prop("CanGoPrevious"))
        call("Previous")
        self.assertTrue(until(lambda: self.page(app)["name"] == FIRST and self.page(app)["time"] > 0.3, 15))
        self.assertTrue(until(lambda: prop("Metadata")["xesam:title"]["data"] == FIRST
                              and prop("PlaybackStatus") == "Playing"))

        # The largest offset runs to the end, where the page's player goes on to the next track.
        self.assertEqual(call("Seek", "x", str(2**63 - 1)).returncode, 0)
        self.assertTrue(until(lambda: self.page(app)["name"] == second and self.page(app)["state"] == "Reproduciendo"
                              and prop("PlaybackStatus") == "Playing", 15), self.page(app))

        call("Stop")
        self.assertTrue(until(lambda: self.page(app)["name"] == "Ningún archivo" and prop("PlaybackStatus") == "Stopped"))
        self.assertEqual(prop("Metadata")["mpris:trackid"]["data"], NO_TRACK)
        return second

    def signals_told_the_same_story(self, record, monitor, second):
        # The signals told the same story as it went.
        def changes():
            return [m["payload"]["data"][1] for m in bus_messages(record)
                    if m.get("type") == "signal" and m.get("member") == "PropertiesChanged"]

        def statuses():
            return [c["PlaybackStatus"]["data"] for c in changes() if "PlaybackStatus" in c]

        # A track change stops the last one first; a new source waits paused until it plays.
        told = (["Paused", "Playing", "Paused", "Playing"] + ["Stopped", "Paused", "Playing"] * 2
                + ["Paused"] + ["Stopped", "Paused", "Playing"] + ["Stopped"])
        # The monitor writes what it saw a moment after the app has sent it.
        until(lambda: statuses() == told, 15)
        monitor.terminate()
        monitor.wait(10)
        messages = bus_messages(record)
        self.assertEqual(statuses(), told)
        titles = [c["Metadata"]["data"].get("xesam:title", {}).get("data") for c in changes() if "Metadata" in c]
        self.assertEqual(dedupe([t for t in titles if t]), [FIRST, second, FIRST, second])
        seeked = [m["payload"]["data"][0] for m in messages if m.get("type") == "signal" and m.get("member") == "Seeked"]
        self.assertTrue(any(5e6 <= s for s in seeked), seeked)
        self.assertTrue(any(1e6 <= s < 2e6 for s in seeked), seeked)

    def test_a_pause_from_the_media_keys_right_after_play_is_no_refusal(self):
        app = self.start()
        self.wait_signed_in(app)
        self.assertTrue(until(lambda: prop("PlaybackStatus") == "Stopped", 10), "the app does not own " + MPRIS)
        # The file host answers late, so each play below is still waiting for data when the
        # pause comes and is aborted by it.
        self.service.control("scenario", {"path": "files/400001", "delay_ms": 6000})
        app.driver.find_element(By.ID, "query").send_keys("tracknest demo")
        self.assertTrue(app.wait_for(SEARCH_DRAWN, 20), "the search did not end: " + self.text(app, "resultMeta"))
        app.driver.find_element(By.CSS_SELECTOR, '#results .result[data-file-id="400001"] button:nth-of-type(1)').click()
        self.assertTrue(until(lambda: self.page(app)["state"] == "Listo para reproducir", 10), self.page(app))
        started = time.monotonic()
        # The play that started the track, then one from the media keys, each paused at once.
        self.assertEqual(call("Pause").returncode, 0)
        self.assertTrue(until(lambda: self.page(app)["state"] == "Pausado"), self.page(app))
        self.assertEqual(call("Play").returncode, 0)
        self.assertTrue(until(lambda: not self.page(app)["paused"]), self.page(app))
        self.assertEqual(call("Pause").returncode, 0)
        self.assertLess(time.monotonic() - started, 5, "the file host answered before the pauses were done")
        # Past the host's delay the player still says paused, and nothing was taken for a refusal.
        until(lambda: False, max(0, started + 7 - time.monotonic()))
        self.assertEqual(self.page(app)["state"], "Pausado")
        self.assertTrue(self.page(app)["paused"])
        self.assertEqual(prop("PlaybackStatus"), "Paused")
        self.assertEqual(app.driver.find_element(By.ID, "togglePlay").get_attribute("aria-label"), "Reproducir")
        self.assertEqual(call("Play").returncode, 0)
        self.assertTrue(until(lambda: self.page(app)["state"] == "Reproduciendo" and self.page(app)["time"] > 0.3, 20),
                        self.page(app))

    def test_finished_work_notifies_only_in_the_background_and_a_click_comes_back(self):
        record = os.path.join(self.home.root, "notifications.jsonl")
        for file_id in ("970", "971", "972"):
            self.add_file(file_id)
        self.service.control("scenario", {"path": "files/972", "status": 500, "times": 1})
        app, mine, other = self.background_app(record)

        def shown():
            with open(record) as f:
                return [json.loads(line) for line in f]

        # With the focus on the app, its notice line tells: no notification.
        self.focus(mine, app)
        self.assertIn("resolved", self.download(app, "970"))
        until(lambda: False, 1)
        self.assertEqual(shown(), [])

        # In the background a saved and a failed download, and a found update, each notify.
        self.focus(other, app)
        # The service reads markup in the body: a file name's "<" and "&" reach it as text.
        self.assertIn("resolved", self.download(app, "971", "Pista <b>971</b> & co.mp3"))
        self.assertIn("rejected", self.download(app, "972", "Pista <i>972.mp3"))
        self.service.control("release", {"version": "v0.4.0", "package_file": record, "signature_file": record})
        self.assertEqual(app.invoke("check_update"), {"resolved": "0.4.0"})
        self.assertTrue(until(lambda: len(shown()) == 3), shown())
        # The next quiet check finds the same version: it was told of already.
        self.assertEqual(app.invoke("check_update"), {"resolved": "0.4.0"})
        until(lambda: False, 0.5)
        self.assertEqual(len(shown()), 3)
        notes = shown()
        self.assertEqual([(n["app"], n["summary"], n["actions"]) for n in notes],
                         [("Tracknest Desktop", "Descarga completada", ["default", "Abrir"]),
                          ("Tracknest Desktop", "Descarga fallida", ["default", "Abrir"]),
                          ("Tracknest Desktop", "Nueva versión de Tracknest Desktop disponible.", ["default", "Abrir"])])
        self.assertEqual(notes[0]["body"], "Pista &lt;b&gt;971&lt;/b&gt; &amp; co.mp3")
        self.assertTrue(notes[1]["body"].startswith("Pista &lt;i&gt;972.mp3: "), notes[1]["body"])
        self.assertEqual(notes[2]["body"], "Versión 0.4.0")

        # A click brings the window forward on the view the notification tells of.
        def click(note):
            subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
                            "/org/freedesktop/Notifications", "--method", "app.tracknest.test.Click",
                            str(note["id"])], check=True, capture_output=True, timeout=10)

        self.assertEqual(self.page(app)["view"], "Search Pool")
        click(notes[0])
        self.assertTrue(until(lambda: self.page(app)["view"] == "Descargas"))
        self.assertTrue(until(lambda: self.focused() == mine), "the window did not come forward")
        self.focus(other)
        click(notes[2])
        self.assertTrue(until(lambda: self.page(app)["view"] == "Ajustes"))
        self.assertTrue(until(lambda: self.focused() == mine))
        # A notification is clicked once: the same id again does nothing.
        self.focus(other)
        click(notes[2])
        until(lambda: False, 0.5)
        self.assertEqual(self.focused(), other)
        # The media panel's Raise brings the window forward as well.
        self.assertEqual(busctl("call", MPRIS, OBJECT, ROOT, "Raise").returncode, 0)
        self.assertTrue(until(lambda: self.focused() == mine))

    def test_a_service_that_reads_no_markup_gets_the_name_as_it_is(self):
        record = os.path.join(self.home.root, "notifications.jsonl")
        self.add_file("975")
        app, _, _ = self.background_app(record, "--plain")
        self.assertIn("resolved", self.download(app, "975", "Pista <b>975</b> & co.mp3"))
        self.assertTrue(until(lambda: os.path.getsize(record) > 0))
        with open(record) as f:
            self.assertEqual(json.loads(f.readline())["body"], "Pista <b>975</b> & co.mp3")

    def test_a_hung_notification_service_delays_no_command(self):
        record = os.path.join(self.home.root, "notifications.jsonl")
        for file_id in ("980", "981"):
            self.add_file(file_id)
        app, _, other = self.background_app(record, "--stall")
        for file_id in ("980", "981"):
            started = time.monotonic()
            self.assertIn("resolved", self.download(app, file_id))
            self.assertEqual(app.invoke("folder").keys(), {"resolved"})
            self.assertLess(time.monotonic() - started, 5)
        def asked():
            with open(record) as f:
                return len(f.readlines())
        self.assertTrue(until(lambda: asked() == 2), "the service was not asked")
        self.assertEqual(self.focused(), other)


def bus_messages(record):
    """What the bus monitor wrote to `record`, read whole: it may be in the middle of a line."""
    with open(record) as f:
        *lines, _unfinished = f.read().split("\n")
    return [json.loads(line) for line in lines if line.startswith("{")]


def dedupe(values):
    return [v for i, v in enumerate(values) if i == 0 or values[i - 1] != v]


if __name__ == "__main__":
    unittest.main()
