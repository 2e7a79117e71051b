"""The notice line against the devservice: it lies over the content without moving a row, it is
closed by its button and by Escape, a confirmation clears itself and a failure stays, and an action
sits beside the message.

Run inside `with-keyring.sh`: the session token is kept there before the app starts."""

import time
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from downloads_view_test import ViewTest
from harness import until

# Where each row and its buttons are drawn, and the header's bottom edge.
GEOMETRY = """
    const box = e => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; };
    return {rows: [...document.querySelectorAll('#results .result')].map(r => [box(r), ...[...r.querySelectorAll('button')].map(box)]),
            header: document.querySelector('.top').getBoundingClientRect().bottom,
            more: box(document.getElementById('more'))};"""

# The notice as a member meets it: shown or not, its box, and what lies on top at its middle.
NOTICE = """
    const line = document.getElementById('notice');
    const r = line.getBoundingClientRect();
    const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return {shown: line.getClientRects().length > 0, text: line.textContent, top: r.top, bottom: r.bottom,
            onTop: top !== null && line.parentElement.contains(top), role: line.getAttribute('role'),
            children: line.children.length};"""


class NoticeTest(ViewTest):
    def notice(self, app):
        return app.driver.execute_script(NOTICE)

    def test_a_notice_moves_no_row_and_clears_as_its_kind_asks(self):
        self.slow_file("970", 400_000, 200_000)
        self.slow_file("971", 400_000, 200_000)
        self.slow_file("972", 400_000, 200_000)
        self.service.control("scenario", {"path": "files/972", "status": 500})
        app = self.signed_in()
        self.search_for(app, "Pista 97")
        before = app.driver.execute_script(GEOMETRY)
        self.assertEqual(len(before["rows"]), 3)

        # A download's confirmation: every row and button stays where it was, and the line lies
        # beneath the header, over the content.
        self.row_button(app, "970", "Descargar ").click()
        self.wait_text(app, "notice", "Descarga iniciada: Pista 970.mp3")
        self.assertEqual(app.driver.execute_script(GEOMETRY), before)
        shown = self.notice(app)
        self.assertTrue(shown["shown"] and shown["onTop"], shown)
        self.assertGreaterEqual(shown["top"], before["header"])
        self.assertLess(shown["top"], before["header"] + 30)
        self.assertEqual((shown["role"], shown["children"]), ("status", 0))
        self.screenshot(app, "notice-over-rows")
        self.audit(app, "notice")
        # The next row's button is hit where it was aimed at.
        self.row_button(app, "971", "Descargar ").click()
        self.assertIn("Pista 971.mp3", [job["name"] for job in self.job_list(app)])

        # The completion confirms too, and clears itself after its 8 seconds.
        self.assertTrue(app.wait_for("return document.getElementById('notice').textContent.startsWith("
                                     "'Descarga completada: ')", 20))
        shown_at = time.monotonic()
        self.assertTrue(until(lambda: not self.notice(app)["shown"], 15), self.notice(app))
        self.assertGreater(time.monotonic() - shown_at, 6.5, "the confirmation went before its time")
        self.assertEqual(self.text(app, "notice"), "")

        # A failure stays until the member closes it: by its button, or by Escape.
        self.nav(app, "search")
        self.search_for(app, "Pista 97")
        self.row_button(app, "972", "Descargar ").click()
        self.wait_newest_job_ended(app)
        failed = self.text(app, "notice")
        self.assertNotIn(failed, ("", "Descarga iniciada: Pista 972.mp3"))
        time.sleep(9)
        self.assertEqual(self.notice(app)["text"], failed)
        self.assertTrue(self.notice(app)["shown"])
        self.click(app, "noticeClose")
        self.assertFalse(self.notice(app)["shown"])
        self.assertEqual(self.text(app, "notice"), "")

        self.row_button(app, "972", "Descargar ").click()
        self.wait_newest_job_ended(app)
        self.assertEqual(self.text(app, "notice"), failed)
        app.driver.find_element(By.ID, "query").send_keys(Keys.ESCAPE)
        self.assertFalse(self.notice(app)["shown"])
        # With nothing to close, Escape is left to whatever else takes it.
        self.assertFalse(app.driver.execute_script(
            "const e = new KeyboardEvent('keydown', {key: 'Escape', cancelable: true});"
            "document.dispatchEvent(e); return e.defaultPrevented;"))

    def test_an_action_sits_beside_the_message(self):
        # Two downloads hold both places: 973 runs long, 974 waits for its host and then fails,
        # late enough for every step before it on a loaded machine; 975, queued, runs long too.
        self.slow_file("973", 4_000_000, 100_000)
        self.service.control("file", {"file_id": "974", "name": "Pista 974.mp3", "extension": "mp3",
                                      "size_bytes": 1000})
        self.service.control("scenario", {"path": "files/974", "status": 500, "delay_ms": 15_000, "times": 1})
        self.slow_file("975", 4_000_000, 100_000)
        app = self.signed_in()
        self.search_for(app, "Pista 97")
        for file_id in ("973", "974"):
            self.row_button(app, file_id, "Descargar ").click()
        self.wait_text(app, "count", "2")

        # A third download is refused with an offer to queue it: the offer runs once, and its own
        # notice, with no action, takes the line (a second run would say the file is queued already).
        self.row_button(app, "975", "Descargar ").click()
        shown = self.notice(app)
        self.assertEqual((shown["text"], shown["children"], shown["shown"]), ("Ya hay dos descargas activas.", 0, True))
        action = app.driver.find_element(By.ID, "noticeAction")
        self.assertEqual(action.text, "Poner en cola")
        self.click(app, "noticeAction")
        self.wait_text(app, "notice", "En cola: Pista 975.mp3")
        self.assertFalse(action.is_displayed())
        queued = "return [...document.querySelectorAll('#queue .queue-job .job-name')].map(n => n.textContent)"
        self.assert_soon(lambda: app.driver.execute_script(queued), ["Pista 975.mp3"])
        self.settle(app)
        self.assertEqual((app.driver.execute_script(queued), self.text(app, "notice")),
                         (["Pista 975.mp3"], "En cola: Pista 975.mp3"), "the offer ran twice")
        # A plain notice has no action either, and an empty one (a track played) hides the whole line.
        self.row_button(app, "975", "Poner en cola ").click()
        self.assertEqual(self.text(app, "notice"), "Este archivo ya está en la cola.")
        self.assertFalse(action.is_displayed())
        self.assertTrue(self.notice(app)["shown"])
        self.row_button(app, "975", "Reproducir ").click()
        self.assertFalse(app.driver.find_element(By.ID, "noticeClose").is_displayed())
        self.click(app, "stop")

        # From the keyboard the focus goes back where it came from when the line closes, or when
        # the button it was on goes with the next notice.
        focus = "return document.activeElement.id"

        def refused_with_offer():
            self.row_button(app, "975", "Descargar ").click()
            self.assertEqual(self.text(app, "noticeAction"), "Poner en cola")
            # The line lies over the field, so the member reaches it by Ctrl+F.
            ActionChains(app.driver).key_down(Keys.CONTROL).send_keys("f").key_up(Keys.CONTROL).perform()
            self.assertEqual(app.driver.execute_script(focus), "query")

        def back_tab():
            ActionChains(app.driver).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
        refused_with_offer()
        back_tab()
        self.assertEqual(app.driver.execute_script(focus), "noticeClose")
        ActionChains(app.driver).send_keys(Keys.ENTER).perform()
        self.assertFalse(self.notice(app)["shown"])
        self.assertEqual(app.driver.execute_script(focus), "query")
        refused_with_offer()
        back_tab()
        back_tab()
        self.assertEqual(app.driver.execute_script(focus), "noticeAction")
        # 974's failure is the next notice, with no action of its own.
        self.assertTrue(app.wait_for("return document.getElementById('noticeAction').hidden", 30),
                        "the failure never came")
        self.assertNotIn(self.text(app, "notice"), ("", "Ya hay dos descargas activas."))
        self.assertEqual(self.job_list(app)[0]["buttons"], ["Reintentar", "Quitar de la lista"])
        self.assertEqual(app.driver.execute_script(focus), "query")

    def test_a_scrolled_list_keeps_the_notice_in_sight(self):
        for n in range(30):
            self.service.control("file", {"file_id": str(990000 + n), "name": f"Lista {n}.mp3", "extension": "mp3",
                                          "size_bytes": 1000})
        app = self.signed_in()
        self.search_for(app, "Lista")
        # Rows drawn as they come into sight take their size then: measured once that has settled.
        app.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const bottom = () => { document.getElementById('main').scrollTop = 100000; };
            bottom();
            requestAnimationFrame(() => requestAnimationFrame(() => { bottom(); requestAnimationFrame(done); }));""")
        before = app.driver.execute_script(GEOMETRY)
        app.driver.execute_script("notice('Aviso de prueba')")
        self.assertEqual(app.driver.execute_script(GEOMETRY), before)
        shown = self.notice(app)
        main_top = app.driver.execute_script("return document.getElementById('main').getBoundingClientRect().top")
        self.assertTrue(shown["onTop"], shown)
        self.assertGreaterEqual(shown["top"], main_top)
        self.assertLess(shown["top"], main_top + 40)


if __name__ == "__main__":
    unittest.main()
