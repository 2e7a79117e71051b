"""Saves what the X display shows of one program's window as a PNG: window_shot.py PID OUT.png
(or window=XID for one window).

With compositing off, WebKit answers a WebDriver screenshot only after a paint, and a page that does
not change never paints again; the display itself always holds what a person sees."""

import subprocess
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11  # noqa: E402


def main(pid, out):
    # "window=ID" names one window instead of a program's largest.
    if pid.startswith("window="):
        ids = [int(pid.split("=")[1])]
    else:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", pid], capture_output=True, text=True)
        ids = [int(line) for line in found.stdout.split()]
    if not ids:
        sys.exit(f"no visible window of process {pid}")
    display = Gdk.Display.get_default()
    if display is None:
        sys.exit("cannot open the display")
    windows = [GdkX11.X11Window.foreign_new_for_display(display, xid) for xid in ids]
    window = max(windows, key=lambda w: w.get_width() * w.get_height())
    picture = Gdk.pixbuf_get_from_window(window, 0, 0, window.get_width(), window.get_height())
    if picture is None:
        sys.exit("the window could not be read")
    picture.savev(out, "png", [], [])


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
