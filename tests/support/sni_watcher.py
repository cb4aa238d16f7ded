#!/usr/bin/python3
"""A StatusNotifierWatcher of the tests' own, to play every behaviour of the
desktop's: no host, a host present, a host leaving and coming back, a
registration refused at first, and the ways watchers tell of hosts (signals;
the property alone, as the Haskell watcher does when a tray quits; or
PropertiesChanged).

    sni_watcher.py [--refuse N] [--tell signals|silent|properties] [--host]
    sni_watcher.py --be-host     (register as a host, then wait to be ended)

--host starts with a host registered. The test drives it further through
org.nimbrel.TestWatcher.SetHost(b) on the same object, and reads what items
registered from RegisteredStatusNotifierItems.
"""
import argparse
import sys

from gi.repository import Gio, GLib

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
XML = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
  <interface name="org.nimbrel.TestWatcher">
    <method name="SetHost"><arg name="present" type="b" direction="in"/></method>
    <property name="RegisterCalls" type="i" access="read"/>
  </interface>
</node>"""


class Watcher:
    def __init__(self, args):
        self.refuse = args.refuse
        self.tell = args.tell
        self.host = args.host
        self.items = []
        self.register_calls = 0
        self.connection = None
        self.node = Gio.DBusNodeInfo.new_for_xml(XML)

    def on_bus(self, connection, _name):
        self.connection = connection
        for interface in self.node.interfaces:
            connection.register_object(PATH, interface, self.on_call, self.on_get, None)

    def on_call(self, connection, sender, _path, interface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            self.register_calls += 1
            if self.refuse > 0:
                self.refuse -= 1
                invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownObject", "not ready yet")
                return
            service = params.unpack()[0]
            if service not in self.items:
                self.items.append(service)
                Gio.bus_watch_name_on_connection(connection, service, Gio.BusNameWatcherFlags.NONE, None,
                                                 lambda _c, name: self.items.remove(name))
            invocation.return_value(None)
            self.emit("StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
        elif method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
            # A host is gone when its connection is.
            Gio.bus_watch_name_on_connection(connection, sender, Gio.BusNameWatcherFlags.NONE, None,
                                             lambda _c, _n: self.set_host(False))
            self.set_host(True)
        elif method == "SetHost":
            self.set_host(params.unpack()[0])
            invocation.return_value(None)

    def on_get(self, _connection, _sender, _path, _interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", self.items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", self.host)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        if name == "RegisterCalls":
            return GLib.Variant("i", self.register_calls)
        return None

    def emit(self, signal, params=None):
        self.connection.emit_signal(None, PATH, "org.kde.StatusNotifierWatcher", signal, params)

    def set_host(self, present):
        if present == self.host:
            return
        self.host = present
        if self.tell == "signals":
            self.emit("StatusNotifierHostRegistered" if present else "StatusNotifierHostUnregistered")
        elif self.tell == "properties":
            self.emit_properties_changed()

    def emit_properties_changed(self):
        changed = {"IsStatusNotifierHostRegistered": GLib.Variant("b", self.host)}
        self.connection.emit_signal(None, PATH, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                    GLib.Variant("(sa{sv}as)", ("org.kde.StatusNotifierWatcher", changed, [])))


def be_host(loop):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.call_sync(NAME, PATH, "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierHost",
                  GLib.Variant("(s)", (bus.get_unique_name(),)), None, Gio.DBusCallFlags.NONE, -1, None)
    print("host", flush=True)
    loop.run()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--refuse", type=int, default=0)
    parser.add_argument("--tell", choices=["signals", "silent", "properties"], default="signals")
    parser.add_argument("--host", action="store_true")
    parser.add_argument("--be-host", action="store_true")
    args = parser.parse_args()
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    if args.be_host:
        be_host(loop)
        return
    watcher = Watcher(args)
    Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, watcher.on_bus,
                     lambda *_: print("ready", flush=True), lambda *_: sys.exit("name lost"))
    loop.run()


if __name__ == "__main__":
    main()
