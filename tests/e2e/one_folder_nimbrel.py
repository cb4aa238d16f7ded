"""A Nimbrel of one account as an earlier version served it, for the file
managers' extensions to meet: the states object with SyncFolder alone (no
SyncFolders, no GetFolderStates) and the intents without an account's
suffix. Every path under the folder is "synced"; each intent activated is
printed as a line "ACTION PATH".

  python3 one_folder_nimbrel.py FOLDER"""
import os
import sys

from gi.repository import Gio, GLib

FOLDER = os.path.realpath(sys.argv[1])
INTROSPECTION = """
<node>
  <interface name="org.nimbrel.FileStates">
    <method name="GetStates">
      <arg type="as" name="paths" direction="in"/>
      <arg type="a(ss)" name="states" direction="out"/>
    </method>
    <signal name="StatesChanged"><arg type="a(ss)" name="states"/></signal>
    <signal name="StatesReset"/>
    <property name="SyncFolder" type="s" access="read"/>
  </interface>
</node>"""


def state(path):
    real = os.path.realpath(path)
    return "synced" if real == FOLDER or real.startswith(FOLDER + "/") else "unknown"


def method_call(_bus, _sender, _path, _interface, method, parameters, invocation):
    if method == "GetStates":
        (paths,) = parameters.unpack()
        invocation.return_value(GLib.Variant("(a(ss))", ([(path, state(path)) for path in paths],)))
    else:
        invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def get_property(_bus, _sender, _path, _interface, name):
    return GLib.Variant("s", FOLDER) if name == "SyncFolder" else None


def activated(action, parameter):
    print(action.get_name(), parameter.get_string(), flush=True)


def acquired(bus, _name):
    print("ready", flush=True)


bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)
bus.register_object("/org/nimbrel/FileStates", node.interfaces[0], method_call, get_property, None)
actions = Gio.SimpleActionGroup()
for name in ("sync-entry", "exclude", "include", "show-entry"):
    action = Gio.SimpleAction.new(name, GLib.VariantType("s"))
    action.connect("activate", activated)
    actions.add_action(action)
bus.export_action_group("/org/nimbrel", actions)
Gio.bus_own_name_on_connection(bus, "org.nimbrel", Gio.BusNameOwnerFlags.NONE, acquired, None)
GLib.MainLoop().run()
