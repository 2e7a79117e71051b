"""The downloads and settings views against the devservice: download jobs from start to end, the
limits, sign-out while downloading, the folder dialog, the theme and the update panel.

Run inside `with-keyring.sh`: the session token is kept there before the app starts."""

import json
import os
import subprocess
import sys
import time
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

from harness import SCREENSHOTS, WINDOW_SHOT, SignedInTest, until
from steps import JOBS, Steps, watch_for_stall

TWO_ACTIVE = "Ya hay dos descargas activas."
ALREADY = "Este archivo ya se está descargando."
WAIT = "Espera a que terminen las descargas antes de actualizar."


class ViewTest(Steps, SignedInTest):
    def setUp(self):
        super().setUp()
        watch_for_stall(self, 250)
        self.folder = os.path.join(self.home.root, "Downloads")
        os.makedirs(self.folder)

    def signed_in(self, binary=None):
        app = self.start(binary=binary)
        self.wait_text(app, "sideStatus", "Conectado", timeout=20)
        return app

    def slow_file(self, file_id, size, rate, delay_ms=0):
        self.service.control("file", {"file_id": file_id, "name": f"Pista {file_id}.mp3", "extension": "mp3",
                                      "size_bytes": size})
        self.service.control("scenario", {"path": "files/" + file_id, "rate": rate, "delay_ms": delay_ms})

    def press_download(self, app, query, file_id=None):
        """Presses the download button of the file's row in the search view, as the member would,
        searching for `query` unless the list shows its answer already; without `file_id`, of the
        first row. Returns the file's id and its name as the row shows it."""
        self.nav(app, "search")
        if app.driver.find_element(By.ID, "query").get_attribute("value") != query or not self.result_ids(app):
            self.search_for(app, query)
        file_id = file_id or self.result_ids(app)[0]
        name = app.driver.find_element(By.CSS_SELECTOR, f'#results .result[data-file-id="{file_id}"] .result-name').get_attribute("textContent")
        button = self.row_button(app, file_id, "Descargar ")
        # Scrolled to the middle, as a member would, clear of the notice and the queue's bar.
        app.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", button)
        button.click()
        return file_id, name

    def download_from_row(self, app, query, file_id):
        """Searches as the member would, presses the row's download button and shows the list."""
        self.press_download(app, query, file_id)
        self.nav(app, "downloads")

    def jobs(self, app, progress=None):
        """The drawn list, newest first: the key its progress events name, name, status, bar (max,
        value or None), extra line, buttons. With `progress`, that event is handed to the page's
        listener first, in the same turn of its loop, so that no real event can come between: the
        shell sends no event that is malformed or counts past its total, so none can be awaited."""
        return app.driver.execute_script(
            "if (arguments[0] !== null) onProgress(arguments[0]);" + JOBS, progress)

    def wait_newest_job_ended(self, app, message=None, timeout=20):
        """Waits until the newest job in the list has ended: its progress bar gives way to its actions."""
        self.assertTrue(until(lambda: (self.jobs(app) or [{}])[0].get("bar", True) is None, timeout),
                        message or self.jobs(app))

    def requests_for(self, file_id):
        """The service's link requests and the file host's fetches for one file."""
        return [e for e in self.service.log()
                if (e["path"].endswith("/file-url") and (e.get("json") or {}).get("file_id") == file_id)
                or e["path"].endswith("/files/" + file_id)]


class DownloadsViewTest(ViewTest):
    def test_a_missing_default_folder_is_made_and_a_chosen_one_is_not(self):
        # A fresh home has no Downloads folder until the first download needs it.
        os.rmdir(self.folder)
        self.slow_file("965", 20_000, 1_000_000)
        app = self.signed_in()
        self.wait_text(app, "downloadFolder", self.folder)
        self.press_download(app, "Pista 965", "965")
        self.wait_newest_job_ended(app)
        self.assertEqual(self.jobs(app)[0]["status"], "Guardado: " + os.path.join(self.folder, "Pista 965.mp3"))
        self.assertEqual(os.listdir(self.folder), ["Pista 965.mp3"])
        self.stop(app)

        # A folder the member chose that has gone keeps its failure and is not made again.
        chosen = os.path.join(self.home.root, "Sets")
        os.makedirs(chosen)
        with open(os.path.join(self.home.app_dir(), "download-folder.json"), "w") as f:
            json.dump(chosen, f)
        app = self.signed_in()
        self.wait_text(app, "downloadFolder", chosen)
        os.rmdir(chosen)
        self.press_download(app, "Pista 965", "965")
        self.wait_newest_job_ended(app)
        self.assertEqual(self.jobs(app)[0]["status"], "No se puede escribir en la carpeta.")
        self.assertFalse(os.path.exists(chosen))

    def test_jobs_from_start_to_end_limits_and_retry(self):
        # The first file's host answers late enough for the job to be read while it connects on a
        # loaded machine; the second one lasts long enough to be read running beside it, and to
        # take the made-up progress events below while it still runs.
        self.slow_file("960", 3_000_000, 600_000, delay_ms=3000)
        self.slow_file("961", 6_000_000, 400_000)
        app = self.signed_in()
        self.nav(app, "downloads")
        # The folder line is written when the page's own question for the folder is answered.
        self.wait_text(app, "downloadFolder", self.folder)
        self.assertEqual(self.text(app, "jobs"), "No hay descargas en esta sesión.")

        # Bad progress events change nothing and throw nothing.
        app.driver.execute_script("""
            for (const p of [null, 7, {job: '1'}, {job: 'nope', received: 5, total: 9, speed: 1}]) onProgress(p);""")
        self.assertEqual(self.text(app, "jobs"), "No hay descargas en esta sesión.")

        self.download_from_row(app, "Pista 960", "960")
        first = self.jobs(app)
        self.assertEqual(first[0]["name"], "Pista 960.mp3")
        self.assertEqual(self.text(app, "notice"), "Descarga iniciada: Pista 960.mp3")
        self.assertEqual(self.text(app, "count"), "1")
        # Until the file host answers, the job is connecting and its bar has no value.
        self.assertEqual((first[0]["status"], first[0]["bar"], first[0]["buttons"]),
                         ("Conectando con Box…", [1, None], []))
        # The same file again and a third download are refused before any command, and take no key.
        self.press_download(app, "Pista 960", "960")
        self.assertEqual(self.text(app, "notice"), ALREADY)
        self.press_download(app, "Pista 961", "961")
        self.wait_text(app, "count", "2")
        quick, quick_name = self.press_download(app, "Tití Me Preguntó")
        self.assertEqual(self.text(app, "notice"), TWO_ACTIVE)
        self.assertEqual(self.requests_for(quick), [], "a refused download reached the service")
        self.nav(app, "downloads")
        self.assertEqual([(j["key"], j["name"]) for j in self.jobs(app)], [("2", "Pista 961.mp3"), ("1", "Pista 960.mp3")])
        self.assertEqual(self.text(app, "count"), "2")

        # Progress: the bar advances, the status carries sizes and speed, the share and time left.
        self.assertTrue(app.wait_for("return document.querySelectorAll('#jobs .job-rest').length === 2", 20),
                        f"not both downloads report their progress: {self.jobs(app)}")
        seen = self.jobs(app)[1]
        self.assertEqual(seen["bar"][0], 3_000_000)
        self.assertRegex(seen["status"], r"^\d+\.\d MB / 2\.9 MB · 0\.\d MB/s$")
        self.assertRegex(seen["rest"], r"^\d+% · restante 0:0\d$")
        self.assertTrue(app.wait_for(f"return document.querySelectorAll('#jobs progress')[1].value > {seen['bar'][1]}",
                                     20), f"the bar stays at {seen['bar'][1]}: {self.jobs(app)}")
        self.screenshot(app, "downloads-running")

        # A progress event without a total, and one whose total is below what arrived.
        self.assertIsNotNone(self.jobs(app)[0]["bar"], "the second download has ended")
        job = self.jobs(app, {"job": "2", "received": 524288, "total": None, "speed": 0})[0]
        self.assertEqual((job["name"], job["status"], job["bar"], job["rest"]), ("Pista 961.mp3", "0.5 MB · /s", [1, None], None))
        job = self.jobs(app, {"job": "2", "received": 2097152, "total": 1048576, "speed": 1048576})[0]
        self.assertEqual(job["rest"], "200% · restante 0:00")

        # Both end saved: the path, the folder button, the notice; the files are there.
        saved = os.path.join(self.folder, "Pista 960.mp3")
        self.assertTrue(until(lambda: self.text(app, "count") == "", timeout=40), f"still running: {self.jobs(app)}")
        done = self.jobs(app)
        self.assertEqual([j["status"] for j in done],
                         ["Guardado: " + os.path.join(self.folder, "Pista 961.mp3"), "Guardado: " + saved])
        self.assertEqual([j["buttons"] for j in done], [["Abrir carpeta", "Quitar de la lista"]] * 2)
        self.assertEqual([j["bar"] for j in done], [None, None])
        self.assertIn(self.text(app, "notice"), ("Descarga completada: Pista 960.mp3", "Descarga completada: Pista 961.mp3"))
        self.assertEqual(os.path.getsize(saved), 3_000_000)
        # Long after it was refused, the third download has still asked for nothing.
        self.assertEqual(self.requests_for(quick), [], "a refused download reached the service")
        # Progress for a finished job is ignored.
        app.driver.execute_script("onProgress({job: '1', received: 1, total: 2, speed: 1})")
        self.assertEqual(self.jobs(app)[1]["status"], "Guardado: " + saved)

        # A failure shows its text and a retry that starts a new job with a new key.
        self.service.control("scenario", {"path": "files/" + quick, "status": 500, "times": 1})
        self.press_download(app, "Tití Me Preguntó", quick)
        self.nav(app, "downloads")
        self.wait_newest_job_ended(app, "the failing download never ends")
        failed = self.jobs(app)[0]
        self.assertEqual((failed["key"], failed["name"]), ("3", quick_name))
        self.assertEqual(failed["buttons"], ["Reintentar", "Quitar de la lista"])
        self.assertNotIn("Guardado", failed["status"])
        self.assertEqual(self.text(app, "notice"), failed["status"])
        self.audit(app, "downloads")
        asked = len(self.requests_for(quick))
        self.assertGreater(asked, 0, "the failing download never reached the service")
        app.driver.find_element(By.CSS_SELECTOR, "#jobs .job button").click()
        # The retry is a new job above the failed one, which keeps its text.
        self.assertTrue(until(lambda: len(self.jobs(app)) == 4 and self.jobs(app)[0]["bar"] is None, 20),
                        f"the retry never ends: {self.jobs(app)}")
        retried = self.jobs(app)
        self.assertEqual([j["key"] for j in retried], ["4", "3", "2", "1"])
        self.assertEqual(retried[0]["status"], "Guardado: " + os.path.join(self.folder, quick_name))
        self.assertEqual(retried[1], failed)
        self.assertGreater(len(self.requests_for(quick)), asked, "the retry asked the service for nothing")

        # Removing a job keeps the keys growing; a finished file can be downloaded again.
        for _ in range(2):
            app.driver.find_element(By.XPATH, "//div[@id='jobs']//button[text()='Quitar de la lista']").click()
        self.assertEqual([j["key"] for j in self.jobs(app)], ["2", "1"])
        self.press_download(app, "Tití Me Preguntó", quick)
        self.nav(app, "downloads")
        self.wait_newest_job_ended(app, "the second download of a saved file never ends")
        again = self.jobs(app)
        self.assertEqual([(j["key"], j["name"]) for j in again],
                         [("5", quick_name), ("2", "Pista 961.mp3"), ("1", "Pista 960.mp3")])
        self.assertEqual(again[0]["status"], "Guardado: " + os.path.join(self.folder, "1_" + quick_name))

    def test_the_list_is_trimmed_and_a_failure_while_hidden_is_recorded(self):
        # One download runs through the whole test; a small file is downloaded again and again beside it.
        self.slow_file("962", 8_000_000, 100_000)
        self.service.control("file", {"file_id": "963", "name": "Pista 963.mp3", "extension": "mp3", "size_bytes": 2_000})
        app = self.signed_in()
        self.press_download(app, "Pista 962", "962")
        self.press_download(app, "Pista 963", "963")
        # 199 finished entries after the running one make the list full, pressed as fast as each ends.
        for _ in range(4):
            app.driver.execute_async_script("""
                const done = arguments[arguments.length - 1];
                const save = () => document.querySelector('#results .result[data-file-id="963"] button[aria-label^="Descargar "]');
                const jobs = document.getElementById('jobs');
                let left = arguments[0];
                (function next() {
                    if (jobs.querySelectorAll('.job progress').length > 1) return setTimeout(next, 2);
                    if (left === 0 || jobs.querySelectorAll('.job').length === 200) return done();
                    left -= 1;
                    save().click();
                    setTimeout(next, 2);
                })();""", 50)
        self.assert_soon(lambda: len(self.jobs(app)), 200, timeout=30)
        self.assertEqual([j["bar"] is None for j in self.jobs(app)], [True] * 199 + [False])
        # The 201st entry: the oldest finished one goes, the running one stays however old.
        self.service.control("scenario", {"path": "files/963", "status": 500, "times": 1})
        self.row_button(app, "963", "Descargar ").click()
        keys = [j["key"] for j in self.jobs(app)]
        self.assertEqual(len(keys), 200)
        self.assertEqual((keys[0], keys[-2:]), ("201", ["3", "1"]))
        # The failure arrives while another view shows: the job records it all the same.
        self.wait_newest_job_ended(app, "the failing download never ends")
        self.assertEqual(self.text(app, "heading"), "Search Pool")
        self.nav(app, "downloads")
        self.assertEqual(self.jobs(app)[0]["buttons"], ["Reintentar", "Quitar de la lista"])
        self.assertEqual(self.jobs(app)[-1]["name"], "Pista 962.mp3")

    def test_logout_with_downloads_running_asks_first(self):
        self.slow_file("970", 4_000_000, 400_000)
        app = self.signed_in()
        self.download_from_row(app, "Pista 970", "970")
        self.click(app, "logout")
        alert = app.driver.switch_to.alert
        self.assertEqual(alert.text, "Cerrar sesión cancelará las descargas activas. ¿Continuar?")
        alert.dismiss()
        self.assertEqual(self.text(app, "sideStatus"), "Conectado")
        self.assertEqual([(j["name"], j["bar"] is not None) for j in self.jobs(app)], [("Pista 970.mp3", True)])

        self.click(app, "logout")
        app.driver.switch_to.alert.accept()
        self.wait_text(app, "sideStatus", "Sin sesión")
        self.assertEqual(self.text(app, "jobs"), "No hay descargas en esta sesión.")
        # The download ends on the native side, and the count with it; its outcome posts no notice.
        self.wait_text(app, "count", "", timeout=20)
        time.sleep(0.5)
        self.assertEqual(self.text(app, "notice"), "")
        self.assertEqual(os.listdir(self.folder), [])


if __name__ == "__main__":
    unittest.main()


class SettingsViewTest(ViewTest):
    def answer_folder_dialog(self, name):
        """Answers the app's folder dialog as a member would: goes home, types the folder's name
        and accepts. Without a window manager the dialog sits at the screen's corner."""
        window = self.xdotool("search", "--sync", "--name", "^Carpeta de descargas$", check=True)[0]
        self.xdotool("windowfocus", "--sync", window, check=True)
        time.sleep(1)
        self.xdotool("mousemove", "--window", window, "58", "59", "click", "1", check=True)  # "Home" in the side list
        time.sleep(0.8)
        self.xdotool("key", "ctrl+l", check=True)
        time.sleep(0.3)
        self.xdotool("type", "--delay", "30", name, check=True)
        time.sleep(0.8)
        self.xdotool("key", "Return", check=True)

    def check_folder_dialog(self, app):
        """The dialog fits a 768-pixel screen and speaks the page's language."""
        env = dict(os.environ, DISPLAY=self.display.name)
        window = self.xdotool("search", "--sync", "--name", "^Carpeta de descargas$", check=True)[0]
        # GTK maps the dialog at its own size, and the smaller one it is given follows at once;
        # a loaded machine can show the first for a moment.
        shape = lambda: self.xdotool("getwindowgeometry", "--shell", window, check=True)
        height = lambda: int(dict(word.split("=") for word in shape())["HEIGHT"])
        self.assertTrue(until(lambda: height() <= 640, 5), shape())
        time.sleep(0.5)
        if SCREENSHOTS:
            os.makedirs(SCREENSHOTS, exist_ok=True)
            subprocess.run([sys.executable, WINDOW_SHOT, "window=" + window, os.path.join(SCREENSHOTS, "folder-dialog.png")],
                           env=env, timeout=30, check=True)
        # The toolkit's words follow the messages' language, which the web process inherits as set.
        pid = app.app_pid()
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            children = f.read().split()
        languages = []
        for child in children:
            with open(f"/proc/{child}/environ", "rb") as f:
                languages += [v for v in f.read().split(b"\0") if v.startswith(b"LANGUAGE=")]
        self.assertTrue(languages and all(v.startswith(b"LANGUAGE=es") for v in languages), languages)

    def test_folder_dialog_and_theme_across_starts_in_a_build_without_updates(self):
        app = self.signed_in()
        self.nav(app, "settings")
        self.assertEqual(self.text(app, "folderPath"), self.folder)
        self.wait_text(app, "updateState", "Esta compilación requiere actualizaciones manuales.")
        self.assertTrue(app.driver.execute_script("return document.getElementById('checkUpdate').disabled"))

        # The folder chosen in the dialog shows in both folder lines.
        chosen = os.path.join(self.home.root, "SetsDJ")
        os.makedirs(chosen)
        self.click(app, "chooseFolder")
        self.check_folder_dialog(app)
        self.answer_folder_dialog("SetsDJ")
        self.wait_text(app, "folderPath", chosen)
        self.assertEqual(self.text(app, "downloadFolder"), chosen)

        self.assertEqual(app.driver.execute_script("return document.body.classList.contains('light')"), False)
        Select(app.driver.find_element(By.ID, "theme")).select_by_visible_text("Claro")
        self.assertTrue(app.driver.execute_script("return document.body.classList.contains('light')"))
        self.audit(app, "settings-light")
        # No check ever runs in a build without signed updates.
        time.sleep(3.5)
        self.assertEqual([e for e in self.service.log() if e["path"].startswith("/desktop-updates/")], [])
        self.stop(app)

        app = self.signed_in()
        self.assertEqual(app.driver.execute_script(
            "return [document.getElementById('theme').value, document.body.classList.contains('light')]"),
            ["light", True])
        self.nav(app, "settings")
        self.wait_text(app, "folderPath", chosen)
        Select(app.driver.find_element(By.ID, "theme")).select_by_visible_text("Oscuro")
        self.assertEqual(app.driver.execute_script("return localStorage.getItem('tn:theme')"), '"dark"')
        self.audit(app, "settings")
