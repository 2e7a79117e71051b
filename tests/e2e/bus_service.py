"""Serves one object on the session bus under a well-known name for the tests' stand-in
services, and prints "ready" once the name is owned."""

import sys

from gi.repository import Gio, GLib


def serve(name, path, xml, on_call):
    """Registers every interface of `xml` at `path`, answered by `on_call`, and runs until killed."""
    node = Gio.DBusNodeInfo.new_for_xml(xml)

    def on_bus(connection, _name):
        for interface in node.interfaces:
            connection.register_object(path, interface, on_call, None, None)

    def on_name(_connection, _name):
        print("ready", flush=True)

    Gio.bus_own_name(Gio.BusType.SESSION, name, Gio.BusNameOwnerFlags.NONE, on_bus, on_name,
                     lambda *_: sys.exit("lost the name"))
    GLib.MainLoop().run()
