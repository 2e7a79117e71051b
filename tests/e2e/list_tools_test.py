"""The library's rough edges against the devservice: favorites and history cleared after a
confirmation and exported as CSV, tooltips that let clicks through, the status line while a
search waits, a long title in the player bar, a video panel that leaves the rows' buttons free,
and a theme select drawn in the dark theme.

Run inside `with-keyring.sh`: the session token is kept there before the app starts."""

import csv
import os
import subprocess
import sys
import time
import unittest

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from downloads_view_test import ViewTest
from harness import WINDOW_SHOT, until

# The page's pause in typing before it sends a search.
SEARCH_DELAY = 0.38

LONG = "Orquesta Sinfónica del Caribe - Noches de Verano en la Ciudad (Extended Club Remix 2026).mp3"


class ListToolsTest(ViewTest):
    def test_favorites_and_history_are_cleared_after_a_confirmation_and_exported_as_csv(self):
        self.service.control("file", {"file_id": "976", "name": '=HYPERLINK("x") "Dj" , Mix.mp3', "extension": "mp3",
                                      "size_bytes": 1000})
        self.service.control("file", {"file_id": "977", "name": "Pista 977.mp3", "extension": "mp3",
                                      "size_bytes": 2000})
        app = self.signed_in()
        for query, file_id in (("HYPERLINK", "976"), ("Pista 977", "977")):
            self.search_for(app, query)
            self.row_button(app, file_id, "Agregar favorito").click()
        self.nav(app, "favorites")
        self.assertEqual(self.result_ids(app), ["977", "976"])
        self.assertTrue(app.driver.find_element(By.ID, "listTools").is_displayed())

        # The export is a CSV file in the download folder, every cell text; a second one never
        # replaces the first.
        self.click(app, "exportList")
        saved = os.path.join(self.folder, "favoritos.csv")
        self.wait_text(app, "notice", "Lista exportada: " + saved)
        with open(saved, newline="", encoding="utf-8") as f:
            table = list(csv.reader(f))
        self.assertEqual(table, [["id", "nombre", "extension", "tamano_bytes"], ["977", "Pista 977.mp3", "mp3", "2000"],
                                 ["976", "'=HYPERLINK(\"x\") \"Dj\" , Mix.mp3", "mp3", "1000"]])
        # Its action opens the folder. The notice lies over the tools: closed first, as a member would.
        self.assertEqual(app.driver.find_element(By.ID, "noticeAction").text, "Abrir carpeta")
        self.click(app, "noticeClose")
        self.click(app, "exportList")
        self.wait_text(app, "notice", "Lista exportada: " + os.path.join(self.folder, "1_favoritos.csv"))
        # A name outside the two lists is refused.
        self.assertEqual(app.invoke("export_list", {"list": "../fuera", "csv": "x"}),
                         {"rejected": {"status": 400, "message": "Lista inválida."}})
        self.assertEqual(sorted(os.listdir(self.folder)), ["1_favoritos.csv", "favoritos.csv"])

        # Clearing asks first: a no keeps the list, a yes empties it for good.
        self.click(app, "noticeClose")
        self.click(app, "clearList")
        self.assertEqual(self.answer_confirm(app, False), "¿Borrar todos los favoritos de esta cuenta?")
        self.assertEqual(self.result_ids(app), ["977", "976"])
        self.click(app, "clearList")
        self.answer_confirm(app, True)
        self.assertEqual(self.result_ids(app), [])
        self.wait_text(app, "notice", "Favoritos borrados.")
        self.assertEqual(self.text(app, "resultMeta"), "Aún no tienes favoritos.")
        self.assertTrue(app.driver.execute_script(
            "return document.getElementById('clearList').disabled && document.getElementById('exportList').disabled"))
        self.assertEqual(self.stored(app, "tn:1042:fav"), [])

        # The history the same way, with its own words and file: a file played makes it.
        self.nav(app, "search")
        self.row_button(app, "977", "Reproducir ").click()
        self.nav(app, "history")
        self.assert_soon(lambda: self.result_ids(app), ["977"])
        self.click(app, "stop")
        self.assertEqual(self.text(app, "clearList"), "Borrar historial")
        # This time from the keyboard: the focus stays on the export button, and goes on to the
        # heading once the cleared list leaves nothing to clear. Playing took the notice away.
        self.assertFalse(app.driver.find_element(By.ID, "noticeClose").is_displayed())
        focus = "return document.activeElement.id"
        app.driver.execute_script("document.getElementById('exportList').focus()")
        ActionChains(app.driver).send_keys(Keys.ENTER).perform()
        self.wait_text(app, "notice", "Lista exportada: " + os.path.join(self.folder, "historial.csv"))
        self.assertEqual(app.driver.execute_script(focus), "exportList")
        self.click(app, "noticeClose")
        app.driver.execute_script("document.getElementById('clearList').focus()")
        self.click(app, "clearList")
        self.assertEqual(self.answer_confirm(app, True), "¿Borrar todo el historial de esta cuenta?")
        self.assertEqual(self.result_ids(app), [])
        self.assertEqual(app.driver.execute_script(focus), "heading")
        # The search view has no list tools.
        self.nav(app, "search")
        self.assertFalse(app.driver.find_element(By.ID, "listTools").is_displayed())

    def test_the_status_line_says_searching_from_the_first_key(self):
        app = self.signed_in()
        field = app.driver.find_element(By.ID, "query")
        field.send_keys("P")
        self.assertEqual(self.text(app, "resultMeta"), "Busca por título, artista o remix para comenzar.")
        # From the key that makes the query long enough, while the pause in typing is awaited.
        typed = time.monotonic()
        field.send_keys("i")
        self.assertEqual(self.text(app, "resultMeta"), "Buscando…")
        # Said before the search is sent. The pause lasts SEARCH_DELAY s from the key, so a search
        # seen sooner was sent without it; later, a loaded machine may simply have read slowly.
        sent = self.searches()
        if time.monotonic() - typed < SEARCH_DELAY:
            self.assertEqual(sent, [], "the search went out before the pause in typing")
        field.send_keys("sta 9")
        self.assertEqual(self.text(app, "resultMeta"), "Buscando…")
        self.assertTrue(app.wait_for("return document.getElementById('resultMeta').textContent !== 'Buscando…'"))
        self.assertEqual(self.searches()[-1]["q"], "Pista 9")

    def test_tooltips_let_the_click_through_and_a_long_title_has_room(self):
        for n in range(3):
            self.slow_file(str(985 + n), 20_000, 1_000_000)
        self.service.control("file", {"file_id": "988", "name": LONG, "extension": "mp3", "size_bytes": 1000})
        app = self.signed_in()
        app.driver.set_window_size(1000, 620)
        self.search_for(app, "Pista 98")

        # No element leaves its tooltip to the toolkit, whose window would take the clicks.
        self.assertEqual(app.driver.execute_script("return document.querySelectorAll('[title]').length"), 0)
        first = self.row_button(app, "985", "Descargar ")
        ActionChains(app.driver).move_to_element(first).perform()
        self.assertTrue(app.wait_for("return !document.getElementById('tip').hidden"), "no tooltip shows")
        tip = app.driver.execute_script(
            "const t = document.getElementById('tip'), r = t.getBoundingClientRect();"
            "const under = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);"
            "return [t.textContent, under === t || t.contains(under), r.width > 0]")
        self.assertEqual(tip, ["Descargar Pista 985.mp3", False, True])
        # The next row's button, where the tooltip lies, takes the click.
        self.row_button(app, "986", "Agregar favorito").click()
        self.assertEqual([r["file_id"] for r in self.stored(app, "tn:1042:fav")], ["986"])
        self.assertTrue(app.driver.find_element(By.ID, "tip").get_attribute("hidden"))

        # A long title gets the player bar's room, and its whole text as tooltip.
        self.search_for(app, "Noches de Verano")
        self.row_button(app, "988", "Reproducir ").click()
        self.wait_text(app, "trackName", LONG)
        name = app.driver.execute_script(
            "const n = document.getElementById('trackName');"
            "return [n.getBoundingClientRect().width, n.dataset.tip, n.getAttribute('title')]")
        self.assertGreater(name[0], 200)
        self.assertEqual(name[1:], [LONG, None])
        self.screenshot(app, "player-long-title")

    def test_the_video_panel_leaves_the_rows_buttons_free(self):
        app = self.signed_in()
        app.driver.set_window_size(1000, 620)
        self.search_for(app, "tracknest demo")
        self.row_button(app, "400101", "Reproducir ").click()
        self.assertTrue(app.wait_for("return !document.getElementById('videoPanel').hidden", 20))
        covered = """
            const panel = document.getElementById('videoPanel').getBoundingClientRect();
            return [...document.querySelectorAll('#results .result button')].filter(b => {
                const r = b.getBoundingClientRect();
                return r.left < panel.right && r.right > panel.left && r.top < panel.bottom && r.bottom > panel.top;
            }).map(b => b.getAttribute('aria-label'));"""
        # Scrolled so that the rows pass the panel's height.
        for scroll in (0, 100000):
            app.driver.execute_script(f"document.getElementById('main').scrollTop = {scroll}")
            self.assertTrue(until(lambda: app.driver.execute_script(covered) == [], 5),
                            app.driver.execute_script(covered))
        self.screenshot(app, "video-beside-rows")
        # Hidden, the panel gives the room back.
        self.click(app, "hideVideo")
        self.assertEqual(app.driver.execute_script(
            "return getComputedStyle(document.getElementById('main')).getPropertyValue('--video-room-right')"), "0px")


    def test_the_theme_select_is_drawn_in_the_dark_theme(self):
        app = self.signed_in()
        self.nav(app, "settings")
        box = app.driver.execute_script(
            "const r = document.getElementById('theme').getBoundingClientRect(); return [r.left, r.top, r.height]")
        # What the display shows, not what the style sheet asks for: the toolkit draws its own select.
        app.driver.execute_async_script(
            "const done = arguments[arguments.length - 1];"
            "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 100)));")
        shot = os.path.join(self.home.root, "settings.png")
        subprocess.run([sys.executable, WINDOW_SHOT, app.app_pid(), shot], check=True, timeout=30,
                       env=dict(os.environ, DISPLAY=self.display.name))
        picture = GdkPixbuf.Pixbuf.new_from_file(shot)
        x, y = int(box[0]) + 5, int(box[1] + box[2] / 2)
        at = y * picture.get_rowstride() + x * picture.get_n_channels()
        pixel = list(picture.get_pixels()[at:at + 3])
        # The panel colour of the dark theme, #1a2332.
        self.assertTrue(all(abs(a - b) <= 6 for a, b in zip(pixel, (0x1a, 0x23, 0x32))), pixel)


if __name__ == "__main__":
    unittest.main()
