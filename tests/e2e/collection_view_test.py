"""The view "En este equipo" against a real download folder: the listing, sort, filters,
compatible keys, the keyboard, a local file played and sought, the member's edits, crates and
their export read back, a file moved on disk, an unreadable file, the key notation and the audit.

Run inside `with-keyring.sh`: the session token is kept there before the app starts."""

import contextlib
import json
import os
import sqlite3
import subprocess
import urllib.parse
import xml.etree.ElementTree as ElementTree

from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

from downloads_view_test import ViewTest
from desktop_test import helper
from harness import recording_browser, until

# title, artist, genre, BPM tag, key tag, seconds, file name. Silent, so that the analysis finds
# neither beat nor key and the tags are what the view shows.
FILES = [
    ("Amanecer", "Luna", "House", "124", "8A", 6, "Luna - Amanecer.mp3"),
    ("Bajo cero", "Frío", "Techno", "130", "9A", 4, "Sets #1/Frío - Bajo cero.mp3"),
    ("Cumbia 100%", "Ñandú", "Cumbia", "95", "3B", 3, "Ñandú - Cumbia 100%.mp3"),
    ("Dúo", "Par", "House", "62", "8B", 3, "Par - Dúo.mp3"),
    ("Eco", "Valle", "Ambient", "174", "2A", 3, "Valle - Eco.mp3"),
    ("Fuego", "Sol", "Techno", "126", "7A", 3, "Sol - Fuego.mp3"),
]

# The rows in the order shown: [id, title, bpm text, key text].
ROWS = """return [...document.querySelectorAll('#colRows tr')].map(r =>
    [Number(r.dataset.id), r.cells[0].textContent, r.cells[2].textContent, r.cells[3].textContent])"""

# Each row as the member sees it: its id, what its cells say and its tooltip (the file's path, or
# why it could not be read); analysed: whether the analysis has had its say. Read in one go: a row
# looked up in one call may have left the table, as a moved file's does, by the next.
DESCRIBED = """return [...document.querySelectorAll('#colRows tr')].map(r => ({id: Number(r.dataset.id),
    title: r.cells[0].textContent, bpm: r.cells[2].textContent, key: r.cells[3].textContent, tip: r.title,
    failed: r.classList.contains('failed'), analysed: r.dataset.analysed === 'true'}))"""

# The crates the member can choose to show, as the list offers them.
CRATES = "return [...document.getElementById('colCrate').options].map(o => o.text)"


def make_tone(path, title, artist, genre, bpm, key, seconds):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", f"anullsrc=r=44100:cl=mono:d={seconds}",
                    "-ac", "1", "-ar", "44100", "-b:a", "96k", "-id3v2_version", "3",
                    "-metadata", f"title={title}", "-metadata", f"artist={artist}", "-metadata", f"genre={genre}",
                    "-metadata", f"TBPM={bpm}", "-metadata", f"TKEY={key}", path], check=True)


class CollectionViewTest(ViewTest):
    def setUp(self):
        super().setUp()
        for title, artist, genre, bpm, key, seconds, name in FILES:
            make_tone(os.path.join(self.folder, name), title, artist, genre, bpm, key, seconds)
        # Three files that only look like audio: random bytes, nothing, and a good one cut short.
        with open(os.path.join(self.folder, "ruido.mp3"), "wb") as f:
            f.write(os.urandom(50_000))
        open(os.path.join(self.folder, "vacío.mp3"), "wb").close()
        with open(os.path.join(self.folder, "Luna - Amanecer.mp3"), "rb") as whole:
            with open(os.path.join(self.folder, "cortado.mp3"), "wb") as cut:
                cut.write(whole.read(600))
        self.record = os.path.join(self.home.root, "opened")

    def start(self, extra_env=None, binary=None):
        env = recording_browser(self.record)
        return super().start(dict(env, **(extra_env or {})), binary)

    def rows(self, app):
        return app.driver.execute_script(ROWS)

    def described(self, app):
        return app.driver.execute_script(DESCRIBED)

    def wait_row(self, app, match, timeout=20):
        """Waits for a row that `match` accepts; returns it."""
        found = until(lambda: next((row for row in self.described(app) if match(row)), None), timeout)
        self.assertTrue(found, f"no such row among {self.described(app)}")
        return found

    def titles(self, app):
        return [row[1] for row in self.rows(app)]

    def wait_titles(self, app, expected, timeout=15):
        self.assert_soon(lambda: self.titles(app), expected, timeout=timeout)

    def type_into(self, app, element_id, text):
        # As a member would: select what is there and type over it.
        field = app.driver.find_element(By.ID, element_id)
        field.send_keys(Keys.CONTROL, "a")
        field.send_keys(text or Keys.BACKSPACE)

    def index_path(self):
        return os.path.join(self.home.data, "app.tracknest.desktop", "library.sqlite")

    def kept_setting(self, name):
        """A setting as the app keeps it in its index, read beside the app."""
        with contextlib.closing(sqlite3.connect(f"file:{self.index_path()}?mode=ro", uri=True, timeout=5)) as db:
            found = db.execute("SELECT value FROM settings WHERE name = ?", (name,)).fetchone()
        return found[0] if found else None

    def show_crate(self, app, name):
        """Chooses in the list what the table shows. Each crate answer draws the list anew, so an
        add that lands while the choice is made takes its options away: the choice is made again."""
        for _ in range(5):
            try:
                Select(app.driver.find_element(By.ID, "colCrate")).select_by_visible_text(name)
                return
            except StaleElementReferenceException:
                continue
        self.fail(f"the crate list kept changing under the choice of {name!r}")

    def select_title(self, app, title):
        app.driver.find_element(By.XPATH, f'//tbody[@id="colRows"]/tr/td[1][text()="{title}"]').click()
        self.assertEqual(self.text(app, "colSelected").split(" · ")[0], title)

    def test_the_member_finds_filters_plays_and_exports_the_local_files(self):
        app = self.signed_in()
        self.the_view_lists_the_folder(app)
        self.sort_and_filters(app)
        self.keyboard_and_local_playback(app)
        self.members_edits(app)
        self.crate_and_its_exports(app)
        self.show_in_folder(app)
        before, moved = self.a_moved_file_keeps_its_row(app)
        self.key_notation(app)
        self.kept_across_a_restart_and_written_to_tags(before, moved)
        app = self.damaged_index_is_rebuilt()
        self.a_download_joins_the_list(app)

    def the_view_lists_the_folder(self, app):
        nav = [b.get_attribute("aria-label") for b in app.driver.find_elements(By.CSS_SELECTOR, ".nav [data-view]")]
        self.assertEqual(nav[:5], ["Search Pool", "Favoritos", "Historial", "Descargas", "Ajustes"])
        self.assertEqual(nav[5], "En este equipo")
        self.nav(app, "collection")
        self.wait_text(app, "heading", "En este equipo")
        self.wait_text(app, "colCount", "9 archivos", timeout=20)
        # The unreadable files are listed as such, and the window still answers.
        self.assertTrue(app.wait_for("return document.querySelectorAll('#colRows tr.failed').length === 3", 20),
                        self.described(app))
        for failed in app.driver.find_elements(By.CSS_SELECTOR, "#colRows tr.failed"):
            self.assertIn("No se pudo leer", failed.get_attribute("title"))
        self.assertEqual(self.text(app, "downloadFolder"), self.folder)
        # Two of them go, so that the rest of the test reads a short table.
        for name in ("vacío.mp3", "cortado.mp3"):
            os.remove(os.path.join(self.folder, name))
        self.wait_text(app, "colCount", "7 archivos", timeout=20)
        # The others are analysed in the background, and the rows follow.
        def all_analysed():
            rows = self.described(app)
            return bool(rows) and all(row["failed"] or row["analysed"] for row in rows)
        self.assertTrue(until(all_analysed, 30), self.described(app))

    def sort_and_filters(self, app):
        # Sort by BPM, both ways; files without a BPM sort below every value.
        app.driver.find_element(By.CSS_SELECTOR, 'th[data-sort="bpm"] button').click()
        self.wait_titles(app, ["Eco", "Bajo cero", "Fuego", "Amanecer", "Cumbia 100%", "Dúo", "ruido"])
        app.driver.find_element(By.CSS_SELECTOR, 'th[data-sort="bpm"] button').click()
        self.wait_titles(app, ["ruido", "Dúo", "Cumbia 100%", "Amanecer", "Fuego", "Bajo cero", "Eco"])
        sort_mark = app.driver.find_element(By.CSS_SELECTOR, 'th[data-sort="bpm"]').get_attribute("aria-sort")
        self.assertEqual(sort_mark, "ascending")
        app.driver.find_element(By.CSS_SELECTOR, 'th[data-sort="title"] button').click()
        self.wait_titles(app, ["Amanecer", "Bajo cero", "Cumbia 100%", "Dúo", "Eco", "Fuego", "ruido"])

        # Text, then a BPM range with and without half and double tempo.
        self.type_into(app, "colQuery", "techno")
        self.wait_titles(app, ["Bajo cero", "Fuego"])
        self.type_into(app, "colQuery", "")
        self.type_into(app, "colBpmMin", "120")
        self.type_into(app, "colBpmMax", "128")
        self.wait_titles(app, ["Amanecer", "Fuego"])
        app.driver.find_element(By.ID, "colHalfDouble").click()
        self.wait_titles(app, ["Amanecer", "Dúo", "Fuego"])
        app.driver.find_element(By.ID, "colHalfDouble").click()
        self.type_into(app, "colBpmMin", "")
        self.type_into(app, "colBpmMax", "")
        self.wait_titles(app, ["Amanecer", "Bajo cero", "Cumbia 100%", "Dúo", "Eco", "Fuego", "ruido"])

        # Compatible with 8A: itself, 7A, 9A and the relative 8B.
        self.select_title(app, "Amanecer")
        self.click(app, "colCompatible")
        self.wait_titles(app, ["Amanecer", "Bajo cero", "Dúo", "Fuego"])
        self.click(app, "colCompatible")
        self.wait_titles(app, ["Amanecer", "Bajo cero", "Cumbia 100%", "Dúo", "Eco", "Fuego", "ruido"])

    def keyboard_and_local_playback(self, app):
        # The keyboard: arrows move, type-ahead jumps, Enter plays.
        table = app.driver.find_element(By.ID, "colTable")
        table.send_keys(Keys.ARROW_DOWN)
        self.assertEqual(self.text(app, "colSelected").split(" · ")[0], "Bajo cero")
        table.send_keys("ec")
        self.assertEqual(self.text(app, "colSelected").split(" · ")[0], "Eco")
        active = table.get_attribute("aria-activedescendant")
        self.assertEqual(app.driver.find_element(By.ID, active).find_elements(By.TAG_NAME, "td")[0].get_attribute("textContent"), "Eco")
        table.send_keys(Keys.HOME)
        self.assertEqual(self.text(app, "colSelected").split(" · ")[0], "Amanecer")
        table.send_keys(Keys.ENTER)
        self.wait_text(app, "trackName", "Amanecer")
        src = app.driver.execute_script("return document.getElementById('media').src")
        self.assertTrue(src.startswith("blob:tracknest://localhost/"), src)
        self.assertTrue(app.wait_for("const m = document.getElementById('media');"
                                     "return !m.paused && m.currentTime > 0.2", 20),
                        app.driver.execute_script("const m = document.getElementById('media');"
                                                  "return [m.error && m.error.code, m.error && m.error.message,"
                                                  " m.readyState, m.networkState, document.getElementById('trackState').textContent]"))
        app.driver.execute_script("document.getElementById('media').currentTime = 4.5")
        self.assertTrue(app.wait_for("const m = document.getElementById('media');"
                                     "return !m.seeking && m.currentTime >= 4.5", 20), "the seek lands")
        # Local files stay out of the history.
        self.nav(app, "history")
        self.wait_text(app, "heading", "Historial")
        self.assertEqual(self.result_ids(app), [], "a local file went into the history")
        self.nav(app, "collection")
        self.click(app, "stop")

    def members_edits(self, app):
        # The member's word: double a BPM, type a key; both are kept across a restart.
        self.select_title(app, "Dúo")
        self.click(app, "colDouble")
        self.assertTrue(app.wait_for("return [...document.querySelectorAll('#colRows tr')].some(r =>"
                                     " r.cells[0].textContent === 'Dúo' && r.cells[2].textContent === '124.0 •')"))
        self.type_into(app, "colKeyEdit", "La menor")
        app.driver.find_element(By.ID, "colKeyEdit").send_keys(Keys.TAB)
        self.assertTrue(app.wait_for("return [...document.querySelectorAll('#colRows tr')].some(r =>"
                                     " r.cells[0].textContent === 'Dúo' && r.cells[3].textContent === '8A •')"),
                        self.text(app, "notice"))

    def crate_and_its_exports(self, app):
        # A crate: made, filled, reordered, exported both ways and read back.
        self.type_into(app, "colCrateName", "Cierre #1")
        self.click(app, "colCrateCreate")
        self.assert_soon(lambda: app.driver.execute_script(CRATES), ["Todos los archivos", "Cierre #1"])
        added = []
        for title in ("Eco", "Cumbia 100%", "Amanecer"):
            self.show_crate(app, "Todos los archivos")
            self.select_title(app, title)
            self.click(app, "colAdd")
            added.append(title)
            self.show_crate(app, "Cierre #1")
            self.wait_titles(app, added)
        self.select_title(app, "Eco")
        self.click(app, "colDown")
        self.wait_titles(app, ["Cumbia 100%", "Eco", "Amanecer"])
        self.audit(app, "collection")

        Select(app.driver.find_element(By.ID, "colExportFormat")).select_by_value("xml")
        self.click(app, "colExport")
        self.wait_text(app, "notice", "Lista exportada: Cierre #1.xml")
        collection = ElementTree.parse(os.path.join(self.folder, "Cierre #1.xml")).getroot()
        self.assertEqual(collection.tag, "DJ_PLAYLISTS")
        tracks = {t.get("TrackID"): t for t in collection.find("COLLECTION")}
        playlist = collection.find("PLAYLISTS/NODE/NODE")
        self.assertEqual(playlist.get("Name"), "Cierre #1")
        order = [tracks[t.get("Key")].get("Name") for t in playlist]
        self.assertEqual(order, ["Cumbia 100%", "Eco", "Amanecer"])
        for track in tracks.values():
            location = urllib.parse.urlsplit(track.get("Location"))
            self.assertEqual((location.scheme, location.netloc), ("file", "localhost"))
            self.assertTrue(os.path.isfile(urllib.parse.unquote(location.path)), track.get("Location"))
        self.assertEqual(tracks[next(k for k, t in tracks.items() if t.get("Name") == "Amanecer")].get("AverageBpm"),
                         "124.00")

        Select(app.driver.find_element(By.ID, "colExportFormat")).select_by_value("m3u8-relative")
        self.click(app, "colExport")
        self.wait_text(app, "notice", "Lista exportada: Cierre #1.m3u8")
        with open(os.path.join(self.folder, "Cierre #1.m3u8"), encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], "#EXTM3U")
        self.assertEqual(lines[1], "#EXTINF:3,Ñandú - Cumbia 100%")
        self.assertEqual([os.path.isfile(os.path.join(self.folder, line)) for line in lines[2::2]], [True] * 3)

    def show_in_folder(self, app):
        # "Mostrar en la carpeta": no file manager on this bus, so the folder goes to the opener.
        self.select_title(app, "Amanecer")
        self.click(app, "colShow")
        self.assertTrue(until(lambda: os.path.exists(self.record), 15), "opener started")
        with open(self.record, "rb") as f:
            opened = f.read()
        self.assertIn(self.folder.encode(), opened.split(b"\0"))
        # With a file manager on the bus, it is asked to show the file itself, and no opener runs.
        shown = os.path.join(self.home.root, "shown")
        manager = helper("file_manager.py", shown)

        def end_manager():
            manager.terminate()
            manager.wait(10)
            manager.stdout.close()
        self.addCleanup(end_manager)
        self.click(app, "colShow")
        self.assertTrue(until(lambda: os.path.exists(shown) and os.path.getsize(shown) > 0, 15), "file manager asked")
        with open(shown) as f:
            call = json.loads(f.readline())
        self.assertEqual(call["method"], "ShowItems")
        self.assertEqual(call["uris"], ["file://" + urllib.parse.quote(os.path.join(self.folder, "Luna - Amanecer.mp3"))])
        with open(self.record, "rb") as f:
            self.assertEqual(f.read(), opened)

    def a_moved_file_keeps_its_row(self, app):
        # A file moved on disk keeps its row, its id and the member's value.
        Select(app.driver.find_element(By.ID, "colCrate")).select_by_value("0")
        before = {row[1]: row[0] for row in self.rows(app)}
        os.makedirs(os.path.join(self.folder, "Archivo"))
        os.rename(os.path.join(self.folder, "Par - Dúo.mp3"), os.path.join(self.folder, "Archivo", "Dúo movido.mp3"))
        moved = self.wait_row(app, lambda row: row["tip"] == "Archivo/Dúo movido.mp3")
        # The dot: the member's own value, kept.
        self.assertEqual((moved["title"], moved["bpm"]), ("Dúo", "124.0 •"))
        return before, moved

    def key_notation(self, app):
        # The notation setting.
        self.nav(app, "settings")
        notation = app.driver.find_element(By.ID, "keyNotation")
        app.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", notation)
        Select(notation).select_by_value("open_key")
        self.audit(app, "settings")
        self.nav(app, "collection")
        self.assertTrue(app.wait_for("return [...document.querySelectorAll('#colRows tr')].some(r =>"
                                     " r.cells[0].textContent === 'Amanecer' && r.cells[3].textContent === '1m')"))
        self.screenshot(app, "collection-open-key")
        self.stop(app)

    def kept_across_a_restart_and_written_to_tags(self, before, moved):
        app = self.signed_in()
        self.nav(app, "collection")
        self.wait_text(app, "colCount", "7 archivos", timeout=20)
        # 8A in the open key notation the member chose.
        self.assert_soon(lambda: [(row["tip"], row["bpm"], row["key"]) for row in self.described(app) if row["id"] == moved["id"]],
                         [("Archivo/Dúo movido.mp3", "124.0 •", "1m •")])
        self.assertEqual(app.driver.execute_script("return document.getElementById('keyNotation').value"), "open_key")
        self.assertEqual(app.driver.execute_script(CRATES), ["Todos los archivos", "Cierre #1"])
        self.assertEqual(before["Dúo"], moved["id"])

        # With tag writing on, an edit reaches the file itself.
        self.nav(app, "settings")
        write = app.driver.find_element(By.ID, "writeTags")
        app.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", write)
        write.click()
        # The page shows nothing once the app has taken the setting; the edit below must come after.
        self.assert_soon(lambda: self.kept_setting("write_tags"), "1")
        self.nav(app, "collection")
        self.select_title(app, "Fuego")
        self.click(app, "colHalf")
        self.wait_row(app, lambda row: (row["title"], row["bpm"]) == ("Fuego", "63.0 •"))
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format_tags=TBPM,TKEY", "-of", "json",
                                os.path.join(self.folder, "Sol - Fuego.mp3")], capture_output=True, text=True, check=True)
        tags = {k.upper(): v for k, v in json.loads(probe.stdout)["format"]["tags"].items()}
        self.assertEqual((tags.get("TBPM"), tags.get("TKEY")), ("63", "Dm"))
        self.stop(app)

    def damaged_index_is_rebuilt(self):
        # A damaged index is set aside and made again from the folder, and the member is told.
        index = self.index_path()
        for suffix in ("-wal", "-shm"):
            if os.path.exists(index + suffix):
                os.remove(index + suffix)
        with open(index, "r+b") as f:
            f.seek(0)
            f.write(os.urandom(4096))
        app = self.signed_in()
        self.nav(app, "collection")
        self.wait_text(app, "notice", "El índice local estaba dañado y se ha reconstruido a partir de la carpeta.", 20)
        self.wait_text(app, "colCount", "7 archivos", timeout=20)
        self.assertTrue(any(n.startswith("library.sqlite.damaged-")
                            for n in os.listdir(os.path.dirname(index))))
        return app

    def a_download_joins_the_list(self, app):
        # A file this app downloads joins the list beside those put there by hand.
        self.service.control("file", {"file_id": "880", "name": "Pista 880.mp3", "extension": "mp3",
                                      "size_bytes": 200_000})
        self.nav(app, "search")
        self.search_for(app, "Pista 880")
        self.download_row(app, "880")
        self.nav(app, "collection")
        self.wait_text(app, "colCount", "8 archivos", timeout=20)
        self.wait_row(app, lambda row: row["tip"] == "Pista 880.mp3")


if __name__ == "__main__":
    import unittest
    unittest.main()
