"""A release made by the release script installs itself over an older bundle from the feed, through
the page's update panel, and the program restarts from the same path into the new release.

Run inside `with-keyring.sh`: the session token is kept there before the app starts."""

import base64
import json
import os
import shutil
import subprocess
import tarfile
import tempfile
import time
import unittest

from selenium.webdriver.common.by import By

from downloads_view_test import ViewTest
from harness import APP, DevService

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.dirname(APP)
KEYS = os.environ.get("TN_DEV_KEYS", "")
NEW = "0.4.0"
NOTES = "Cola de descargas.\n<b>Negrita</b> & <img src=x onerror=alert(1)>"


def tree(root):
    """Every entry below root by relative path: kind, permission bits, bytes or link target."""
    out = {}
    for folder, folders, files in os.walk(root):
        for name in folders + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            if os.path.islink(path):
                item = ("link", os.readlink(path))
            elif os.path.isdir(path):
                item = ("folder", st.st_mode & 0o777)
            else:
                with open(path, "rb") as f:
                    item = ("file", st.st_mode & 0o777, f.read())
            out[os.path.relpath(path, root)] = item
    return out


WAIT = "Espera a que terminen las descargas antes de actualizar."


class UpdateInstallTest(ViewTest):
    def setUp(self):
        super().setUp()
        self.work = tempfile.mkdtemp(prefix="tn-update-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.bundle = os.path.join(self.work, "Tracknest")
        self.executable = os.path.join(self.bundle, "bin", "tracknest-desktop")
        subprocess.run(["cmake", "--install", BUILD, "--prefix", self.bundle], check=True,
                       stdout=subprocess.DEVNULL)

    def release(self, version):
        """The release script's package, signature and feed entry for a development release."""
        out = os.path.join(self.work, "release")
        url = f"https://localhost:{DevService.PORT}/desktop-updates/packages/{version}.tar.gz"
        with open(os.path.join(KEYS, "minisign.pub"), "rb") as f:
            pubkey = base64.b64encode(f.read()).decode()
        env = dict(os.environ, TN_RELEASE_BUILD=os.path.normpath(BUILD) + "-release",
                   CMAKE_BUILD_PARALLEL_LEVEL="8")
        package = subprocess.run(
            [os.path.join(SOURCE, "scripts", "release"), version, os.path.join(KEYS, "minisign.key"), out, url,
             f"-DTRACKNEST_ORIGIN=https://localhost:{DevService.PORT}",
             f"-DTRACKNEST_DEV_CERT={os.path.join(KEYS, 'cert.pem')}", f"-DTRACKNEST_UPDATE_PUBKEY={pubkey}"],
            env=env, check=True, stdout=subprocess.PIPE, text=True).stdout.strip().splitlines()[-1]
        with open(os.path.join(out, "linux-x86_64.json")) as f:
            entry = json.load(f)
        return package, entry

    def app_pid(self, session):
        wd = session.webdriver.pid
        with open(f"/proc/{wd}/task/{wd}/children") as f:
            return int(f.read().split()[0])

    def test_a_signed_release_installs_over_the_bundle_and_the_program_restarts_into_it(self):
        package, entry = self.release(NEW)
        self.assertEqual(entry["version"], NEW)
        platform_entry = entry["platforms"]["linux-x86_64-app"]
        offer = {"version": NEW, "package_file": package, "signature": platform_entry["signature"],
                 "url": platform_entry["url"], "notes": NOTES}
        self.service.control("release", offer)
        unpacked = os.path.join(self.work, "unpacked")
        with tarfile.open(package) as archive:
            self.assertEqual({m.name.split("/")[0] for m in archive.getmembers()}, {"tracknest-desktop"})
            archive.extractall(unpacked)
        new_release = tree(os.path.join(unpacked, "tracknest-desktop"))
        self.assertIn(".tracknest-bundle", new_release)
        self.assertNotEqual(tree(self.bundle), new_release)

        self.slow_file("980", 1_500_000, 1_000_000)
        self.slow_file("981", 1_500_000, 1_000_000)
        app = self.signed_in(binary=self.executable)
        self.wait_text(app, "appVersion", "Versión 0.3.4 beta")
        # Both files are listed before the panel opens: a download is a press on a row away.
        self.search_for(app, "Pista 98")
        self.nav(app, "settings")
        # The quiet check 3 s after start finds the release and says so without a notice.
        self.wait_text(app, "updateState", "Nueva versión " + NEW + " disponible.", timeout=15)
        self.assertEqual(self.text(app, "notice"), "")
        self.assertTrue(app.driver.find_element(By.ID, "installUpdate").is_displayed())
        self.assertFalse(app.driver.execute_script("return document.getElementById('checkUpdate').disabled"))
        # A check from the button says so with a notice too.
        self.click(app, "checkUpdate")
        self.wait_text(app, "notice", "Nueva versión de Tracknest Desktop disponible.")
        self.wait_text(app, "updateState", "Nueva versión " + NEW + " disponible.")
        # The release's notes show as text: markup in them stays text.
        self.wait_text(app, "updateNotes", NOTES)
        self.assertEqual(app.driver.execute_script("return document.getElementById('updateNotes').children.length"), 0)
        self.assertTrue(app.driver.find_element(By.ID, "updateNotesBox").is_displayed())
        # Once nothing newer is offered, the notes go; offered again, they come back.
        self.service.control("release", {"none": True})
        self.click(app, "checkUpdate")
        self.wait_text(app, "updateState", "Tienes la última versión disponible.")
        self.assertFalse(app.driver.find_element(By.ID, "updateNotesBox").is_displayed())
        self.service.control("release", offer)
        self.click(app, "checkUpdate")
        self.wait_text(app, "updateNotes", NOTES)

        # While a download runs, asking to install only says to wait.
        self.press_download(app, "Pista 98", "980")
        self.nav(app, "settings")
        self.click(app, "installUpdate")
        self.assertEqual(self.text(app, "updateState"), WAIT)
        self.assertFalse(app.driver.find_element(By.ID, "updateConfirm").is_displayed())
        self.wait_text(app, "count", "", timeout=20)

        # The confirmation: its title, the focus on its button, both panel buttons off; cancelling
        # gives them back and the focus returns.
        self.click(app, "installUpdate")
        self.assertTrue(app.driver.find_element(By.ID, "updateConfirm").is_displayed())
        self.assertEqual(self.text(app, "updateQuestion"), "¿Instalar Tracknest Desktop " + NEW + "?")
        self.assertEqual(app.driver.execute_script(
            "return [document.activeElement.id, document.getElementById('installUpdate').disabled,"
            " document.getElementById('checkUpdate').disabled]"), ["confirmUpdate", True, True])
        self.audit(app, "settings-confirm")
        self.click(app, "cancelUpdate")
        self.assertFalse(app.driver.find_element(By.ID, "updateConfirm").is_displayed())
        self.assertEqual(app.driver.execute_script(
            "return [document.activeElement.id, document.getElementById('installUpdate').disabled,"
            " document.getElementById('checkUpdate').disabled]"), ["installUpdate", False, False])

        # A download started while the confirmation is open stops the installation too.
        # The question asked again after the cancel, the member leaves it open to start a download.
        self.click(app, "installUpdate")
        self.assertTrue(app.driver.find_element(By.ID, "updateConfirm").is_displayed())
        self.press_download(app, "Pista 98", "981")
        self.nav(app, "settings")
        self.click(app, "confirmUpdate")
        self.assertEqual(self.text(app, "updateState"), WAIT)
        self.assertFalse(app.driver.find_element(By.ID, "updateConfirm").is_displayed())
        self.assertFalse(app.driver.execute_script("return document.getElementById('checkUpdate').disabled"))
        self.wait_text(app, "count", "", timeout=20)

        self.click(app, "installUpdate")
        pid = self.app_pid(app)
        old_image = os.stat(f"/proc/{pid}/exe").st_ino
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            arguments = f.read()
        # The command never answers: the program restarts. The button is pressed after this script
        # has returned, so the script's answer is not lost with the process.
        app.driver.execute_script("setTimeout(() => document.getElementById('confirmUpdate').click(), 100);")
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                # The kernel names the new executable a moment before it has laid out the new
                # arguments, so the restart is complete only once both are there.
                if os.stat(f"/proc/{pid}/exe").st_ino != old_image:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        if f.read():
                            break
            except FileNotFoundError:
                self.fail("the program ended instead of restarting")
            time.sleep(0.1)
        # The same process runs the new executable from the same path with the same arguments.
        self.assertEqual(os.readlink(f"/proc/{pid}/exe"), self.executable)
        self.assertEqual(os.stat(f"/proc/{pid}/exe").st_ino, os.stat(self.executable).st_ino)
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            self.assertEqual(f.read(), arguments)
        self.assertEqual(tree(self.bundle), new_release)
        self.assertEqual(sorted(os.listdir(self.work)), ["Tracknest", "release", "unpacked"])
        self.assertEqual(sorted(os.listdir(self.folder)), ["Pista 980.mp3", "Pista 981.mp3"])
        time.sleep(2)
        self.assertTrue(os.path.exists(f"/proc/{pid}"), "the restarted program did not stay up")

        # The automation session belonged to the replaced program; end both and start afresh.
        self.sessions.remove(app)
        os.kill(pid, 9)
        app.webdriver.terminate()
        app.webdriver.wait(10)
        again = self.signed_in(binary=self.executable)
        # The side bar tells the version that runs now.
        self.wait_text(again, "appVersion", "Versión " + NEW + " beta")
        self.nav(again, "settings")
        self.wait_text(again, "updateState", "Tienes la última versión disponible.", timeout=15)
        self.assertEqual(again.invoke("check_update"), {"resolved": None})
        self.assertEqual(again.invoke("updater_enabled"), {"resolved": True})


if __name__ == "__main__":
    unittest.main()
