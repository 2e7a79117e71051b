"""The page's look in the real window: theme and fixed colours read back as computed styles in
both themes, the grid at several window sizes, the collapsed and compact layouts, the video
panel's geometry per mode, keyboard focus, and the accessibility audit of every view. Screenshots
of each layout go to the build folder for a person to look at.

Run inside `with-keyring.sh`, with the devservice's playable demo files."""

import os
import sys
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from library_test import LibraryTest, entry

THEMES = {
    "dark": {"background": "#11151e", "side": "#151b27", "panel": "#1a2332", "line": "#2b3648",
             "text": "#edf1fa", "muted": "#96a4ba", "accent": "#6b9fff", "hover": "#24334a"},
    "light": {"background": "#f5f7fb", "side": "#e9eef6", "panel": "#ffffff", "line": "#d5dfed",
              "text": "#19263a", "muted": "#596b83", "accent": "#275ebc", "hover": "#e0eafa"},
}
BRAND, WHITE = "#326bdb", "#ffffff"

# Elements that use a theme colour, signed in with a video playing as the current row.
TOKEN_USES = [
    ("body", "background-color", "background"),
    ("#searchTools", "background-color", "background"),
    (".side", "background-color", "side"),
    ("#player", "background-color", "side"),
    ("#noticeBar", "background-color", "panel"),
    ("#query", "background-color", "panel"),
    (".result:not(.current) .play", "background-color", "panel"),
    ("#theme", "background-color", "panel"),
    ("#updateConfirm", "background-color", "panel"),
    (".side", "border-right-color", "line"),
    ("#player", "border-top-color", "line"),
    (".result", "border-bottom-color", "line"),
    ("#query", "border-top-color", "line"),
    ("#logout", "border-top-color", "line"),
    ("#noticeBar", "border-top-color", "line"),
    ("body", "color", "text"),
    (".result:not(.current) .result-name", "color", "text"),
    ("#heading", "color", "text"),
    (".nav-button:not(.selected)", "color", "muted"),
    (".small-text", "color", "muted"),
    (".eyebrow", "color", "muted"),
    ("#resultMeta", "color", "muted"),
    (".result-details", "color", "muted"),
    (".result .icon:not(.marked)", "color", "muted"),
    (".timeline", "color", "muted"),
    (".nav-button.selected", "color", "accent"),
    (".brand .accent", "color", "accent"),
    (".dot", "background-color", "accent"),
    (".result:not(.current) .play", "color", "accent"),
    (".result .fav.marked", "color", "accent"),
    (".result.current .result-name", "color", "accent"),
    ("#seek", "accent-color", "accent"),
    ("#volume", "accent-color", "accent"),
    (".nav-button.selected", "background-color", "hover"),
    (".filter.selected", "background-color", "hover"),
    (".result.current", "background-color", "hover"),
]

PAIRING_USES = [("#pair", "background-color", "panel"), ("#pair", "border-top-color", "line"), ("#code", "color", "text"),
                ("#pairStatus", "color", "muted")]

# The colours that stay the same whatever the theme, signed out and signed in.
LOGIN_FIXED = [(".mark", "background-color", BRAND), (".mark", "color", WHITE), (".hero-mark", "background-color", BRAND),
               ("#connect", "background-color", BRAND), ("#connect", "color", WHITE)]
FIXED_USES = [
    (".mark", "background-color", BRAND), (".mark", "color", WHITE),
    ("#togglePlay", "background-color", BRAND), ("#togglePlay", "color", WHITE),
    (".result.current .play", "background-color", BRAND), (".result.current .play", "color", WHITE),
    ("#videoPanel", "background-color", "#080b10"), ("#videoPanel", "border-top-color", "#46556c"),
    ("#videoPanel", "color", "#edf1fa"), ("#videoPanel", "box-shadow", "rgba(0, 0, 0, 0.6) 0px 10px 28px 0px"),
    ("#videoHandle", "background-color", "#1b2331"), ("#cinema", "color", "#edf1fa"),
]
FULLSCREEN_FIXED = [(".full-controls", "background-color", "#1b2331"), ("#fullPlay", "color", "#edf1fa")]

# name, window width and height, the button that turns the layout on, and what must then hold.
LAYOUTS = [
    ("wide", 1000, 620, None,
     {"side": 196, "accountName": True, "navText": True, "volume": 65, "trackMark": True, "mark": 30,
      "mainPadding": "16px 22px", "playerGap": "12px", "brandSize": "14px",
      "panelLimits": "200px 120px calc(100% - 16px) calc(100% - 100px)"}),
    ("850", 800, 620, None,
     {"side": 158, "accountName": False, "navText": True, "volume": 42, "trackMark": False, "mark": 25,
      "mainPadding": "12px 14px", "playerGap": "6px", "brandSize": "12px", "transportPadding": "4px 5px"}),
    ("720", 700, 620, None,
     {"side": 58, "accountName": False, "navText": False, "volume": None, "brandText": False, "sideFoot": False,
      "navLabel": False, "sidePadding": "10px 5px", "navPadding": "9px 4px", "trackMin": "75px", "trackName": "11px"}),
    ("collapsed", 1000, 620, "collapseNav",
     {"side": 58, "accountName": True, "navText": False, "brandText": False, "sideFoot": False, "navLabel": False,
      "sidePadding": "12px 5px", "navPadding": "10px 4px", "volume": 65}),
    ("compact", 1000, 620, "mini",
     {"side": 196, "player": 50, "timeline": False, "volume": None}),
    ("low", 1000, 480, None,
     {"side": 196, "sidePaddingTop": "7px", "navGap": "1px", "navTextSize": "12px", "navPadding": "5px 7px",
      "sideFootPadding": "3px", "panelLimits": "200px 120px calc(100% - 16px) calc(100% - 80px)"}),
]

# What a layout shows, measured in one call.
MEASURE = """
    const q = s => document.querySelector(s), cs = s => getComputedStyle(q(s));
    const shown = s => q(s).getClientRects().length > 0;
    return {
      side: q('.side').getBoundingClientRect().width,
      player: q('#player').getBoundingClientRect().height,
      accountName: shown('#accountName'), navText: shown('.nav-text'), brandText: shown('.brand-text'),
      sideFoot: shown('.side-foot'), navLabel: shown('.nav-label'), timeline: shown('.timeline'),
      trackMark: shown('.track-mark'),
      volume: shown('#volume') ? q('#volume').getBoundingClientRect().width : null,
      mark: q('.mark').getBoundingClientRect().width,
      mainPadding: cs('.main').paddingTop + ' ' + cs('.main').paddingLeft,
      playerGap: cs('#player').columnGap, brandSize: cs('.brand').fontSize,
      transportPadding: cs('#back10').paddingTop + ' ' + cs('#back10').paddingLeft,
      sidePadding: cs('.side').paddingTop + ' ' + cs('.side').paddingLeft,
      sidePaddingTop: cs('.side').paddingTop, navGap: cs('.nav').rowGap,
      navPadding: cs('.nav-button').paddingTop + ' ' + cs('.nav-button').paddingLeft,
      navTextSize: cs('.nav-text').fontSize, sideFootPadding: cs('.side-foot').paddingTop,
      trackMin: cs('.track').minWidth, trackName: cs('#trackName').fontSize,
      panelLimits: ['minWidth', 'minHeight', 'maxWidth', 'maxHeight'].map(p => cs('#videoPanel')[p]).join(' '),
    };"""

# Every control on screen, in document order: what the Tab sequence must be. A control taken out
# of the sequence (tabindex -1) is still expected, so it fails the test; only a list row's other
# buttons are left to the arrows, the row being one stop.
FOCUSABLE = """
    return [...document.querySelectorAll('button, input, select, textarea, a[href], [tabindex]:not([tabindex="-1"])')]
      .filter(e => !e.disabled && e.getClientRects().length > 0
                   && getComputedStyle(e).visibility !== 'hidden'
                   && !(e.closest('#results .result') && e.tabIndex === -1))
      .map(e => e.id || e.getAttribute('aria-label') || e.textContent);"""

FOCUSED = """
    const e = document.activeElement;
    if (!e || e === document.body) return null;
    const s = getComputedStyle(e);
    return [e.id || e.getAttribute('aria-label') || e.textContent,
            [s.outlineStyle, s.outlineWidth, s.outlineColor, s.outlineOffset]];"""


def rgb(hex_colour):
    h = hex_colour.lstrip("#")
    return "rgb({}, {}, {})".format(*(int(h[i:i + 2], 16) for i in (0, 2, 4)))


class DesignTest(LibraryTest):
    maxDiff = None

    def setUp(self):
        super().setUp()
        os.makedirs(os.path.join(self.home.root, "Downloads"))
        self.contrast = []
        self.addCleanup(self.report_contrast)

    def report_contrast(self):
        for line in sorted(set(self.contrast)):
            print("contrast of the design's own colours:", line, file=sys.stderr)

    # Steps shared by the scenarios.

    def resize(self, app, width, height):
        """Sizes the window so that the page itself is width × height."""
        app.driver.set_window_size(width, height)
        # The page takes its new size a moment after the window: a size read at once may be the old
        # one. Only a page that settles at another size is in a frame that takes room of its own.
        if not app.wait_for(f"return innerWidth === {width} && innerHeight === {height}", 5):
            inner = app.driver.execute_script("return [innerWidth, innerHeight]")
            app.driver.set_window_size(2 * width - inner[0], 2 * height - inner[1])
        self.assertTrue(app.wait_for(f"return innerWidth === {width} && innerHeight === {height}", 15),
                        app.driver.execute_script("return [innerWidth, innerHeight]"))
        self.settle(app, 0.3)

    def theme(self, app, name):
        """Picks the theme through the selector's own change handler, as a member would."""
        app.driver.execute_script("const s = document.getElementById('theme');"
                                  "s.value = arguments[0]; s.dispatchEvent(new Event('change'));", name)
        self.assertEqual(app.driver.execute_script("return getComputedStyle(document.body).colorScheme"), name)

    def computed(self, app, uses):
        return app.driver.execute_script("""
            return arguments[0].map(([selector, property]) => {
              const e = document.querySelector(selector);
              return e ? getComputedStyle(e).getPropertyValue(property) : 'missing ' + selector;
            });""", [[s, p] for s, p, _ in uses])

    def rendered(self, app, uses):
        """The computed values of the uses whose element is on screen, by index in `uses`."""
        values = app.driver.execute_script("""
            return arguments[0].map(([selector, property]) => {
              const e = [...document.querySelectorAll(selector)].find(x => x.getClientRects().length > 0);
              return e ? getComputedStyle(e).getPropertyValue(property) : null;
            });""", [[s, p] for s, p, _ in uses])
        return {i: v for i, v in enumerate(values) if v is not None}

    def check_type(self, app):
        """One size, line height and family for the page; form controls take it too."""
        found = app.driver.execute_script("""
            return ['body', '#query', '.nav-button', '.filter'].map(s => {
              const c = getComputedStyle(document.querySelector(s));
              return [c.fontSize, c.lineHeight, c.fontFamily];
            });""")
        self.assertEqual(found[0][:2], ["14px", "21px"])
        self.assertEqual(found[0][2].replace('"', "").split(", "), ["system-ui", "-apple-system", "Segoe UI", "sans-serif"])
        self.assertEqual(found, [found[0]] * 4)

    def check_rules_of_every_element(self, app, view):
        """Border-box sizing everywhere, a hidden element never on screen whatever its other rules,
        and the search field's label out of sight yet in the page."""
        found = app.driver.execute_script("""
            const all = [...document.querySelectorAll('*')];
            const label = document.querySelector('label[for="query"]').getBoundingClientRect();
            return {
              contentBox: all.filter(e => getComputedStyle(e).boxSizing !== 'border-box').map(e => e.tagName),
              hiddenShown: all.filter(e => e.hidden && e.getClientRects().length > 0).map(e => e.id || e.tagName),
              label: [label.width, label.height, document.querySelector('label[for="query"]').getClientRects().length],
            };""")
        self.assertEqual(found["contentBox"], [], view)
        self.assertEqual(found["hiddenShown"], [], view)
        if view == "search":
            self.assertEqual(found["label"], [1, 1, 1])

    def play_video(self, app):
        # The same query typed again searches anew: the rows are pressed once that search is drawn.
        self.search_for(app, "tracknest demo")
        self.wait_text(app, "resultMeta", "5 resultados cargados")
        self.play_row(app, "400101")
        self.wait_playing(app, "400101")
        # Paused, so that no redraw moves the rows while they are read.
        self.click(app, "togglePlay")
        self.wait_text(app, "trackState", "Pausado")

    def audit_view(self, app, name):
        """The audit, letting pass only contrast between two of the design's own colours, which is
        noted with its ratio for the issue."""
        theme = "light" if app.driver.execute_script("return document.body.classList.contains('light')") else "dark"
        palette = set(THEMES[theme].values()) | {BRAND, WHITE, "#2558b9", "#080b10", "#1b2331", "#edf1fa"}

        def own_colours(rule, target, data):
            if rule != "color-contrast" or not {data.get("fgColor"), data.get("bgColor")} <= palette:
                return None
            why = (f"{theme} theme, {data['fgColor']} on {data['bgColor']}, {data['contrastRatio']}:1 at "
                   f"{data['fontSize']} (needs {data['expectedContrastRatio']})")
            self.contrast.append(f"{target}: {why}")
            return why

        self.audit(app, name, own_colours)

    def tab_through(self, app, accent):
        """Tabs from the top of the page through every control; returns the ids in Tab order."""
        expected = app.driver.execute_script(FOCUSABLE)
        app.driver.execute_script("document.activeElement && document.activeElement.blur()")
        seen = []
        for _ in expected:
            ActionChains(app.driver).send_keys(Keys.TAB).perform()
            focused = app.driver.execute_script(FOCUSED)
            self.assertIsNotNone(focused, f"Tab left the page after {seen}")
            self.assertEqual(focused[1], ["solid", "2px", rgb(accent), "2px"], f"focus of {focused[0]}")
            seen.append(focused[0])
        self.assertEqual(seen, expected)
        return seen

    # The scenarios.

    def test_colours_of_both_themes_and_the_audit_of_every_view(self):
        app = self.start()
        self.resize(app, 1000, 620)
        # Signed out: the login view, with the primary button's hover, and the pairing box.
        for name in ("dark", "light"):
            self.theme(app, name)
            self.assertEqual(self.computed(app, LOGIN_FIXED), [rgb(v) for _, _, v in LOGIN_FIXED])
            self.audit_view(app, f"design-login-{name}")
            ActionChains(app.driver).move_to_element(app.driver.find_element(By.ID, "connect")).perform()
            self.assertEqual(self.computed(app, [("#connect", "background-color", None)]), [rgb("#2558b9")])
            ActionChains(app.driver).move_to_element(app.driver.find_element(By.ID, "heading")).perform()
        self.click(app, "connect")
        self.wait_for_code(app)
        for name in ("dark", "light"):
            self.theme(app, name)
            self.assertEqual(self.computed(app, PAIRING_USES), [rgb(THEMES[name][t]) for _, _, t in PAIRING_USES])
            self.audit_view(app, f"design-pairing-{name}")
        self.service.control("approve", {"account": "ana"})
        self.wait_signed_in(app)

        # Signed in with a finished download, a favorite and a video as the current row.
        self.search_for(app, "tracknest demo")
        self.wait_text(app, "resultMeta", "5 resultados cargados")
        self.nth_row_button(app, "400003", 3).click()
        self.assertTrue(app.wait_for("const job = document.querySelector('#jobs .job');"
                                     " return job !== null && job.querySelector('progress') === null", 20))
        self.nth_row_button(app, "400002", 2).click()
        self.play_video(app)
        app.driver.execute_script("notice('Aviso de prueba')")
        # Shown only with signed updates; shown here for its look.
        app.driver.execute_script("document.getElementById('updateConfirm').hidden = false;"
                                  "document.getElementById('installUpdate').hidden = false;")

        for name, colours in THEMES.items():
            self.theme(app, name)
            # Each element is read in a view that shows it: a hidden element's computed style is
            # not brought up to date when the theme changes.
            tokens, values = {}, {}
            for view in ("search", "favorites", "history", "downloads", "settings"):
                self.nav(app, view)
                tokens.update(self.rendered(app, TOKEN_USES))
                values.update(self.rendered(app, FIXED_USES))
                if view == "search":
                    self.check_type(app)
                self.check_rules_of_every_element(app, view)
                self.audit_view(app, f"design-{view}-{name}")
            self.nav(app, "search")
            self.assertEqual([tokens.get(i) for i in range(len(TOKEN_USES))],
                             [rgb(colours[t]) for _, _, t in TOKEN_USES], name)
            self.assertEqual([values.get(i) for i in range(len(FIXED_USES))],
                             [v if v.startswith("rgba") else rgb(v) for _, _, v in FIXED_USES], name)

        # The access-blocked view, for an account without access.
        self.sign_out(app)
        self.sign_in_without_access(app)
        for name in ("dark", "light"):
            self.theme(app, name)
            self.audit_view(app, f"design-access-blocked-{name}")

    def sign_in_without_access(self, app):
        self.click(app, "connect")
        self.wait_for_code(app)
        self.service.control("approve", {"account": "caro"})
        self.assertTrue(app.wait_for("return !document.getElementById('accessBlocked').hidden", 20))

    def test_grid_layouts_and_video_panel_modes_at_each_window_size(self):
        app = self.start()
        self.resize(app, 1000, 620)
        self.sign_in(app, "ana")
        self.play_video(app)

        # First shown, the panel floats 12 from the right and 90 from the bottom of the grid.
        shell, panel = self.rect(app, "shell"), self.rect(app, "videoPanel")
        self.assertEqual((shell["width"], shell["height"]), (1000, 620))
        self.assertEqual((panel["width"], panel["height"]), (320, 210))
        self.assertEqual((shell["right"] - panel["right"], shell["bottom"] - panel["bottom"]), (12, 90))
        self.assertGreaterEqual(self.rect(app, "player")["height"], 76)
        self.assertEqual(self.rect(app, "player")["left"], shell["left"])
        self.assertEqual(self.rect(app, "player")["width"], shell["width"])

        for name in ("dark", "light"):
            self.theme(app, name)
            for layout, width, height, toggle, expected in LAYOUTS:
                self.resize(app, width, height)
                if toggle:
                    self.click(app, toggle)
                measured = app.driver.execute_script(MEASURE)
                self.assertEqual({k: measured[k] for k in expected}, expected, f"{layout} {name}")
                if layout in ("wide", "low"):
                    self.assertGreaterEqual(measured["player"], 76, layout)
                self.screenshot(app, f"design-{layout}-{name}")
                if toggle:
                    self.click(app, toggle)
            self.resize(app, 1000, 620)

            # Cinema: fixed insets, no resizing; then back to floating.
            self.click(app, "cinema")
            shell, panel = self.rect(app, "shell"), self.rect(app, "videoPanel")
            self.assertEqual((panel["left"] - shell["left"], panel["top"] - shell["top"],
                              shell["right"] - panel["right"], shell["bottom"] - panel["bottom"]), (8, 8, 8, 85))
            self.assertEqual(self.computed(app, [("#videoPanel", "resize", None)]), ["none"])
            self.screenshot(app, f"design-video-cinema-{name}")
            self.click(app, "cinema")
            self.assertEqual(self.computed(app, [("#videoPanel", "resize", None)]), ["both"])
            self.assertEqual(self.computed(app, [("#videoPanel", "border-top-left-radius", None)]), ["10px"])
            self.screenshot(app, f"design-video-floating-{name}")

            # Fullscreen where the display grants it: no border or radius, its own control bar.
            if self.toggle_fullscreen_or_notice(app):
                self.assertEqual(self.computed(app, [("#videoPanel", "border-top-width", None),
                                                     ("#videoPanel", "border-top-left-radius", None),
                                                     (".full-controls", "display", None)]), ["0px", "0px", "flex"])
                self.assertEqual(self.computed(app, FULLSCREEN_FIXED), [rgb(v) for _, _, v in FULLSCREEN_FIXED])
                self.screenshot(app, f"design-video-fullscreen-{name}")
                self.click(app, "fullscreen")
                self.assertTrue(app.wait_for("return document.fullscreenElement === null", 15), "fullscreen is not left")
            else:
                print("fullscreen refused by this display; its look is not checked", file=sys.stderr)
            self.assertEqual(self.computed(app, [(".full-controls", "display", None)]), ["none"])

        # A long list scrolls under the search bar, which sticks to the main area's top edge.
        self.service.control("scenario", {"path": "search", "times": 2, "body": {
            "hits": [entry(str(600000 + i)) for i in range(60)], "hasMore": False}})
        for width, padding in ((1000, 16), (800, 12)):
            self.resize(app, width, 620)
            # The second search is typed while the first one's rows still show.
            self.search_for(app, f"lista {width}")
            self.wait_text(app, "resultMeta", "60 resultados cargados")
            app.driver.execute_script("document.getElementById('main').scrollTop = 600")
            main, tools, field = self.rect(app, "main"), self.rect(app, "searchTools"), self.rect(app, "query")
            self.assertEqual((tools["top"], field["top"]), (main["top"], main["top"] + padding), width)
            hidden_row = app.driver.execute_script(
                "return document.elementFromPoint(arguments[0], arguments[1]).closest('.result')",
                field["left"] + 40, main["top"] + 4)
            self.assertIsNone(hidden_row, "a row shows above the search bar")
            self.screenshot(app, f"design-sticky-{width}")

    def test_every_control_is_reached_with_tab_and_shows_its_focus(self):
        app = self.start()
        self.resize(app, 1000, 620)
        order = self.tab_through(app, THEMES["dark"]["accent"])
        self.assertEqual(order[:8], ["collapseNav", "Search Pool", "Favoritos", "Historial", "Descargas", "Ajustes",
                                     "En este equipo", "connect"])
        self.sign_in(app, "ana")
        self.play_video(app)

        # Side bar, header, search field and filters, the rows, the video panel, the player bar.
        for name in ("dark", "light"):
            self.theme(app, name)
            order = self.tab_through(app, THEMES[name]["accent"])
            self.assertEqual(order[:13], ["collapseNav", "Search Pool", "Favoritos", "Historial", "Descargas",
                                          "Ajustes", "En este equipo", "logout", "query", "Todos", "Audio", "Videos",
                                          "downloadAll"])
            # One stop per row, at its play button.
            self.assertTrue(all(o.startswith("Reproducir Tracknest Demo") for o in order[13:16]), order[13:16])
            tail = ["cinema", "fullscreen", "hideVideo", "closeVideo", "prev", "back10", "togglePlay", "forward10",
                    "next", "seek", "mute", "volume", "mini", "stop"]
            self.assertEqual(order[-len(tail):], tail)
        self.screenshot(app, "design-focus-light")

        # Settings and downloads views have their own controls.
        self.nav(app, "settings")
        order = self.tab_through(app, THEMES["light"]["accent"])
        self.assertIn("theme", order)
        self.assertLess(order.index("chooseFolder"), order.index("theme"))
        self.assertLess(order.index("theme"), order.index("renewSettings"))
        self.assertLess(order.index("theme"), order.index("keyNotation"))
        self.assertLess(order.index("keyNotation"), order.index("writeTags"))
        self.nav(app, "downloads")
        self.assertIn("openFolder", self.tab_through(app, THEMES["light"]["accent"]))
        # The local library: its filters, then the table the arrows move in.
        self.nav(app, "collection")
        order = self.tab_through(app, THEMES["light"]["accent"])
        self.assertLess(order.index("colQuery"), order.index("colExport"))
        self.assertLess(order.index("colExport"), order.index("colTable"))


def load_tests(loader, standard, pattern):
    return unittest.TestSuite(DesignTest(name) for name in sorted(vars(DesignTest)) if name.startswith("test_"))


if __name__ == "__main__":
    unittest.main()
