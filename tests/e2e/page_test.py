"""The page against the devservice: signing in and out, the access-blocked view, the pairing's
ends, navigation and the page's local preferences. Every uncaught page error fails the test.

Run inside `with-keyring.sh`, so that a pairing is kept and found again at the next start."""

import os
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

from harness import AXE, AppTest, DevService, require_keyring
from steps import Steps, watch_for_stall

HERE = os.path.dirname(os.path.abspath(__file__))
APPROVE_BROWSER = os.path.join(HERE, "..", "integration", "approve-browser.sh")

NO_ACCESS = "Tu cuenta no tiene acceso a la biblioteca. Comprueba tu membresía."
EXPIRED = "La sesión ha caducado. Conecta tu cuenta de nuevo."
LOGOUT_WARNING = ("Sesión local cerrada, pero no se pudo confirmar la revocación remota o el borrado seguro. "
                  "Revoca el dispositivo en TN Desktop.")
STORAGE_FAILED = "No se pudieron guardar las preferencias locales."


class PageTest(Steps, AppTest):
    def setUp(self):
        super().setUp()
        watch_for_stall(self, 200)
        require_keyring(self)
        self.assertTrue(AXE and os.path.isfile(AXE), "TN_AXE must name axe.min.js (scripts/setup installs it)")
        # A token kept by an earlier test would belong to another devservice run.
        subprocess.run(["secret-tool", "clear", "service", "app.tracknest.desktop", "account", "session"])
        self.service = DevService()
        self.addCleanup(self.service.close)
        self.files = tempfile.mkdtemp(prefix="tn-page-")
        self.go = os.path.join(self.files, "go")
        self.addCleanup(self.release_browser)
        # The browser always "opens": a link the approval script cannot follow still counts as shown.
        browser = os.path.join(self.files, "browser.sh")
        with open(browser, "w") as f:
            f.write(f'#!/bin/sh\n"{APPROVE_BROWSER}" "$@" || true\n')
        os.chmod(browser, stat.S_IRWXU)
        self.env = {"BROWSER": browser, "TN_BROWSER_RECORD": os.path.join(self.files, "record"),
                    "TN_BROWSER_CA": self.service.cert, "TN_BROWSER_GO": self.go,
                    "TN_BROWSER_ACCOUNT": "ana"}

    def release_browser(self):
        # An approval script still waiting for its signal ends once it sees one.
        open(self.go, "a").close()
        time.sleep(0.3)
        shutil.rmtree(self.files, ignore_errors=True)

    # The app under test and what the page shows.

    def start(self, extra_env=None):
        return super().start(dict(self.env, **(extra_env or {})))

    def shown(self, app):
        """The ids among the page's main parts that are on screen."""
        return set(app.driver.execute_script("""
            return ['login', 'pair', 'accessBlocked', 'library', 'searchTools', 'downloads', 'settings',
                    'player', 'account', 'notice', 'videoPanel']
                .filter(id => document.getElementById(id).getClientRects().length > 0);"""))

    def check_session(self, app):
        """Presses "Comprobar" in the settings and waits until the page has taken the answer."""
        before = self.session_calls()
        self.nav(app, "settings")
        self.click(app, "checkSession")
        self.assert_soon(lambda: self.session_calls() - before, 1)
        self.settle(app)

    def session_calls(self):
        return sum(1 for entry in self.service.log() if entry["path"].endswith("/session"))

    def expected_start_notice(self, app):
        """At start the only notice can come from reading the download folder, when this build's
        shell refuses that command by name; a session that is missing leaves no notice."""
        answer = app.invoke("folder")
        rejected = answer.get("rejected")
        return rejected if isinstance(rejected, str) else ""

    # The scenarios.

    def test_pairing_keeps_the_session_and_refreshes_follow_the_session(self):
        app = self.start()
        expected_notice = self.expected_start_notice(app)
        self.settle(app, 1.5)
        self.assertEqual(self.shown(app) - {"notice"}, {"login"})
        self.assertEqual(self.text(app, "notice"), expected_notice)
        self.assertEqual(self.text(app, "sideStatus"), "Sin sesión")
        self.assertEqual(self.service.log(), [])
        self.audit(app, "login")

        # Signed out, the navigation does nothing.
        self.nav(app, "settings")
        self.assertEqual(self.text(app, "heading"), "Search Pool")
        self.assertEqual(self.shown(app) - {"notice"}, {"login"})

        self.click(app, "connect")
        code = self.wait_for_code(app)
        self.assertRegex(code, r"^[A-Z]{4}-[0-9]{4}$")
        self.assertEqual(self.shown(app), {"login", "pair"})
        self.assertEqual(self.text(app, "pairStatus"), "Esperando autorización…")
        self.assertTrue(app.driver.execute_script("return document.getElementById('connect').disabled"))
        self.audit(app, "pairing")

        open(self.go, "w").close()  # the member approves on the verification page
        self.wait_text(app, "sideStatus", "Conectado", timeout=20)
        self.assertEqual(self.text(app, "accountName"), "Ana Morales")
        self.assertEqual(self.shown(app), {"library", "searchTools", "player", "account"})
        self.assertEqual(self.text(app, "notice"), "")
        self.assertFalse(app.driver.execute_script("return document.getElementById('connect').disabled"))
        self.audit(app, "signed-in")

        self.nav(app, "settings")
        self.assertEqual(self.text(app, "heading"), "Ajustes")
        self.assertEqual(self.shown(app), {"settings", "player", "account"})
        self.assertEqual(self.text(app, "membership"), "Pool Pro Anual · vence 30/6/2030")
        self.assertEqual(self.text(app, "sessionExpiry"), "Sesión válida hasta: 15/1/2030")
        self.screenshot(app, "settings")

        # The collapsed navigation and the kept session both come back at the next start.
        self.click(app, "collapseNav")
        self.assertEqual(app.driver.execute_script("return localStorage.getItem('tn:collapsed')"), "true")
        self.stop(app)
        app = self.start()
        self.wait_text(app, "accountName", "Ana Morales")
        self.assertEqual(self.text(app, "sideStatus"), "Conectado")
        self.assertEqual(self.text(app, "heading"), "Search Pool")
        self.assertEqual(self.shown(app) - {"notice"}, {"library", "searchTools", "player", "account"})
        self.assertTrue(app.driver.execute_script("return document.getElementById('shell').classList.contains('collapsed')"))
        self.assertEqual(app.driver.execute_script("return document.querySelector('.side').offsetWidth"), 58)
        self.screenshot(app, "collapsed")

        # Two checks while one runs make one call; once it has ended, the next check is a call again.
        self.nav(app, "settings")
        before = self.session_calls()
        self.service.control("scenario", {"path": "session", "delay_ms": 800, "times": 1})
        self.click(app, "checkSession")
        self.click(app, "checkSession")
        self.settle(app, 1.5)
        self.assertEqual(self.session_calls() - before, 1)
        self.click(app, "checkSession")
        self.assert_soon(lambda: self.session_calls() - before, 2)
        self.settle(app)
        self.nav(app, "search")

        # With a download running the logout asks first; declining leaves the session as it was.
        self.service.control("file", {"file_id": "990", "name": "Pista 990.mp3", "extension": "mp3",
                                      "size_bytes": 600_000})
        self.service.control("scenario", {"path": "files/990", "rate": 300_000})
        self.search_for(app, "Pista 990")
        self.row_button(app, "990", "Descargar ").click()
        self.wait_text(app, "count", "1")
        self.click(app, "logout")
        self.assertEqual(self.answer_confirm(app, False), "Cerrar sesión cancelará las descargas activas. ¿Continuar?")
        self.settle(app)
        self.assertEqual(self.text(app, "sideStatus"), "Conectado")
        self.assertEqual(self.shown(app) - {"notice"}, {"library", "searchTools", "player", "account"})
        self.assertFalse(any(e["path"].endswith("/logout") for e in self.service.log()))
        # Saved: its notice is closed, so that none is left to read after the logout below.
        self.wait_text(app, "count", "", timeout=20)
        self.wait_text(app, "notice", "Descarga completada: Pista 990.mp3")
        self.click(app, "noticeClose")

        # A refresh whose answer reaches the page only after the logout is dropped. The native side
        # refuses answers of an ended session itself, so the late delivery is made in the page.
        app.driver.execute_script("""
            const real = invoke;
            invoke = (name, args) => name !== 'session' ? real(name, args)
                : real(name, args).then(v => new Promise(resolve => setTimeout(() => resolve(v), 1500)));
            window.lateRefresh = refreshSession().then(() => { window.lateDone = true; });""")
        self.click(app, "logout")
        self.wait_text(app, "sideStatus", "Sin sesión")
        self.assertTrue(app.wait_for("return window.lateDone === true", timeout=20), "the late refresh never ended")
        self.settle(app)
        self.assertEqual(self.shown(app), {"login"})
        self.assertEqual(self.text(app, "accountName"), "Ana Morales")  # kept text, but hidden
        self.assertEqual(self.text(app, "notice"), "")

    def test_no_access_blocks_the_library_until_access_returns(self):
        app = self.start()
        self.blocked_until_access_returns(app)
        self.refreshes_that_fail_or_answer_oddly(app)
        self.failures_through_the_common_handler(app)
        self.the_native_session_remains(app)

    def blocked_until_access_returns(self, app):
        # A poll the service turns away for now keeps the attempt going.
        self.service.control("scenario", {"path": "pair/exchange", "status": 429, "times": 1,
                                          "body": {"message": "Demasiadas solicitudes."}})
        self.click(app, "connect")
        self.wait_for_code(app)
        self.wait_text(app, "pairStatus", "Reconectando…", timeout=20)
        self.assertEqual(self.shown(app), {"login", "pair"})
        self.service.control("approve", {"account": "caro"})
        self.wait_text(app, "sideStatus", "Sin acceso", timeout=20)
        self.assertEqual(self.text(app, "accountName"), "Carolina Núñez")
        self.assertEqual(self.shown(app), {"accessBlocked", "account", "notice"})
        self.assertEqual(self.text(app, "notice"), NO_ACCESS)
        self.audit(app, "access-blocked")

        # Downloads and Settings stay open to an account without access; the library views do not.
        self.nav(app, "downloads")
        self.assertEqual(self.shown(app), {"downloads", "account", "notice"})
        self.assertEqual(self.text(app, "jobs"), "No hay descargas en esta sesión.")
        self.nav(app, "settings")
        self.assertEqual(self.text(app, "membership"), "Membresía sin acceso")
        self.nav(app, "history")
        self.assertEqual(self.text(app, "heading"), "Historial")
        self.assertEqual(self.shown(app), {"accessBlocked", "account", "notice"})

        # A command refused with a plain text shows that text.
        answer = app.invoke("open_site")
        self.click(app, "renew")
        if isinstance(answer.get("rejected"), str):
            self.wait_text(app, "notice", answer["rejected"])
        else:
            self.settle(app)
            self.assertEqual(self.text(app, "notice"), NO_ACCESS)
        # Every refresh that finds no access shows its notice again. It has to have ended before the
        # access changes: a recheck while it runs would only join it and answer as it does.
        self.click(app, "noticeClose")
        self.wait_text(app, "notice", "")
        self.click(app, "recheck")
        self.wait_text(app, "notice", NO_ACCESS)

        self.service.control("account", {"account": "caro", "access_allowed": True, "memberships": []})
        self.click(app, "recheck")
        self.wait_text(app, "sideStatus", "Conectado")
        self.assertEqual(self.text(app, "heading"), "Search Pool")
        self.assertEqual(self.shown(app), {"library", "searchTools", "player", "account"})
        self.assertEqual(self.text(app, "notice"), "")
        self.nav(app, "settings")
        self.assertEqual(self.text(app, "membership"), "Acceso autorizado")
        # Media filters are not part of this account: only "all" is offered.
        self.assertEqual(app.driver.execute_script(
            "return [...document.querySelectorAll('[data-filter]')].filter(b => !b.hidden).map(b => b.dataset.filter)"),
            ["all"])

    def refreshes_that_fail_or_answer_oddly(self, app):
        # Refreshes that fail: 409 is ignored, another status is shown and keeps the profile.
        # An ignored answer shows nothing once taken, so the 409 is read through the check after it:
        # that one is a call of its own only once the 409's has ended, and its answer comes late.
        self.service.control("scenario", {"path": "session", "status": 409, "times": 1,
                                          "body": {"message": "La sesión o el acceso ha cambiado."}})
        self.check_session(app)
        self.service.control("scenario", {"path": "session", "status": 500, "times": 1, "delay_ms": 3000,
                                          "body": {"message": "Error interno."}})
        self.check_session(app)
        self.nav(app, "search")

        def profile_kept(status):
            self.assertEqual(self.text(app, "sideStatus"), "Conectado", status)
            self.assertEqual(self.shown(app) - {"notice"}, {"library", "searchTools", "player", "account"}, status)
        self.assertEqual(self.text(app, "notice"), "", "the ignored answer was shown")
        profile_kept(409)
        self.wait_text(app, "notice", "Error interno.")
        profile_kept(500)
        self.click(app, "noticeClose")

        # Answers of the wrong shape: not an object keeps the profile; missing and mistyped
        # fields read as their defaults.
        self.service.control("scenario", {"path": "session", "times": 1, "body": [1, 2]})
        self.check_session(app)
        self.wait_text(app, "notice", "Respuesta inesperada del servidor.")
        self.assertEqual(self.text(app, "accountName"), "Carolina Núñez")
        self.service.control("scenario", {"path": "session", "times": 1, "body": {
            "user": None, "access_allowed": "yes", "memberships": "many", "session_expires_at": "mañana",
            "media_filters": 1}})
        self.check_session(app)
        self.wait_text(app, "sideStatus", "Sin acceso")
        self.assertEqual(self.text(app, "accountName"), "Mi cuenta")
        self.assertEqual(self.text(app, "membership"), "Membresía sin acceso")
        self.assertEqual(self.text(app, "sessionExpiry"), "Sesión válida hasta: Sin fecha indicada")
        self.assertEqual(self.shown(app), {"accessBlocked", "account", "notice"})
        self.check_session(app)
        self.wait_text(app, "sideStatus", "Conectado")
        self.assertEqual(self.text(app, "accountName"), "Carolina Núñez")
        self.assertEqual(self.text(app, "notice"), "")

    def failures_through_the_common_handler(self, app):
        # A search the service refuses: 409 changes nothing, 403 blocks at once and asks again,
        # 401 signs out.
        self.nav(app, "search")
        sent = len(self.searches())
        self.service.control("scenario", {"path": "search", "status": 409, "times": 1,
                                          "body": {"message": "La sesión o el acceso ha cambiado."}})
        self.type_query(app, "Pista 409")
        self.assert_soon(lambda: len(self.searches()) - sent, 1)
        self.settle(app)
        self.assertEqual(self.text(app, "notice"), "")
        self.assertEqual(self.text(app, "sideStatus"), "Conectado")
        before = self.session_calls()
        # The refresh answers late enough for the blocked state to be read under a loaded machine;
        # the refusal comes once the member has gone to another view.
        self.service.control("scenario", {"path": "session", "delay_ms": 4000, "times": 1})
        self.service.control("scenario", {"path": "search", "status": 403, "delay_ms": 1500, "times": 1,
                                          "body": {"message": "Tu membresía no permite esta acción."}})
        self.type_query(app, "Pista 403")
        self.nav(app, "settings")
        self.wait_text(app, "sideStatus", "Sin acceso", timeout=10)
        self.assertEqual(self.text(app, "heading"), "Search Pool")
        self.assertEqual(self.shown(app), {"accessBlocked", "account", "notice"})
        self.assertEqual(self.text(app, "notice"), "Tu membresía no permite esta acción.")
        self.wait_text(app, "sideStatus", "Conectado")
        self.assertEqual(self.session_calls() - before, 1)
        self.assertEqual(self.shown(app), {"library", "searchTools", "player", "account", "notice"})

        self.service.control("scenario", {"path": "search", "status": 401, "times": 1,
                                          "body": {"message": "Token inválido."}})
        self.type_query(app, "Pista 401")
        self.wait_text(app, "sideStatus", "Sin sesión")
        self.assertEqual(self.shown(app), {"login", "notice"})
        self.assertEqual(self.text(app, "notice"), EXPIRED)

    def the_native_session_remains(self, app):
        # The native session is still there: the next start signs in again, and a logout the
        # service cannot confirm signs out with the warning.
        self.stop(app)
        app = self.start()
        self.wait_text(app, "sideStatus", "Conectado", timeout=20)
        self.service.control("scenario", {"path": "logout", "status": 500, "body": {"message": "Fallo."}})
        self.click(app, "logout")
        self.wait_text(app, "notice", LOGOUT_WARNING)
        self.assertEqual(self.shown(app), {"login", "notice"})
        self.assertFalse(app.driver.execute_script("return document.getElementById('logout').disabled"))

    def test_pairing_cancelled_or_expired_and_local_preferences(self):
        app = self.start()
        self.click(app, "connect")
        self.wait_for_code(app)
        self.click(app, "cancel")
        self.assertEqual(self.shown(app) - {"notice"}, {"login"})
        self.assertTrue(app.wait_for("return !document.getElementById('connect').disabled", timeout=15),
                        "the connect button stays disabled after the cancel")
        self.assertEqual(self.text(app, "notice"), "")
        # The loop's next turn finds the attempt replaced and ends without a poll or a notice.
        self.settle(app, 6)
        self.assertEqual(self.text(app, "notice"), "")
        self.assertFalse(any(e["path"].endswith("/pair/exchange") for e in self.service.log()))

        # A request whose life is shorter than one poll interval (never under 5 s) ends with the
        # page's own notice, also when the interval is longer than any timer can wait, and is never
        # polled. Its life is long enough for the pairing box to be read before it ends.
        for interval, code in ((1, "WXYZ-0000"), (10 ** 8, "WXYZ-0001")):
            self.service.control("scenario", {"path": "pair/start", "times": 1, "body": {
                "verification_url": "https://localhost:48443/tn-desktop/approve?key=none",
                "request_id": "r1", "pair_secret": "s1", "expires_in": 4, "poll_interval": interval,
                "verification_code": code}})
            self.click(app, "connect")
            self.wait_text(app, "code", code)
            self.assertEqual(self.shown(app), {"login", "pair"})
            self.wait_text(app, "notice", "La autorización caducó. Inicia una nueva solicitud.", timeout=20)
            self.assertEqual(self.shown(app), {"login", "notice"})
            self.assertFalse(app.driver.execute_script("return document.getElementById('connect').disabled"))
            self.assertFalse(any(e["path"].endswith("/pair/exchange") for e in self.service.log()), interval)

        # A pairing refused by the service at its start leaves the login with the service's text.
        self.service.control("scenario", {"path": "pair/start", "status": 503, "times": 1,
                                          "body": {"message": "Servicio en mantenimiento."}})
        self.click(app, "connect")
        self.wait_text(app, "notice", "Servicio en mantenimiento.")
        self.assertFalse(app.driver.execute_script("return document.getElementById('connect').disabled"))

        # A full local storage refuses the write: the notice says so and the layout changes anyway.
        filled = app.driver.execute_script("""
            let chunk = 'x'.repeat(1 << 20), n = 0;
            for (;;) {
                try { localStorage.setItem('filler' + n, chunk); n += 1; }
                catch (e) { if (chunk.length === 1) return n; chunk = chunk.slice(chunk.length / 2); }
            }""")
        self.assertGreater(filled, 0)
        self.click(app, "collapseNav")
        self.assertEqual(self.text(app, "notice"), STORAGE_FAILED)
        self.assertTrue(app.driver.execute_script("return document.getElementById('shell').classList.contains('collapsed')"))
        self.assertIsNone(app.driver.execute_script("return localStorage.getItem('tn:collapsed')"))

        # Unreadable stored values give the defaults at the next start.
        app.driver.execute_script("""
            localStorage.clear();
            localStorage.setItem('tn:collapsed', '{not json');
            localStorage.setItem('tn:theme', '[');
            localStorage.setItem('tn:volume', '"loud"');""")
        self.stop(app)
        app = self.start()
        self.assertFalse(app.driver.execute_script("return document.getElementById('shell').classList.contains('collapsed')"))
        self.assertEqual(app.driver.execute_script(
            "return [document.body.classList.contains('light'), document.getElementById('theme').value,"
            " document.getElementById('volume').value]"), [False, "dark", "0"])


if __name__ == "__main__":
    unittest.main()
