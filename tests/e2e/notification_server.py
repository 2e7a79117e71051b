"""A notification service for the tests on the session bus: owns org.freedesktop.Notifications,
writes every Notify call as one JSON line to the file it is given, and clicks a notification
(emits ActionInvoked) when asked through its own method app.tracknest.test.Click(id). It reads
markup in the body unless given --plain; with --stall it records but never answers, as a hung
service would.
Prints "ready" once it owns the name."""

import json
import sys

from gi.repository import GLib

from bus_service import serve

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
XML = f"""<node>
  <interface name="{NAME}">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{{sv}}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
  <interface name="app.tracknest.test">
    <method name="Click"><arg type="u" direction="in"/></method>
  </interface>
</node>"""


def main():
    record = open(sys.argv[1], "a", buffering=1)
    stall = "--stall" in sys.argv[2:]
    capabilities = ["actions", "body"] if "--plain" in sys.argv[2:] else ["actions", "body", "body-markup"]
    shown = [0]
    unanswered = []

    def on_call(connection, sender, path, interface, method, params, invocation):
        if method == "Notify":
            app, _, _, summary, body, actions, _, _ = params.unpack()
            shown[0] += 1
            record.write(json.dumps({"id": shown[0], "app": app, "summary": summary, "body": body,
                                     "actions": actions}) + "\n")
            if stall:
                unanswered.append(invocation)
            else:
                invocation.return_value(GLib.Variant("(u)", (shown[0],)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (capabilities,)))
        elif method == "Click":
            connection.emit_signal(None, PATH, NAME, "ActionInvoked", GLib.Variant("(us)", (params[0], "default")))
            invocation.return_value(None)
        else:
            invocation.return_value(None)

    serve(NAME, PATH, XML, on_call)


if __name__ == "__main__":
    main()
