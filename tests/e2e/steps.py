"""What a member does on the page and what the scenarios wait for after it, each written once.

`Steps` is mixed into an `AppTest` that has a `service` (a `DevService`); it reads the page through
its elements and their accessible names."""

import faulthandler
import json

from selenium.webdriver.common.by import By
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

from harness import until

# The status line once no search waits for its pause or its answer and the last one drew its rows:
# every key that makes a query long enough shows "Buscando…" at once.
SEARCH_DRAWN = "return document.getElementById('resultMeta').textContent.endsWith(' resultados cargados')"

# The drawn download list as plain data, newest first: the key its progress events name, name,
# status, bar (max, value or None), the extra line and the buttons.
JOBS = """            return [...document.querySelectorAll('#jobs .job')].map(b => {
                const bar = b.querySelector('progress');
                const rest = b.querySelector('.job-rest');
                return {key: b.dataset.job, name: b.querySelector('.job-name').textContent,
                        status: b.querySelector('.job-status').textContent,
                        bar: bar ? [bar.max, bar.hasAttribute('value') ? bar.value : null] : null,
                        rest: rest ? rest.textContent : null,
                        buttons: [...b.querySelectorAll('button')].map(x => x.textContent)};
            });"""


def watch_for_stall(test, seconds):
    """Should a scenario ever stall, its stack is printed before the suite's limit ends it."""
    faulthandler.dump_traceback_later(seconds)
    test.addCleanup(faulthandler.cancel_dump_traceback_later)


class Steps:
    # Waits for what the page or the service reach a while after the step that causes it.

    def assert_soon(self, read, expected, message=None, timeout=15):
        """Asserts that `read()` comes to equal `expected` within the time; a failure shows the last value read."""
        seen = [None]

        def equal():
            seen[0] = read()
            return seen[0] == expected

        until(equal, timeout)
        self.assertEqual(seen[0], expected, message)

    def settle(self, app, seconds=0.5):
        app.wait_for("return false", timeout=seconds)

    def text(self, app, element_id):
        return app.driver.execute_script("return document.getElementById(arguments[0]).textContent", element_id)

    def wait_text(self, app, element_id, expected, timeout=15):
        app.wait_for(f"return document.getElementById({json.dumps(element_id)}).textContent === {json.dumps(expected)}",
                     timeout)
        self.assertEqual(self.text(app, element_id), expected)

    def stored(self, app, key):
        return app.driver.execute_script("return JSON.parse(localStorage.getItem(arguments[0]))", key)

    # Moving about.

    def click(self, app, element_id):
        app.driver.find_element(By.ID, element_id).click()

    def nav(self, app, view):
        app.driver.find_element(By.CSS_SELECTOR, f'.nav [data-view="{view}"]').click()

    def answer_confirm(self, app, accept):
        """Answers the page's confirmation; returns its question."""
        alert = WebDriverWait(app.driver, 10).until(expected_conditions.alert_is_present())
        text = alert.text
        if accept:
            alert.accept()
        else:
            alert.dismiss()
        return text

    # Pairing.

    def wait_for_code(self, app):
        """Waits until the pairing box shows its code, and returns it. The code of an earlier
        pairing stays in the hidden box, and the service has no request to approve until the box
        shows again; on a loaded machine the browser takes a while to open before that."""
        self.assertTrue(app.wait_for("return !document.getElementById('pair').hidden"
                                     " && document.getElementById('code').textContent !== ''", 20),
                        "no pairing code shown")
        return app.driver.execute_script("return document.getElementById('code').textContent")

    def wait_signed_in(self, app, account="the member"):
        """Waits until the side line says the account is connected and the library is shown."""
        self.assertTrue(app.wait_for("return document.getElementById('sideStatus').textContent === 'Conectado'"
                                     " && !document.getElementById('library').hidden", 20),
                        f"{account} is not signed in")

    # The search and its rows.

    def searches(self):
        return [e["json"] for e in self.service.log() if e["path"].endswith("/search")]

    def type_query(self, app, text):
        field = app.driver.find_element(By.ID, "query")
        field.clear()
        field.send_keys(text)

    def search_for(self, app, text):
        """Types a search as the member would and waits until its answer is drawn."""
        since = len(self.searches())
        self.type_query(app, text)
        self.wait_drawn(app, text.strip(), since)

    def wait_drawn(self, app, q, since):
        """Waits until the last search sent after the first `since` asked for `q` and its answer is
        in the list. Every input, a trailing space too, starts a search that empties the list and
        draws it anew; a row looked up before that draw is gone by the click."""
        drawing = "return document.getElementById('resultMeta').textContent === 'Buscando…'"
        self.assertTrue(until(lambda: self.searches()[since:] and self.searches()[-1]["q"] == q
                              and not app.driver.execute_script(drawing), 20),
                        f"the search for {q!r} is not drawn: {self.searches()[since:]}")

    def result_ids(self, app):
        """The file ids of the listed rows, in their order."""
        return app.driver.execute_script(
            "return [...document.querySelectorAll('#results .result')].map(r => r.dataset.fileId)")

    def row_button(self, app, file_id, label):
        """The button of the file's row whose accessible name starts with `label`."""
        return self._row_button(app, file_id, f'[aria-label^="{label}"]', repr(label))

    def nth_row_button(self, app, file_id, index):
        """The file's row's button at `index` (from 1), for the ones whose name changes as pressed."""
        return self._row_button(app, file_id, f":nth-of-type({index})", f"button {index}")

    def _row_button(self, app, file_id, which, what):
        found = app.driver.find_elements(
            By.CSS_SELECTOR, f'#results .result[data-file-id="{file_id}"] button{which}')
        self.assertTrue(found, f"no {what} in row {file_id} of the list {self.result_ids(app)}")
        return found[0]

    def job_list(self, app):
        return app.driver.execute_script(JOBS)

    def download_row(self, app, file_id):
        """Presses the row's download button and waits for its job to end; returns the job as the
        download list shows it. Two downloads of one file are told apart by their keys."""
        before = {job["key"] for job in self.job_list(app)}
        self.row_button(app, file_id, "Descargar ").click()

        def ended():
            new = [job for job in self.job_list(app) if job["key"] not in before]
            return new[0] if new and new[0]["bar"] is None else None
        job = until(ended, 20)
        self.assertTrue(job, f"the download of {file_id} never ends: {self.job_list(app)}")
        return job
