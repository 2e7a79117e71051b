"""A file manager for the tests on the session bus: owns org.freedesktop.FileManager1 and writes
every ShowItems call as one JSON line (the URIs and the startup id) to the file it is given.
Prints "ready" once it owns the name."""

import json
import sys

from gi.repository import Gio, GLib

NAME = "org.freedesktop.FileManager1"
PATH = "/org/freedesktop/FileManager1"
XML = f"""<node>
  <interface name="{NAME}">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>"""


def main():
    record = open(sys.argv[1], "a", buffering=1)
    node = Gio.DBusNodeInfo.new_for_xml(XML)

    def on_call(connection, sender, path, interface, method, params, invocation):
        uris, startup = params.unpack()
        record.write(json.dumps({"method": method, "uris": uris, "startup": startup}) + "\n")
        invocation.return_value(None)

    def on_bus(connection, _name):
        connection.register_object(PATH, node.interfaces[0], on_call, None, None)

    def on_name(_connection, _name):
        print("ready", flush=True)

    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name,
                     lambda *_: sys.exit("lost the name"))
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
