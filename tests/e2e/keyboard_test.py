"""The library from the keyboard against the devservice: one tab stop per row with the arrows
inside it, Ctrl+F or "/" to reach the search field from anywhere in the library, more
results that lead the focus on to their rows, and a history row that keeps it as it moves up.

Run inside `with-keyring.sh`: the session token is kept there before the app starts."""

import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from downloads_view_test import ViewTest
from harness import until

# The focused element: "file id:button index" inside a row, else its id or filter.
FOCUS = """
    const a = document.activeElement;
    const row = a.closest('.result');
    if (row) return row.dataset.fileId + ':' + [...row.querySelectorAll('button')].indexOf(a);
    return a.id || (a.dataset && a.dataset.filter) || a.tagName;"""
BACK_TAB = "shift+tab"


class KeyboardTest(ViewTest):
    def focus(self, app):
        return app.driver.execute_script(FOCUS)

    def keys(self, app, *keys):
        """Presses each key in turn (BACK_TAB for Shift+Tab); the focus after each."""
        seen = []
        for key in keys:
            if key == BACK_TAB:
                ActionChains(app.driver).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
            else:
                ActionChains(app.driver).send_keys(key).perform()
            seen.append(self.focus(app))
        return seen

    def ctrl(self, app, key):
        ActionChains(app.driver).key_down(Keys.CONTROL).send_keys(key).key_up(Keys.CONTROL).perform()

    def test_one_tab_stop_per_row_and_the_arrows_inside_it(self):
        for file_id in ("973", "974", "975"):
            self.slow_file(file_id, 20_000, 1_000_000)
        app = self.signed_in()
        self.search_for(app, "Pista 97")
        rows = app.driver.execute_script("return [...document.querySelectorAll('#results .result')].map(r => r.dataset.fileId)")
        self.assertEqual(len(rows), 3)
        app.driver.find_element(By.ID, "query").click()
        filters = app.driver.execute_script(
            "return [...document.querySelectorAll('[data-filter]')].filter(b => !b.hidden).length")
        # "Descargar todo" stands between the filters and the rows.
        seen = self.keys(app, *[Keys.TAB] * (filters + 4))
        self.assertEqual(seen[filters:], ["downloadAll"] + [f"{r}:0" for r in rows])
        # Back up to the first row; the arrows walk its buttons and stop at its ends.
        self.keys(app, BACK_TAB, BACK_TAB)
        self.assertEqual(self.focus(app), f"{rows[0]}:0")
        self.assertEqual(self.keys(app, Keys.ARROW_RIGHT, Keys.ARROW_RIGHT, Keys.ARROW_RIGHT, Keys.ARROW_RIGHT,
                                   Keys.ARROW_LEFT, Keys.HOME, Keys.END),
                         [f"{rows[0]}:1", f"{rows[0]}:2", f"{rows[0]}:3", f"{rows[0]}:3", f"{rows[0]}:2",
                          f"{rows[0]}:0", f"{rows[0]}:3"])
        # Up and down keep the column; the row remembers where its stop was left.
        self.assertEqual(self.keys(app, Keys.ARROW_LEFT, Keys.ARROW_LEFT, Keys.ARROW_DOWN, Keys.ARROW_DOWN, Keys.ARROW_UP),
                         [f"{rows[0]}:2", f"{rows[0]}:1", f"{rows[1]}:1", f"{rows[2]}:1", f"{rows[1]}:1"])
        self.assertEqual(self.keys(app, Keys.TAB, BACK_TAB), [f"{rows[2]}:1", f"{rows[1]}:1"])
        # No key meant for the player acts while the arrows move in the list.
        self.assertEqual(app.driver.execute_script("return document.getElementById('media').hasAttribute('src')"), False)

        # Enter on the heart marks the favorite; the focus stays on it.
        self.keys(app, Keys.ENTER)
        heart = app.driver.switch_to.active_element
        self.assertEqual((self.focus(app), heart.get_attribute("aria-label"), heart.text),
                         (f"{rows[1]}:1", "Quitar favorito", "♥"))
        self.assertEqual([r["file_id"] for r in self.stored(app, "tn:1042:fav")], [rows[1]])

        # Ctrl+F and "/" reach the search field; in the field "/" is typed as it is.
        self.ctrl(app, "f")
        self.assertEqual(self.focus(app), "query")
        self.keys(app, Keys.TAB * (filters + 2))
        self.assertEqual(self.focus(app), f"{rows[0]}:1")
        self.keys(app, "/")
        self.assertEqual(self.focus(app), "query")
        field = app.driver.find_element(By.ID, "query")
        self.assertEqual(field.get_attribute("value"), "Pista 97")
        field.send_keys(Keys.END, "/")
        self.assertEqual(field.get_attribute("value"), "Pista 97/")

        # From another library view Ctrl+F goes to the search view and its field.
        self.nav(app, "favorites")
        self.assertEqual(app.driver.execute_script("return document.querySelectorAll('#results .result').length"), 1)
        self.assertFalse(app.driver.find_element(By.ID, "query").is_displayed())
        self.ctrl(app, "f")
        self.assertEqual((self.text(app, "heading"), self.focus(app)), ("Search Pool", "query"))
        self.assertTrue(app.driver.find_element(By.ID, "query").is_displayed())

    def test_more_results_from_the_keyboard_lead_on_to_the_new_rows(self):
        def page(first, count, more):
            hits = [{"file_id": str(n), "name": f"Pista {n}.mp3", "extension": "mp3", "size_bytes": 1000}
                    for n in range(first, first + count)]
            return {"path": "search", "times": 1, "body": {"hits": hits, "hasMore": more}}
        for scenario in (page(600, 3, True), page(603, 2, True), page(605, 0, False)):
            self.service.control("scenario", scenario)
        app = self.signed_in()
        self.search_for(app, "Pista 60")
        # The button is disabled while a page loads; the focus goes on to the page's first row.
        app.driver.execute_script("document.getElementById('more').focus()")
        self.keys(app, Keys.ENTER)
        self.assertTrue(app.wait_for("return document.querySelectorAll('#results .result').length === 5"))
        self.assertTrue(until(lambda: self.focus(app) == "603:0"), self.focus(app))
        # A last page with nothing new takes the button away: the focus goes to the last row.
        app.driver.execute_script("document.getElementById('more').focus()")
        self.keys(app, Keys.ENTER)
        self.assertTrue(app.wait_for("return document.getElementById('more').hidden"))
        self.assertTrue(until(lambda: self.focus(app) == "604:0"), self.focus(app))

    def test_a_row_played_from_the_history_keeps_the_focus_as_it_moves_up(self):
        for file_id in ("980", "981", "982"):
            self.service.control("file", {"file_id": file_id, "name": f"Pista {file_id}.mp3", "extension": "mp3",
                                          "size_bytes": 1000})
        app = self.signed_in()
        # Each file played goes into the history: one after the other, as each play has begun.
        self.search_for(app, "Pista 98")
        played = []
        for file_id in ("980", "981", "982"):
            self.row_button(app, file_id, "Reproducir ").click()
            played.insert(0, file_id)
            self.assert_soon(lambda: [r["file_id"] for r in self.stored(app, "tn:1042:history") or []], played)
        self.click(app, "stop")
        self.nav(app, "history")
        self.assertEqual(self.result_ids(app), ["982", "981", "980"])
        # Played from the keyboard, the oldest row goes first; the focus stays on its button.
        app.driver.execute_script("document.querySelector('#results .result[data-file-id=\"980\"] button').focus()")
        self.assertEqual(self.focus(app), "980:0")
        self.keys(app, Keys.ENTER)
        self.assert_soon(lambda: self.result_ids(app), ["980", "982", "981"])
        self.assertEqual(self.focus(app), "980:0")
        self.assertEqual(self.text(app, "trackName"), "Pista 980.mp3")
        self.assertEqual(self.text(app, "resultMeta"), "3 archivos")


if __name__ == "__main__":
    unittest.main()
