#!/usr/bin/python3
"""A stand-in for the desktop's notification service, for tests: owns
org.freedesktop.Notifications on the D-Bus given and writes each Notify call it is sent as one
line of JSON ([app_name, replaces_id, icon, summary, body, actions, hints, timeout]) to a file.

Run as a program: notification_service.py BUS_ADDRESS RECORD_FILE
prints "ready" on standard output once the name is owned, and runs until it is ended.
Imported, Session starts a private session bus and the service on it, and stops both.
"""
import json
import os
import selectors
import signal
import subprocess
import sys

from gi.repository import Gio, GLib

INTERFACE = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>"""


def main():
    address, record_path = sys.argv[1], sys.argv[2]
    connection = Gio.DBusConnection.new_for_address_sync(
        address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
        | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    record = open(record_path, "a", encoding="utf-8")
    sent = [0]

    def on_call(_connection, _sender, _path, _interface, method, parameters, invocation):
        if method == "Notify":
            arguments = parameters.unpack()
            record.write(json.dumps([str(value) if isinstance(value, dict) else value
                                     for value in arguments]) + "\n")
            record.flush()
            # As a real service does: a notification that replaces another keeps its id.
            replaces_id = arguments[1]
            if replaces_id == 0:
                sent[0] += 1
            invocation.return_value(GLib.Variant("(u)", (replaces_id or sent[0],)))
        elif method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (["body", "body-markup"],)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("stand-in", "test", "0", "1.2")))
        else:
            invocation.return_value(None)

    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    connection.register_object("/org/freedesktop/Notifications", node.interfaces[0], on_call,
                               None, None)
    reply = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                 "org.freedesktop.DBus", "RequestName",
                                 GLib.Variant("(su)", ("org.freedesktop.Notifications", 4)),
                                 GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, -1, None)
    if reply.unpack()[0] != 1:  # DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
        sys.exit("another program owns org.freedesktop.Notifications")
    print("ready", flush=True)
    GLib.MainLoop().run()


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def read_line(stream, seconds):
    """The next line from a child's pipe, or "" when none comes within `seconds`."""
    with selectors.DefaultSelector() as selector:
        selector.register(stream, selectors.EVENT_READ)
        if not selector.select(timeout=seconds):
            return ""
    return stream.readline().decode()


class Session:
    """A session bus of its own (dbus-daemon --session) with the stand-in service owning the
    notification name on it; both stopped, by their process ids, on leaving."""

    def __init__(self, folder):
        self._folder = folder
        self.record = os.path.join(folder, "notifications.jsonl")
        self.address = None
        self._bus = None
        self._service = None

    def __enter__(self):
        # A session bus that any user may reach, so that a test can run the program as another
        # user (for a folder it may not change) and still see its notification.
        config = os.path.join(self._folder, "bus.conf")
        with open(config, "w", encoding="utf-8") as file:
            file.write(BUS_CONFIG % self._folder)
        os.chmod(self._folder, 0o755)
        try:
            self._bus = subprocess.Popen(
                ["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"],
                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        except FileNotFoundError:
            self.__exit__()
            raise SystemExit("dbus-daemon is missing (package dbus-daemon)")
        self.address = read_line(self._bus.stdout, 10).strip()
        if not self.address:
            self.__exit__()
            raise SystemExit("dbus-daemon gave no address")
        open(self.record, "w", encoding="utf-8").close()
        self._service = subprocess.Popen([sys.executable, os.path.abspath(__file__),
                                          self.address, self.record], stdout=subprocess.PIPE)
        if read_line(self._service.stdout, 10).strip() != "ready":
            self.__exit__()
            raise SystemExit("the stand-in notification service did not start")
        return self

    def __exit__(self, *_):
        for process in (self._service, self._bus):
            if process is not None and process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()

    def notifications(self):
        """Every Notify call so far, each as [app_name, replaces_id, icon, summary, body,
        actions, hints, timeout]."""
        with open(self.record, encoding="utf-8") as record:
            return [json.loads(line) for line in record]


if __name__ == "__main__":
    main()
