"""The download queue on the page against the devservice: "Descargar todo" on a results page with
its confirmation and the question about files already saved, pause, resume and cancel from the
keyboard, and the queue drawn again after a restart.

Run inside `with-keyring.sh`: the session token is kept there before the app starts."""

import os
import unittest

from selenium.webdriver.common.keys import Keys

from downloads_view_test import ViewTest

SIZE = 400_000

QUEUE = """return [...document.querySelectorAll('#queue .queue-job')].map(b => ({
    name: b.querySelector('.job-name').textContent, state: b.dataset.state,
    status: b.querySelector('.job-status').textContent,
    buttons: [...b.querySelectorAll('button')].map(x => x.textContent)}));"""


class QueueViewTest(ViewTest):
    def queue(self, app):
        return app.driver.execute_script(QUEUE)

    def wait_queue(self, app, check, what, timeout=30):
        self.assertTrue(app.wait_for("const q = (() => {" + QUEUE.replace("return ", "return ", 1) + "})(); return "
                                     + check, timeout), what + ": " + repr(self.queue(app)))

    def press(self, app, job_name, label):
        """Moves the focus to a job's button with the keyboard's own focus call and presses Enter."""
        target = app.driver.execute_script(
            "return [...document.querySelectorAll('#queue .queue-job')].find(b => b.querySelector('.job-name')"
            ".textContent === arguments[0]).querySelector('button:nth-child(n)') && [...[...document"
            ".querySelectorAll('#queue .queue-job')].find(b => b.querySelector('.job-name').textContent === "
            "arguments[0]).querySelectorAll('button')].find(x => x.textContent === arguments[1])", job_name, label)
        self.assertIsNotNone(target, f"{job_name}: no {label}")
        app.driver.execute_script("arguments[0].focus()", target)
        app.driver.switch_to.active_element.send_keys(Keys.ENTER)

    def test_bulk_with_confirmation_duplicates_keyboard_steps_and_restart(self):
        for n in range(971, 975):
            self.slow_file(str(n), SIZE, 250_000)
        app = self.signed_in()
        # One of the four is already saved on this device.
        self.nav(app, "search")
        self.search_for(app, "Pista 97")
        self.assertEqual(self.download_row(app, "974")["status"], "Guardado: " + os.path.join(self.folder, "Pista 974.mp3"))
        self.assertTrue(app.wait_for("return !document.getElementById('downloadAll').hidden"))
        self.click(app, "downloadAll")
        self.assertTrue(app.wait_for("return document.getElementById('bulkDialog').open"))
        self.assertEqual(self.text(app, "bulkText"), "3 archivos · 1.1 MB")
        self.assertEqual(self.text(app, "bulkAgainText"), "Incluir 1 archivo ya descargado (0.4 MB)")
        self.audit(app, "queue-confirmation")
        # The saved one stays out unless asked for: confirm from the keyboard as it stands.
        app.driver.execute_script("document.getElementById('bulkConfirm').focus()")
        app.driver.switch_to.active_element.send_keys(Keys.ENTER)
        self.assertTrue(app.wait_for("return !document.getElementById('bulkDialog').open"))

        self.nav(app, "downloads")
        self.wait_queue(app, "q.length === 3 && q.filter(j => j.state === 'running').length === 2",
                        "three queued, two running")
        names = [job["name"] for job in self.queue(app)]
        self.assertEqual(names, ["Pista 971.mp3", "Pista 972.mp3", "Pista 973.mp3"])
        self.assertRegex(self.text(app, "queueTotals"), r"^3 archivos pendientes · ")
        # Queueing again what already waits adds nothing.
        self.nav(app, "search")
        self.click(app, "downloadAll")
        self.assertTrue(app.wait_for("return document.getElementById('bulkDialog').open"))
        self.assertEqual(self.text(app, "bulkText"), "Todos estos archivos ya están descargados en este equipo.")
        app.driver.switch_to.active_element.send_keys(Keys.ESCAPE)
        self.assertTrue(app.wait_for("return !document.getElementById('bulkDialog').open"))
        self.nav(app, "downloads")

        self.press(app, "Pista 971.mp3", "Pausar")
        self.wait_queue(app, "q[0].state === 'paused'", "paused")
        self.assertIn("Reanudar", self.queue(app)[0]["buttons"])
        self.press(app, "Pista 973.mp3", "Cancelar")
        self.wait_queue(app, "q[2].state === 'cancelled'", "cancelled")
        self.wait_queue(app, "q[1].state === 'done'", "the second saved")
        self.audit(app, "queue")
        self.press(app, "Pista 971.mp3", "Reanudar")
        self.wait_queue(app, "q[0].state === 'running'", "resumed")
        self.press(app, "Pista 971.mp3", "Pausar")
        self.wait_queue(app, "q[0].state === 'paused'", "paused again")
        self.stop(app)

        # A new start draws the queue again, nothing resumed without being asked.
        app = self.signed_in()
        self.nav(app, "downloads")
        self.wait_queue(app, "q.length === 3", "the queue after a restart")
        self.assertEqual([job["state"] for job in self.queue(app)], ["paused", "done", "cancelled"])
        self.click(app, "resumeAll")
        self.wait_queue(app, "q[0].state === 'done'", "resumed after the restart")
        self.screenshot(app, "queue-done")
        saved = sorted(name for name in os.listdir(self.folder))
        self.assertEqual(saved, ["Pista 971.mp3", "Pista 972.mp3", "Pista 974.mp3"])
        for name in saved:
            self.assertEqual(os.path.getsize(os.path.join(self.folder, name)), SIZE)
        self.click(app, "clearDone")
        self.wait_queue(app, "q.length === 0", "cleared")
        self.assertTrue(app.wait_for("return document.getElementById('queueBar').hidden"))

        # A row's download of a file saved already keeps its status line and says why the name.
        self.press_download(app, "Pista 972", "972")
        self.wait_newest_job_ended(app)
        job = app.driver.execute_script("const b = document.querySelector('#jobs .job'); return ["
                                        "b.querySelector('.job-status').textContent, b.querySelector('.job-note').textContent]")
        self.assertEqual(job, ["Guardado: " + os.path.join(self.folder, "1_Pista 972.mp3"),
                               "Guardado como 1_Pista 972.mp3: ya había una copia"])

        # With two running, the refusal offers to queue the third, beside the notice's own text.
        for n in ("975", "976", "977"):
            self.slow_file(n, SIZE, 100_000)
        for n in ("975", "976", "977"):
            self.press_download(app, "Pista 97", n)
        self.assertEqual(self.text(app, "notice"), "Ya hay dos descargas activas.")
        self.assertEqual(self.text(app, "noticeAction"), "Poner en cola")
        self.click(app, "noticeAction")
        self.wait_queue(app, "q.length === 1 && q[0].name === 'Pista 977.mp3'", "queued from the notice")


if __name__ == "__main__":
    unittest.main()
