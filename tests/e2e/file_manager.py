"""A file manager for the tests on the session bus: owns org.freedesktop.FileManager1 and writes
every ShowItems call as one JSON line (the URIs and the startup id) to the file it is given.
Prints "ready" once it owns the name."""

import json
import sys

from bus_service import serve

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

    def on_call(connection, sender, path, interface, method, params, invocation):
        uris, startup = params.unpack()
        record.write(json.dumps({"method": method, "uris": uris, "startup": startup}) + "\n")
        invocation.return_value(None)

    serve(NAME, PATH, XML, on_call)


if __name__ == "__main__":
    main()
