"""Another program's window on the display, to take the focus away from the app; prints "ready"."""

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import Gtk  # noqa: E402

window = Gtk.Window(title="Otra ventana")
window.set_default_size(200, 100)
window.connect("destroy", Gtk.main_quit)
window.show_all()
print("ready", flush=True)
Gtk.main()
