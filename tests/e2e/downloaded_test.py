"""The "Descargado" label of the files this device saved: it appears once a download is saved,
lasts across starts, belongs to one account, leaves a second download of the file to its
numbered copy, and a stored list that cannot be read reads as empty.

Run inside `with-keyring.sh`: the session token is kept there before the app starts."""

import json
import os
import unittest

from selenium.webdriver.common.by import By

from downloads_view_test import ViewTest

ANA = "tn:1042:downloaded"
BETO = "tn:1187:downloaded"
QUERY = "Pista 88"
NAMES = {"ana": "Ana Morales", "beto": "Beto Ramírez"}

# The rows of the list: file id, and the label's text while it is shown and not hidden from
# assistive technology (else null).
ROWS = """[...document.querySelectorAll('#results .result')].map(r => {
        const label = r.querySelector('.result-text .result-saved');
        const shown = label !== null && label.getClientRects().length > 0 && label.closest('[aria-hidden]') === null;
        return [r.dataset.fileId, shown ? label.textContent : null];
    })"""
LABELS = "return " + ROWS

# Stored texts that are not a list of file ids, and what reading them gives.
BAD_LISTS = [
    ("[not json", []),
    ('"880"', []),
    ('{"0": "880"}', []),
    ("null", []),
    (json.dumps(["880", 880, "880", "x", None, {"file_id": "1"}, "", "1" * 26, "0012"]), ["880", "0012"]),
    (json.dumps(["7", "7"] + [str(i) for i in range(1, 1004)]), ["7"] + [str(i) for i in range(1, 1001) if i != 7]),
]


class DownloadedTest(ViewTest):
    def setUp(self):
        super().setUp()
        for file_id in ("880", "881"):
            self.service.control("file", {"file_id": file_id, "name": f"Pista {file_id}.mp3", "extension": "mp3",
                                          "size_bytes": 1_500_000})

    def start(self, extra_env=None, binary=None):
        # A pairing opens the browser; nobody is at it here, the service approves instead.
        return super().start(dict(extra_env or {}, BROWSER="true"), binary)

    def labels(self, app, view="search"):
        self.nav(app, view)
        if view == "search":
            if app.driver.find_element(By.ID, "query").get_attribute("value") != QUERY:
                self.search_for(app, QUERY)
            self.wait_text(app, "resultMeta", "2 resultados cargados")
        return app.driver.execute_script(LABELS)

    def switch_account(self, app, account):
        self.click(app, "logout")
        self.wait_text(app, "sideStatus", "Sin sesión")
        self.click(app, "connect")
        self.wait_for_code(app)
        self.service.control("approve", {"account": account})
        self.wait_text(app, "accountName", NAMES[account], timeout=20)
        self.wait_text(app, "sideStatus", "Conectado")

    def test_label_follows_saved_files_across_starts_and_accounts(self):
        app = self.signed_in()
        both_bare = [["880", None], ["881", None]]
        self.assertEqual(self.labels(app), both_bare)

        # A failed download labels nothing.
        self.service.control("scenario", {"path": "files/880", "status": 500, "times": 1})
        failed = self.download_row(app, "880")
        self.assertEqual(failed["buttons"], ["Reintentar", "Quitar de la lista"])
        self.assertEqual((self.labels(app), self.stored(app, ANA)), (both_bare, None))

        # While the file is on its way there is no label; once saved, the row gains it in place,
        # the status line untouched.
        self.service.control("scenario", {"path": "files/880", "rate": 600_000})
        self.row_button(app, "880", "Descargar ").click()
        running = app.driver.execute_script("const j = document.querySelector('#jobs .job');"
                                            "return [j.dataset.job, j.querySelector('progress') !== null, " + ROWS + "]")
        self.assertEqual(running, ["2", True, both_bare])
        self.assertTrue(app.wait_for("return document.querySelector('#jobs .job progress') === null", 20))
        self.assertEqual(app.driver.execute_script(LABELS), [["880", "Descargado"], ["881", None]])
        self.assertEqual(self.text(app, "resultMeta"), "2 resultados cargados")
        self.assertEqual(self.stored(app, ANA), ["880"])
        first = os.path.join(self.folder, "Pista 880.mp3")
        self.assertEqual(os.path.getsize(first), 1_500_000)

        # Downloading it again saves a numbered copy and keeps the id once; newest first.
        again = self.download_row(app, "880")
        copy = os.path.join(self.folder, "1_Pista 880.mp3")
        self.assertEqual(again["status"], "Guardado: " + copy)
        self.assertEqual(sorted(os.listdir(self.folder)), ["1_Pista 880.mp3", "Pista 880.mp3"])
        self.assertEqual(os.path.getsize(copy), 1_500_000)
        self.assertEqual(self.stored(app, ANA), ["880"])
        self.download_row(app, "881")
        self.assertEqual(self.stored(app, ANA), ["881", "880"])
        both_saved = [["880", "Descargado"], ["881", "Descargado"]]
        self.assertEqual(app.driver.execute_script(LABELS), both_saved)
        self.audit(app, "search-downloaded")

        # The label lasts across a start, in the favorites and the history as well.
        self.row_button(app, "880", "Agregar favorito").click()
        self.row_button(app, "881", "Reproducir ").click()
        self.assert_soon(lambda: [r["file_id"] for r in self.stored(app, "tn:1042:history") or []], ["881"])
        self.stop(app)
        app = self.signed_in()
        self.assertEqual(self.labels(app), both_saved)
        self.assertEqual(self.labels(app, "favorites"), [["880", "Descargado"]])
        self.assertEqual(self.labels(app, "history"), [["881", "Descargado"]])

        # Another account has its own list: here one that cannot be read, which reads as empty
        # without a page error; its first download replaces it.
        app.driver.execute_script("localStorage.setItem(arguments[0], '[not json')", BETO)
        self.switch_account(app, "beto")
        self.assertEqual(self.labels(app), both_bare)
        self.assert_no_page_errors(app)
        read = app.driver.execute_script("""
            return arguments[0].map(text => {
                localStorage.setItem('tn:0:downloaded', text);
                return [...readDownloaded('tn:0:downloaded')];
            });""", [text for text, _ in BAD_LISTS])
        for (text, expected), got in zip(BAD_LISTS, read):
            self.assertEqual(got, expected, text[:40])
        self.download_row(app, "881")
        self.assertEqual(app.driver.execute_script(LABELS), [["880", None], ["881", "Descargado"]])
        self.assertEqual(self.stored(app, BETO), ["881"])
        self.assertEqual(self.stored(app, ANA), ["881", "880"])

        # Back to the first account, in the same page: its own labels again.
        self.switch_account(app, "ana")
        self.assertEqual(self.labels(app), both_saved)


if __name__ == "__main__":
    unittest.main()
