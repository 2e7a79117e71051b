"""The library views and the player against the devservice and its playable demo files: the
search with its debounce, pages and filters, favorites and history per account, playback of
audio and video, and the video panel. Every uncaught page error fails the test.

Run inside `with-keyring.sh`, so that a pairing is kept and found again at the next start."""

import json
import os
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from harness import until
from page_test import PageTest

FULLSCREEN_NOTICE = "Pantalla completa no disponible en este sistema. Usa el modo cine."
UNPLAYABLE = "No se puede reproducir este formato o el enlace caducó."
AUDIO = ["400001", "400002", "400003"]
VIDEO = ["400101", "400102"]


def entry(file_id, **fields):
    return dict({"file_id": file_id, "name": f"Pista {file_id}.mp3", "extension": "mp3", "size_bytes": 5242880},
                **fields)


class LibraryTest(PageTest):
    def setUp(self):
        self.assertTrue(os.environ.get("TN_DEV_MEDIA"), "TN_DEV_MEDIA must name the built demo files")
        super().setUp()

    # Steps shared by the scenarios.

    def sign_in(self, app, account):
        self.click(app, "connect")
        self.wait_for_code(app)
        self.service.control("approve", {"account": account})
        self.wait_signed_in(app, account)

    def sign_out(self, app):
        self.click(app, "logout")
        self.wait_text(app, "sideStatus", "Sin sesión")

    def wait_search(self, app, count, timeout=10, drawn=True):
        """Waits until `count` searches have reached the service and, when `drawn`, the last
        answer is in the list."""
        drawn_script = "return document.getElementById('resultMeta').textContent !== 'Buscando…'"
        until(lambda: len(self.searches()) >= count and (not drawn or app.driver.execute_script(drawn_script)), timeout)
        self.assertEqual(len(self.searches()), count)

    def media(self, app):
        return app.driver.execute_script("""
            const m = document.getElementById('media');
            return {src: m.getAttribute('src') || '', time: m.currentTime, duration: m.duration,
                    paused: m.paused, muted: m.muted, width: m.videoWidth, volume: m.volume};""")

    def rect(self, app, element_id):
        return app.driver.execute_script(
            "const r = document.getElementById(arguments[0]).getBoundingClientRect();"
            "return {left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height};",
            element_id)

    def disabled(self, app, *ids):
        return [app.driver.execute_script("return document.getElementById(arguments[0]).disabled", i) for i in ids]

    def play_row(self, app, file_id):
        self.nth_row_button(app, file_id, 1).click()

    def wait_playing(self, app, file_id):
        self.assertTrue(app.wait_for(
            f"return (document.getElementById('media').getAttribute('src') || '').includes('/files/{file_id}?')"
            " && document.getElementById('media').currentTime > 0.3", 20), f"{file_id} does not play")
        # The state line follows the media's events, which may come after the position has moved.
        self.wait_text(app, "trackState", "Reproduciendo")

    def media_time_passes(self, app, since):
        self.assertTrue(until(lambda: self.media(app)["time"] > since, 15),
                        f"the position stands at {self.media(app)['time']} s, not past {since} s")

    def resize_window(self, app, width, height, page_check):
        app.driver.set_window_size(width, height)
        self.assertTrue(app.wait_for(page_check, 15), app.driver.execute_script("return [innerWidth, innerHeight]"))

    def panel_gaps(self, app):
        """The video panel's distances to the shell's right edge and to the player bar's top."""
        shell, bar, panel = self.rect(app, "shell"), self.rect(app, "player"), self.rect(app, "videoPanel")
        return {"right": shell["right"] - panel["right"], "bar": bar["top"] - panel["bottom"]}

    def toggle_fullscreen_or_notice(self, app):
        """Presses the fullscreen button; True once the panel is fullscreen, False once the page
        says the display refused."""
        # A refusal shown before is closed first, so that only this press's outcome can be read.
        if app.driver.find_element(By.ID, "noticeClose").is_displayed():
            self.click(app, "noticeClose")
        self.click(app, "fullscreen")
        outcome = app.wait_for(f"""
            if (document.fullscreenElement === document.getElementById('videoPanel')) return 'granted';
            if (document.getElementById('notice').textContent === {json.dumps(FULLSCREEN_NOTICE)}) return 'refused';
            return null;""", 15)
        self.assertIn(outcome, ("granted", "refused"), "fullscreen neither granted nor refused")
        return outcome == "granted"

    def drag_handle(self, app, x, y):
        """Drags the handle bar by its label to the viewport point x, y (negative: from the far edge)."""
        label = app.driver.find_element(By.CSS_SELECTOR, "#videoHandle .video-label")
        start = app.driver.execute_script(
            "const r = arguments[0].getBoundingClientRect();"
            "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2), innerWidth, innerHeight];", label)
        x = x if x >= 0 else start[2] + x
        y = y if y >= 0 else start[3] + y
        ActionChains(app.driver).click_and_hold(label).move_by_offset((x - start[0]) // 2, (y - start[1]) // 2) \
            .move_by_offset(x - start[0] - (x - start[0]) // 2, y - start[1] - (y - start[1]) // 2) \
            .release().perform()

    # The scenarios.

    def test_search_pages_filters_and_collections_per_account(self):
        app = self.start()
        self.sign_in(app, "ana")
        self.assertEqual(self.text(app, "resultMeta"), "Busca por título, artista o remix para comenzar.")

        self.typing_and_filters(app)
        self.pages_and_failures(app)
        self.favorites_and_history(app)
        app = self.stored_lists_read_clean(app)
        self.another_account(app)

    def typing_and_filters(self, app):
        # One character, or spaces alone, send nothing once the pause has passed.
        for text in ("a", "   "):
            self.type_query(app, text)
            self.wait_text(app, "resultMeta", "Escribe al menos dos caracteres.")
        self.settle(app, 0.6)
        self.assertEqual(self.searches(), [])

        # A quick burst of keys is one search, trimmed, from the start.
        self.type_query(app, "  bad bunny ")
        self.wait_search(app, 1)
        self.assertEqual(self.searches(), [{"q": "bad bunny", "media": "all", "offset": 0}])
        self.assertRegex(self.text(app, "resultMeta"), r"^[1-9][0-9]* resultados cargados$")
        self.assertIn("100001", self.result_ids(app))
        self.audit(app, "search-results")

        # A filter searches at once with its media; a late answer of an abandoned query is dropped.
        app.driver.find_element(By.CSS_SELECTOR, '[data-filter="video"]').click()
        self.wait_search(app, 2)
        self.assertEqual(self.searches()[-1], {"q": "bad bunny", "media": "video", "offset": 0})
        self.assertTrue(all(r.startswith("2") or r.startswith("3") for r in self.result_ids(app)), self.result_ids(app))
        # The late answer is held long enough to be read as pending on a loaded machine, and the
        # wait after the next search outlasts it.
        self.service.control("scenario", {"path": "search", "times": 1, "delay_ms": 3000,
                                          "body": {"hits": [entry("999")], "hasMore": False}})
        self.type_query(app, "late")
        self.wait_search(app, 3, drawn=False)
        self.assertEqual(self.text(app, "resultMeta"), "Buscando…")
        self.type_query(app, "gasolina")
        self.wait_search(app, 4)
        self.settle(app, 3)
        self.assertNotIn("999", self.result_ids(app))
        self.assertTrue(all(r.startswith("2") or r.startswith("3") for r in self.result_ids(app)))
        app.driver.find_element(By.CSS_SELECTOR, '[data-filter="all"]').click()
        self.wait_search(app, 5)

    def pages_and_failures(self, app):
        # Pages of 250: repeated and invalid entries are listed once or not at all, yet counted in
        # the offset; after 1000 received entries no further page is offered.
        odd = [entry(f"5{i:05}") for i in range(239)] + [
            entry("500000"), {"file_id": "12a"}, {"file_id": ""}, {"file_id": "1" * 26}, {"name": "sin id"},
            "texto", None, {"file_id": 12}, {"file_id": "0012", "name": "", "extension": None, "size_bytes": "x"},
            entry("500239", name=None, size_bytes=1073741824, extension=".MP4"), entry("500240", size_bytes=524288)]
        self.assertEqual(len(odd), 250)
        pages = [odd] + [[entry(f"5{i:05}") for i in range(k * 240 - 10, k * 240 + 240)] for k in (1, 2, 3)]
        for page in pages:
            self.service.control("scenario", {"path": "search", "times": 1, "body": {"hits": page, "hasMore": True}})
        self.type_query(app, "pool")
        self.wait_search(app, 6)
        self.assertEqual(len(self.result_ids(app)), 243)
        self.assertEqual(self.text(app, "resultMeta"), "243 resultados cargados")
        self.assertIn("12", self.result_ids(app))
        details = app.driver.execute_script("""
            return Object.fromEntries([...document.querySelectorAll('#results .result')].map(r =>
                [r.dataset.fileId, [r.querySelector('.result-name').textContent,
                                    r.querySelector('.result-details').textContent]]));""")
        self.assertEqual(details["0012"], ["Archivo", ""])
        self.assertEqual(details["500239"], ["Archivo", ".MP4 · 1.00 GB"])
        self.assertEqual(details["500240"], ["Pista 500240.mp3", "MP3 · 0.5 MB"])
        self.assertEqual(details["500001"], ["Pista 500001.mp3", "MP3 · 5.0 MB"])
        for shown_rows in (482, 722, 962):
            self.assertFalse(app.driver.find_element(By.ID, "more").get_attribute("hidden"))
            count = len(self.searches())
            self.click(app, "more")
            self.wait_search(app, count + 1)
            self.assert_soon(lambda: len(self.result_ids(app)), shown_rows)
        self.assertEqual([s["offset"] for s in self.searches()[-4:]], [0, 250, 500, 750])
        self.assertEqual(len(set(self.result_ids(app))), len(self.result_ids(app)))
        self.assertTrue(app.driver.execute_script("return document.getElementById('more').hidden"))

        # A page of invalid entries only offers nothing more; failures: 409 leaves everything,
        # another status names itself.
        self.service.control("scenario", {"path": "search", "times": 1,
                                          "body": {"hits": [{"file_id": "x"}], "hasMore": True}})
        self.type_query(app, "nada")
        self.wait_text(app, "resultMeta", "No se encontraron archivos.")
        self.assertTrue(app.driver.execute_script("return document.getElementById('more').hidden"))
        self.type_query(app, "clean")
        self.wait_search(app, 11)
        before = self.result_ids(app)
        self.assertEqual(len(before), 20)
        self.service.control("scenario", {"path": "search", "status": 409, "times": 1,
                                          "body": {"message": "La sesión o el acceso ha cambiado."}})
        self.click(app, "more")
        self.wait_search(app, 12, drawn=False)
        self.assertTrue(app.wait_for("return !document.getElementById('more').disabled", 15),
                        "the refused page never gave the button back")
        self.assertEqual(self.result_ids(app), before)
        self.assertEqual(self.text(app, "notice"), "")
        self.assertEqual(self.searches()[-1]["offset"], 20)
        self.service.control("scenario", {"path": "search", "status": 500, "times": 1,
                                          "body": {"message": "Error interno."}})
        app.driver.find_element(By.CSS_SELECTOR, '[data-filter="all"]').click()
        self.wait_text(app, "resultMeta", "No se pudo completar la búsqueda.")
        self.assertEqual(self.text(app, "notice"), "Error interno.")

    def favorites_and_history(self, app):
        # Favorites: newest first, un-marking in the view removes the row at once.
        self.type_query(app, "tracknest demo")
        self.wait_search(app, 14)
        self.assertEqual(self.result_ids(app), AUDIO + VIDEO)
        for file_id in ("400001", "400101"):
            self.nth_row_button(app, file_id, 2).click()
        self.assertEqual(self.nth_row_button(app, "400001", 2).text, "♥")
        self.assertEqual(self.nth_row_button(app, "400001", 2).get_attribute("aria-label"), "Quitar favorito")
        self.assertEqual(self.nth_row_button(app, "400002", 2).get_attribute("aria-label"), "Agregar favorito")
        self.assertEqual([e["file_id"] for e in self.stored(app, "tn:1042:fav")], ["400101", "400001"])
        self.nav(app, "favorites")
        self.assertEqual(self.result_ids(app), ["400101", "400001"])
        self.assertEqual(self.text(app, "resultMeta"), "2 archivos")
        self.assertTrue(app.driver.execute_script("return document.getElementById('searchTools').hidden"))
        self.nth_row_button(app, "400101", 2).click()
        self.assertEqual(self.result_ids(app), ["400001"])
        self.audit(app, "favorites")

        # History: playing from the favorites adds to the front, once.
        self.nav(app, "history")
        self.assertEqual(self.text(app, "resultMeta"), "Aún no hay reproducciones.")
        self.nav(app, "search")
        for file_id in ("400002", "400001", "400002"):
            self.play_row(app, file_id)
            self.wait_playing(app, file_id)
        self.nav(app, "history")
        # A play enters the history once the media has taken it, which may follow its first events.
        self.assert_soon(lambda: self.result_ids(app), ["400002", "400001"])
        self.audit(app, "history")
        self.click(app, "stop")

    def stored_lists_read_clean(self, app):
        # Stored lists with invalid entries or past their caps read clean at the next start.
        many = [entry(str(700000 + i)) for i in range(1005)]
        app.driver.execute_script("""
            localStorage.setItem('tn:1042:history', JSON.stringify(arguments[0]));
            localStorage.setItem('tn:1187:fav', JSON.stringify(arguments[1]));
            localStorage.setItem('tn:1187:history', '{"not": "a list"}');
            localStorage.setItem('tn:volume', '150');""",
            [{"file_id": "bad"}, None, 7] + many[:150], [{"file_id": "1" * 26}] + many)
        self.stop(app)
        app = self.start()
        self.wait_signed_in(app)
        self.assertEqual(app.driver.execute_script("return document.getElementById('volume').value"), "100")
        self.nav(app, "favorites")
        self.assertEqual(self.result_ids(app), ["400001"])
        self.nav(app, "history")
        self.assertEqual(len(self.result_ids(app)), 100)
        self.assertEqual(self.result_ids(app)[0], "700000")
        self.assertEqual(self.text(app, "resultMeta"), "100 archivos")
        return app

    def another_account(self, app):
        # Another account keeps its own lists, and has no media filters.
        self.sign_out(app)
        self.sign_in(app, "beto")
        self.assertEqual(app.driver.execute_script(
            "return [...document.querySelectorAll('[data-filter]')].filter(b => !b.hidden).map(b => b.dataset.filter)"),
            ["all"])
        self.nav(app, "favorites")
        self.assertEqual(len(self.result_ids(app)), 1000)
        self.assertEqual(self.result_ids(app)[0], "700000")
        self.nth_row_button(app, "700000", 2).click()
        self.nav(app, "history")
        self.assertEqual(self.result_ids(app), [])
        self.nav(app, "search")
        self.search_for(app, "tracknest demo")
        self.wait_text(app, "resultMeta", "5 resultados cargados")
        self.nth_row_button(app, "400003", 2).click()
        self.nav(app, "favorites")
        self.assertEqual(self.result_ids(app)[:2], ["400003", "700001"])
        self.assertEqual(len(self.result_ids(app)), 1000)
        # The 1001st favorite drops the oldest.
        self.nav(app, "search")
        self.nth_row_button(app, "400002", 2).click()
        self.assertEqual(len(self.stored(app, "tn:1187:fav")), 1000)
        self.assertEqual(self.stored(app, "tn:1187:fav")[-1]["file_id"], "700998")
        self.sign_out(app)
        self.assertEqual(self.shown(app) - {"notice"}, {"login"})
        self.sign_in(app, "ana")
        self.nav(app, "favorites")
        self.assertEqual(self.result_ids(app), ["400001"])
        self.nav(app, "history")
        self.assertEqual(len(self.result_ids(app)), 100)

    def test_audio_playback_queue_keys_and_failures(self):
        app = self.start()
        self.sign_in(app, "ana")
        self.text_helpers_and_no_track(app)
        self.bar_controls_and_jumps(app)
        self.hand_over_seek_and_list_moves(app)
        self.keys_outside_fields_mute_and_presses(app)
        self.resume_and_a_second_track(app)
        self.failures_and_retry(app)

    def text_helpers_and_no_track(self, app):
        # The page's text helpers, at their edges.
        self.assertEqual(app.driver.execute_script(
            "return [NaN, -1, 59.9, 61, 3600, 'x'].map(timeText).concat("
            "[1073741824, 1073741823, 524288, 0, -5, '9'].map(size))"),
            ["0:00", "0:00", "0:59", "1:01", "1:00:00", "0:00", "1.00 GB", "1024.0 MB", "0.5 MB", "", "", ""])
        self.assertEqual(self.text(app, "trackState"), "Selecciona un archivo")
        self.assertEqual(self.disabled(app, "togglePlay", "prev", "next", "back10", "forward10", "seek"), [True] * 6)

        # With no track the keys do nothing.
        app.driver.find_element(By.ID, "heading").click()
        ActionChains(app.driver).send_keys(Keys.SPACE).perform()
        self.assertEqual(self.media(app)["src"], "")

        self.search_for(app, "tracknest demo")
        self.wait_text(app, "resultMeta", "5 resultados cargados")
        self.play_row(app, "400001")
        self.wait_playing(app, "400001")
        self.assertEqual(self.text(app, "trackName"), "Tracknest Demo - Tono La 440 (Clean).mp3")
        self.assertNotIn("videoPanel", self.shown(app))
        self.media_time_passes(app, self.media(app)["time"])

    def bar_controls_and_jumps(self, app):
        # The bar shows the file's own length: the devservice makes this tone 30 s long.
        self.assertAlmostEqual(self.media(app)["duration"], 30, delta=0.3)
        self.assertEqual(self.text(app, "duration"), "0:30")
        # The controls follow the media's events.
        self.assert_soon(lambda: self.disabled(app, "prev", "next", "back10", "forward10", "seek"),
                         [True, False, False, False, False])
        self.assertEqual(self.nth_row_button(app, "400001", 1).text, "❚❚")
        self.assertTrue(app.driver.execute_script(
            "return document.querySelector('.result[data-file-id=\"400001\"]').classList.contains('current')"))
        self.wait_text(app, "duration", "0:30")

        # Pause and play, from the bar and from the row.
        self.click(app, "togglePlay")
        self.wait_text(app, "trackState", "Pausado")
        self.assertEqual(app.driver.find_element(By.ID, "togglePlay").get_attribute("aria-label"), "Reproducir")
        self.assertEqual(self.nth_row_button(app, "400001", 1).text, "▶")
        self.play_row(app, "400001")
        self.wait_text(app, "trackState", "Reproduciendo")
        self.assertEqual(app.driver.find_element(By.ID, "togglePlay").get_attribute("aria-label"), "Pausar")
        self.screenshot(app, "player-audio")

        # Jumps are held within the track. The track plays on from where the jump put it, so the
        # time is taken as the jump leaves it, by a listener that runs right after the button's own.
        app.driver.execute_script("""
            const m = document.getElementById('media');
            document.getElementById('back10').addEventListener('click', () => { window.jumpedTo = m.currentTime; },
                                                               {once: true});""")
        self.click(app, "back10")
        self.assertLess(app.driver.execute_script("return window.jumpedTo"), 0.5)
        # Paused, the end is as far as they go, and nothing else starts.
        self.click(app, "togglePlay")
        self.wait_text(app, "trackState", "Pausado")
        for _ in range(4):
            self.click(app, "forward10")
        media = self.media(app)
        self.assertEqual(media["time"], media["duration"])
        self.click(app, "back10")
        self.assertAlmostEqual(self.media(app)["time"], media["duration"] - 10, delta=0.5)
        self.settle(app, 0.5)
        self.assertIn("/files/400001?", self.media(app)["src"])

    def hand_over_seek_and_list_moves(self, app):
        # Played to its end, a track hands over to the next one of its list.
        self.click(app, "togglePlay")
        self.click(app, "forward10")
        self.wait_playing(app, "400002")
        self.click(app, "prev")
        self.wait_playing(app, "400001")

        # The seek slider: dragging previews the time, releasing moves there.
        app.driver.execute_script("""
            const s = document.getElementById('seek');
            s.value = '500'; s.dispatchEvent(new Event('input'));""")
        self.assertEqual(self.text(app, "elapsed"), "0:15")
        self.settle(app, 0.3)
        self.assertEqual(app.driver.execute_script("return document.getElementById('seek').value"), "500")
        app.driver.execute_script("document.getElementById('seek').dispatchEvent(new Event('change'))")
        self.assertAlmostEqual(self.media(app)["time"], 15, delta=0.5)

        # Previous and next move within the list as it was when the track started.
        self.click(app, "togglePlay")
        self.click(app, "next")
        self.wait_playing(app, "400002")
        self.type_query(app, "bad bunny")
        self.click(app, "next")
        self.wait_playing(app, "400003")
        self.click(app, "prev")
        self.wait_playing(app, "400002")
        self.search_for(app, "tracknest demo")
        self.wait_text(app, "resultMeta", "5 resultados cargados")

    def keys_outside_fields_mute_and_presses(self, app):
        # Keys act outside fields only: Space in the search field types a space.
        field = app.driver.find_element(By.ID, "query")
        since = len(self.searches())
        field.send_keys(Keys.SPACE)
        self.assertEqual(field.get_attribute("value"), "tracknest demo ")
        self.assertFalse(self.media(app)["paused"])
        # That space is input, so the same query is searched again; the rows clicked below are the
        # ones this search draws.
        self.wait_drawn(app, "tracknest demo", since)
        self.assertEqual(self.text(app, "resultMeta"), "5 resultados cargados")
        app.driver.find_element(By.ID, "heading").click()
        ActionChains(app.driver).send_keys(Keys.SPACE).perform()
        self.assertTrue(app.wait_for("return document.getElementById('media').paused", 15), "Space does not pause")
        self.wait_text(app, "trackState", "Pausado")
        ActionChains(app.driver).send_keys(Keys.SPACE).perform()
        self.wait_text(app, "trackState", "Reproduciendo")
        before = self.media(app)["time"]
        ActionChains(app.driver).send_keys(Keys.ARROW_RIGHT).perform()
        self.assertGreater(self.media(app)["time"], before + 9)
        ActionChains(app.driver).send_keys(Keys.ARROW_LEFT).send_keys(Keys.ARROW_LEFT).perform()
        self.assertLess(self.media(app)["time"], before + 1)
        self.assertEqual(app.driver.execute_script("return document.querySelector('.main').scrollLeft"), 0)

        # Mute keeps the volume; the volume slider is kept for the next start.
        self.click(app, "mute")
        self.assertEqual(self.media(app)["muted"], True)
        self.assertEqual(app.driver.find_element(By.ID, "mute").get_attribute("aria-label"), "Activar sonido")
        self.assertEqual(self.text(app, "mute"), "×")
        self.click(app, "mute")
        self.assertEqual(self.text(app, "mute"), "◖))")
        # A press held while the position moves on still counts as a click: the redraw on a position
        # update must leave the pressed text where it is, or WebKit drops the click.
        app.driver.execute_script("window.positionUpdates = 0; document.getElementById('media')"
                                  ".addEventListener('timeupdate', () => { window.positionUpdates += 1; })")
        for button, field, text in (("mute", "muted", "×"), ("togglePlay", "paused", "▶")):
            ActionChains(app.driver).move_to_element(app.driver.find_element(By.ID, button)).click_and_hold().perform()
            pressed = app.driver.execute_script("return window.positionUpdates")
            self.assertTrue(app.wait_for(f"return window.positionUpdates > {pressed}", 15), "the position stands still")
            ActionChains(app.driver).release().perform()
            self.assertEqual(self.media(app)[field], True, button)
            # The play button is redrawn by the media's pause event, which follows the click.
            self.wait_text(app, button, text)
        self.click(app, "mute")
        self.assertEqual(self.text(app, "mute"), "◖))")

    def resume_and_a_second_track(self, app):
        # Paused early in the track, the engine may resume without a "playing" event; the state
        # line follows the moving position all the same.
        self.click(app, "togglePlay")
        self.wait_text(app, "trackState", "Reproduciendo")
        app.driver.execute_script("""
            const v = document.getElementById('volume');
            v.value = '35'; v.dispatchEvent(new Event('input'));""")
        self.assertAlmostEqual(self.media(app)["volume"], 0.35)
        self.assertEqual(self.stored(app, "tn:volume"), 35)

        # A second track started while the first waits for its link: only the second plays and
        # enters the history.
        # The first link is held long enough that the second click always comes while it waits, even
        # on a loaded machine, and the wait below outlasts it so that its late answer is seen dropped.
        self.service.control("scenario", {"path": "file-url", "times": 1, "delay_ms": 4000})
        self.nav(app, "history")
        history_before = self.result_ids(app)
        self.nav(app, "search")
        self.play_row(app, "400101")
        self.assertEqual(self.text(app, "trackState"), "Conectando…")
        self.play_row(app, "400003")
        self.wait_playing(app, "400003")
        self.settle(app, 4)
        self.assertIn("/files/400003?", self.media(app)["src"])
        self.assertNotIn("videoPanel", self.shown(app))
        self.nav(app, "history")
        self.assert_soon(lambda: self.result_ids(app), ["400003"] + [r for r in history_before if r != "400003"])
        self.assertNotIn("400101", self.result_ids(app))

    def failures_and_retry(self, app):
        # A file that is not media, and a link that fails.
        self.nav(app, "search")
        self.search_for(app, "tití me preguntó (clean).mp3")
        self.wait_text(app, "resultMeta", "1 resultados cargados")
        self.play_row(app, "100001")
        self.wait_text(app, "trackState", UNPLAYABLE, timeout=15)
        self.assertEqual(self.text(app, "trackName"), "Bad Bunny - Tití Me Preguntó (Clean).mp3")
        # Nothing plays, whatever the element's paused flag says after the failure.
        self.assertEqual([self.text(app, "togglePlay"),
                          app.driver.find_element(By.ID, "togglePlay").get_attribute("aria-label"),
                          self.nth_row_button(app, "100001", 1).text], ["▶", "Reproducir", "▶"])
        # The bar's button starts the failed track again, with a fresh link.
        links = sum(1 for e in self.service.log() if e["path"].endswith("/file-url"))
        self.click(app, "togglePlay")
        self.assertTrue(until(lambda: sum(1 for e in self.service.log() if e["path"].endswith("/file-url")) == links + 1),
                        "no new link was asked for")
        self.wait_text(app, "trackState", UNPLAYABLE, timeout=15)
        self.service.control("scenario", {"path": "file-url", "times": 1, "status": 500,
                                          "body": {"message": "Enlace no disponible."}})
        self.play_row(app, "100001")
        self.wait_text(app, "notice", "Enlace no disponible.")
        self.assertEqual(self.text(app, "trackState"), "Selecciona un archivo")
        self.assertEqual(self.text(app, "trackName"), "Ningún archivo")
        self.assertEqual(self.media(app)["src"], "")
        self.assertIn("player", self.shown(app))

    def test_video_panel_modes(self):
        app = self.start()
        app.driver.set_window_size(1100, 760)
        self.sign_in(app, "ana")
        self.search_for(app, "tracknest demo")
        self.wait_text(app, "resultMeta", "5 resultados cargados")
        self.play_row(app, "400101")
        self.wait_playing(app, "400101")
        self.assertIn("videoPanel", self.shown(app))
        self.assertTrue(app.wait_for("return document.getElementById('media').videoWidth > 0", 15), "no video picture")
        self.assertEqual(self.media(app)["width"], 320)
        self.audit(app, "player-video")

        shell, bar = self.rect(app, "shell"), self.rect(app, "player")
        panel = self.rect(app, "videoPanel")
        self.assertEqual((panel["width"], panel["height"]), (320, 210))
        self.assertEqual(shell["right"] - panel["right"], 12)
        self.assertLessEqual(panel["bottom"], bar["top"] - 4)

        self.drag_past_each_corner(app, shell, bar)
        shell, bar = self.compact_bar_and_smaller_window(app, bar)
        self.cinema_hidden_and_fullscreen(app, shell, bar)
        self.second_video_then_close(app)

    def drag_past_each_corner(self, app, shell, bar):
        # Dragged past each corner, the panel stays 4 px inside the shell and above the bar.
        self.drag_handle(app, 1, 1)
        panel = self.rect(app, "videoPanel")
        self.assertEqual((panel["left"] - shell["left"], panel["top"] - shell["top"]), (4, 4))
        self.drag_handle(app, -2, -2)
        panel = self.rect(app, "videoPanel")
        self.assertEqual(shell["right"] - panel["right"], 4)
        self.assertEqual(bar["top"] - panel["bottom"], 4)
        self.assertEqual((panel["width"], panel["height"]), (320, 210))
        # Released, the panel no longer follows the pointer.
        ActionChains(app.driver).move_to_element(app.driver.find_element(By.ID, "heading")).perform()
        self.assertEqual(self.rect(app, "videoPanel"), panel)

    def compact_bar_and_smaller_window(self, app, bar):
        # The compact bar is lower; the panel follows it down and stays above it.
        self.click(app, "mini")
        compact = self.rect(app, "player")
        self.assertGreaterEqual(compact["height"], 50)
        self.assertLess(compact["height"], bar["height"])
        self.assertNotIn("timeline", app.driver.execute_script(
            "return document.querySelector('.timeline').getClientRects().length ? 'timeline' : ''"))
        self.assertLessEqual(self.rect(app, "videoPanel")["bottom"], compact["top"] - 4)
        self.screenshot(app, "player-compact")
        self.click(app, "mini")
        self.assertEqual(self.rect(app, "player")["height"], bar["height"])
        self.assertEqual(bar["top"] - self.rect(app, "videoPanel")["bottom"], 4)

        # A smaller window moves the panel back inside.
        # The panel is moved by the page's resize handler, which runs a moment after the page has its size.
        self.resize_window(app, 800, 480, "return window.innerHeight < 500")
        self.assert_soon(lambda: self.panel_gaps(app), {"right": 4, "bar": 4})
        self.screenshot(app, "player-video-small")
        # A shell lower than the window allows cuts the panel to the room above the bar less 12,
        # never below 120.
        for height, expected in ((280, None), (200, 120)):
            app.driver.execute_script("document.getElementById('shell').style.height = arguments[0] + 'px';"
                                      "dispatchEvent(new Event('resize'))", height)
            shell, bar = self.rect(app, "shell"), self.rect(app, "player")
            panel = self.rect(app, "videoPanel")
            self.assertEqual(panel["height"], expected or bar["top"] - shell["top"] - 12, height)
            if expected is None:
                self.assertEqual(bar["top"] - panel["bottom"], 4, height)
            else:
                self.assertEqual(panel["top"] - shell["top"], 4, height)
        app.driver.execute_script("document.getElementById('shell').style.height = '';"
                                  "document.getElementById('videoPanel').style.height = '';")
        self.resize_window(app, 1100, 760, "return window.innerHeight > 600")
        self.assert_soon(lambda: self.rect(app, "videoPanel")["top"] - self.rect(app, "shell")["top"], 4)
        shell, bar = self.rect(app, "shell"), self.rect(app, "player")
        return shell, bar

    def cinema_hidden_and_fullscreen(self, app, shell, bar):
        # Cinema fills the main area above the bar and cannot be dragged.
        self.click(app, "cinema")
        panel = self.rect(app, "videoPanel")
        self.assertEqual((panel["left"] - shell["left"], panel["top"] - shell["top"],
                          shell["right"] - panel["right"], shell["bottom"] - panel["bottom"]), (8, 8, 8, 85))
        self.drag_handle(app, 300, 200)
        self.assertEqual(self.rect(app, "videoPanel"), panel)
        self.screenshot(app, "player-cinema")
        self.click(app, "cinema")
        self.assertEqual(self.rect(app, "videoPanel")["width"], 320)

        # Hidden, the video plays on and the "Video" button brings it back. The demo video is short
        # and may have ended by now on a loaded machine: from its start, playing, it has time to go on.
        app.driver.execute_script("document.getElementById('media').currentTime = 0")
        if self.media(app)["paused"]:
            self.click(app, "togglePlay")
        self.wait_text(app, "trackState", "Reproduciendo")
        self.click(app, "hideVideo")
        self.assertNotIn("videoPanel", self.shown(app))
        self.assertFalse(app.driver.find_element(By.ID, "showVideo").get_attribute("hidden"))
        self.media_time_passes(app, self.media(app)["time"])
        self.click(app, "showVideo")
        self.assertIn("videoPanel", self.shown(app))
        self.assertEqual(app.driver.find_element(By.ID, "showVideo").get_attribute("hidden"), "true")
        self.assertLessEqual(self.rect(app, "videoPanel")["bottom"], bar["top"] - 4)

        # Fullscreen where the display grants it, else the notice that points to cinema.
        if self.toggle_fullscreen_or_notice(app):
            self.assertTrue(app.driver.execute_script(
                "return document.querySelector('.full-controls').getClientRects().length > 0"))
            self.screenshot(app, "player-fullscreen")
            self.click(app, "fullForward")
            self.click(app, "fullscreen")
            self.assertTrue(app.wait_for("return document.fullscreenElement === null", 15), "fullscreen is not left")
        else:
            self.assertEqual(self.text(app, "notice"), FULLSCREEN_NOTICE)
        # Leaving fullscreen lays the panel out again, and the page places it when told of the change.
        self.assertTrue(until(lambda: self.rect(app, "videoPanel")["bottom"] <= bar["top"] - 4),
                        f"the panel ends at {self.rect(app, 'videoPanel')['bottom']}, the bar starts at {bar['top']}")

    def second_video_then_close(self, app):
        # A second video in the queue, then closing stops everything.
        self.click(app, "next")
        self.wait_playing(app, "400102")
        self.assertTrue(app.wait_for("return document.getElementById('media').videoWidth > 0", 15), "no video picture")
        self.assertTrue(self.disabled(app, "next")[0])
        self.click(app, "closeVideo")
        self.assertNotIn("videoPanel", self.shown(app))
        self.assertEqual(self.text(app, "trackName"), "Ningún archivo")
        self.assertEqual(self.media(app)["src"], "")
        self.assertEqual(app.driver.find_element(By.ID, "showVideo").get_attribute("hidden"), "true")


def load_tests(loader, standard, pattern):
    # The page scenarios this class builds on run in their own test.
    return unittest.TestSuite(LibraryTest(name) for name in sorted(vars(LibraryTest)) if name.startswith("test_"))


if __name__ == "__main__":
    unittest.main()
