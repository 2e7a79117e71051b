"""The window, the page on the app's own origin, the bridge and the page's security policy."""

import os
import subprocess
import unittest

from harness import APP, AppTest, Home, Session, until
from xvfb import Display

PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "page", "index.html")


class ShellTest(AppTest):
    def test_page_loads_from_the_app_origin_with_only_the_bridge_exposed(self):
        app = self.start()
        d = app.driver
        self.assertEqual(d.current_url, "tracknest://localhost/index.html")
        self.assertEqual(d.title, "Tracknest Desktop")
        self.assertEqual(d.execute_script("return document.getElementById('connect').textContent"),
                         "Conectar mi cuenta")
        self.assertEqual(d.execute_script("return Object.keys(window.__TRACKNEST__).sort()"), ["invoke", "listen"])
        self.assertTrue(d.execute_script("return window.isSecureContext"))

    def test_unknown_command_is_rejected_with_plain_text(self):
        app = self.start()
        for name in ("Session", "nothing"):
            answer = app.invoke(name)
            self.assertIn("rejected", answer, name)
            self.assertIsInstance(answer["rejected"], str)
            self.assertIn("not found", answer["rejected"])
            self.assertIn(name, answer["rejected"])

    def test_malformed_bridge_messages_are_refused_and_the_app_goes_on(self):
        app = self.start()
        answers = app.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const channel = window.webkit.messageHandlers.tracknest;
            Promise.all([{kind: 5}, {kind: "invoke", name: 7}, "text", null].map(m => channel.postMessage(m)))
                .then(done, e => done(String(e)));
        """)
        self.assertEqual(answers, [{"ok": False, "error": "malformed bridge message"}] * 4)
        self.assertIn("not found", app.invoke("nothing")["rejected"])

    def test_policy_blocks_inline_script_and_foreign_images(self):
        app = self.start()
        result = app.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const violations = [];
            document.addEventListener('securitypolicyviolation', e => violations.push(e.effectiveDirective));
            const script = document.createElement('script');
            script.textContent = 'window.inlineRan = true;';
            document.body.appendChild(script);
            const load = src => new Promise(resolve => {
                const img = new Image();
                img.onload = () => resolve('loaded');
                img.onerror = () => resolve('blocked');
                img.src = src;
            });
            const pixel = 'data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7';
            // The reports come as events of their own, after the refusals they tell of.
            const reported = () => violations.some(v => v.startsWith('script-src')) && violations.includes('img-src');
            const deadline = performance.now() + 15000;
            const settle = answer => reported() || performance.now() > deadline
                ? done({...answer, inline: !!window.inlineRan, violations}) : setTimeout(() => settle(answer), 50);
            Promise.all([load('https://127.0.0.1:9/x.png'), load(pixel)]).then(([foreign, data]) =>
                settle({foreign, data}));
        """)
        self.assertFalse(result["inline"])
        self.assertEqual(result["foreign"], "blocked")
        self.assertEqual(result["data"], "loaded")
        self.assertTrue(any(v.startswith("script-src") for v in result["violations"]), result)
        self.assertIn("img-src", result["violations"])

    def test_local_storage_survives_a_restart(self):
        app = self.start()
        app.driver.execute_script("localStorage.setItem('tn:e2e', 'kept')")
        self.stop(app)
        app = self.start()
        self.assertEqual(app.driver.execute_script("return localStorage.getItem('tn:e2e')"), "kept")

    def test_window_moved_and_resized_is_restored(self):
        app = self.start()
        app.driver.set_window_rect(x=210, y=140, width=900, height=640)
        wanted = {"x": 210, "y": 140, "width": 900, "height": 640}
        self.assertEqual(until(lambda: app.driver.get_window_rect() == wanted), True)
        self.stop(app)
        saved = self.window_state()["main"]
        self.assertEqual((saved["x"], saved["y"], saved["width"], saved["height"]), (210, 140, 900, 640))
        self.assertFalse(saved["maximized"])

        app = self.start()
        # The window's place is read back from the display, which may not have taken it yet.
        def restored():
            rect = app.driver.get_window_rect()
            return rect["x"], rect["y"], rect["width"], rect["height"]
        until(lambda: restored() == (210, 140, 900, 640))
        self.assertEqual(restored(), (210, 140, 900, 640))

    def test_ctrl_q_and_ctrl_w_close_the_window_as_its_close_button_does(self):
        env = dict(os.environ, DISPLAY=self.display.name)
        for key, x in (("ctrl+q", 230), ("ctrl+w", 260)):
            app = self.start()
            app.driver.set_window_rect(x=x, y=150, width=880, height=620)
            wanted = {"x": x, "y": 150, "width": 880, "height": 620}
            self.assertTrue(until(lambda: app.driver.get_window_rect() == wanted), key)
            # With the focus on a control of the page, as it would be in use.
            app.driver.execute_script("document.getElementById('connect').focus()")
            window = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", app.app_pid()], env=env,
                                    capture_output=True, text=True, timeout=10).stdout.split()[0]
            subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, check=True, timeout=10)
            subprocess.run(["xdotool", "key", key], env=env, check=True, timeout=10)
            self.assertTrue(until(lambda: not app.app_running(), 15), f"{key} did not close the window")
            self.sessions.remove(app)
            app.webdriver.terminate()
            app.webdriver.wait(10)
            app.log.close()
            saved = self.window_state()["main"]
            self.assertEqual((saved["x"], saved["y"], saved["width"], saved["height"]), (x, 150, 880, 620), key)

    def test_without_a_display_start_up_fails_with_status_101(self):
        env = self.home.env("")
        del env["DISPLAY"]
        env.pop("WAYLAND_DISPLAY", None)
        run = subprocess.run([APP], env=env, capture_output=True, text=True, timeout=30)
        self.assertEqual(run.returncode, 101)
        self.assertTrue(run.stderr.startswith("Tracknest Desktop: "), run.stderr)
        self.assertFalse(os.path.exists(self.home.app_dir()))


class PageWithoutAppTest(unittest.TestCase):
    """The page files opened from the disk in WebKit's own MiniBrowser, as during development."""

    def test_without_the_bridge_the_page_says_so_and_invokes_nothing(self):
        libdir = subprocess.run(["pkg-config", "--variable=libdir", "webkit2gtk-4.1"], capture_output=True,
                                text=True, check=True).stdout.strip()
        display, home = Display(), Home()
        self.addCleanup(home.close)
        self.addCleanup(display.close)
        browser = Session(home, display, browser=("MiniBrowser", os.path.join(libdir, "webkit2gtk-4.1", "MiniBrowser")))
        self.addCleanup(browser.close)
        d = browser.driver
        d.get("file://" + os.path.abspath(PAGE))
        browser.wait_for("return document.readyState === 'complete'")
        texts = "return ['notice', 'updateState', 'sideStatus'].map(id => document.getElementById(id).textContent)"
        self.assertEqual(d.execute_script(texts), [
            "Vista local de desarrollo. Abre la aplicación de escritorio compilada para conectar tu cuenta.",
            "Vista local de desarrollo.", "Sin sesión"])
        d.find_element("id", "connect").click()
        self.assertEqual(d.execute_script("return document.getElementById('notice').textContent"),
                         "Abre la aplicación de escritorio compilada para conectar tu cuenta.")
        self.assertFalse(d.execute_script("return document.getElementById('connect').disabled"))
        self.assertTrue(d.execute_script("return document.getElementById('pair').hidden"))


if __name__ == "__main__":
    unittest.main()
