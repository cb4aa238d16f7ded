"""The desktop's system services played by python3-dbusmock: logind on a
private bus that the program takes for the system bus (so the machine's own
system bus is never touched), and systemd's user manager on the sandbox's
session bus."""
import os
import subprocess
import tempfile

from gi.repository import Gio, GLib

from harness import SCRATCH, wait_until

MOCK = "org.freedesktop.DBus.Mock"
LOGIND = ("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager")
SYSTEMD = ("org.freedesktop.systemd1", "/org/freedesktop/systemd1", "org.freedesktop.systemd1.Manager")
UNIT_INTERFACE = "org.freedesktop.systemd1.Unit"


class Bus:
    """A connection to one message bus, for calls from the test."""

    def __init__(self, address):
        self.address = address
        self.connection = Gio.DBusConnection.new_for_address_sync(
            address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)

    def call(self, name, path, interface, method, parameters=None):
        return self.connection.call_sync(name, path, interface, method, parameters, None,
                                         Gio.DBusCallFlags.NONE, 10000, None).unpack()

    def has_owner(self, name):
        return self.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         GLib.Variant("(s)", (name,)))[0]

    def close(self):
        self.connection.close_sync(None)


class PrivateBus:
    """A dbus-daemon of the test's own."""

    def __init__(self):
        self.daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                       stdout=subprocess.PIPE, text=True)
        self.address = self.daemon.stdout.readline().strip()
        self.bus = Bus(self.address)

    def stop(self):
        self.bus.close()
        self.daemon.terminate()
        self.daemon.wait(10)
        self.daemon.stdout.close()


class Mock:
    """One dbusmock template serving `name` on the bus at `address`."""

    def __init__(self, template, name, address, system):
        env = dict(os.environ)
        if system:
            env["DBUS_SYSTEM_BUS_ADDRESS"] = address
        self.log = tempfile.NamedTemporaryFile(prefix="dbusmock-", dir=SCRATCH, delete=False)
        self.process = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--system" if system else "--session",
                                         "--template", template], env=env, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        self.bus = Bus(address)
        wait_until(lambda: self.bus.has_owner(name), timeout=15, message=f"{template} from dbusmock on the bus")

    def stop(self):
        self.process.terminate()
        self.process.wait(10)
        self.bus.close()
        self.log.close()


def system_bus_with_logind(test):
    """A private system bus with logind on it; the address goes into the
    program's DBUS_SYSTEM_BUS_ADDRESS. Both end with the test."""
    bus = PrivateBus()
    test.addCleanup(bus.stop)
    logind = Mock("logind", LOGIND[0], bus.address, system=True)
    test.addCleanup(logind.stop)
    return bus


def logind_says(bus, going_to_sleep):
    """PrepareForSleep as logind sends it (from logind's own name)."""
    name, path, interface = LOGIND
    bus.bus.call(name, path, MOCK, "EmitSignal",
                 GLib.Variant("(sssav)", (interface, "PrepareForSleep", "b", [GLib.Variant("b", going_to_sleep)])))


class UserSystemd:
    """systemd's user manager on the session bus, with one unit."""

    def __init__(self, test, unit, active_state):
        self.mock = Mock("systemd", SYSTEMD[0], os.environ["DBUS_SESSION_BUS_ADDRESS"], system=False)
        test.addCleanup(self.mock.stop)
        name, path, _ = SYSTEMD
        self.mock.bus.call(name, path, MOCK, "AddMockUnit", GLib.Variant("(s)", (unit,)))
        self.unit_path = self.mock.bus.call(name, path, SYSTEMD[2], "GetUnit", GLib.Variant("(s)", (unit,)))[0]
        self.mock.bus.call(name, self.unit_path, MOCK, "UpdateProperties",
                           GLib.Variant("(sa{sv})", (UNIT_INTERFACE, {"ActiveState": GLib.Variant("s", active_state)})))

    def calls(self, method):
        """The arguments of each call of the manager's `method` so far."""
        name, path, _ = SYSTEMD
        return [args for _, args in self.mock.bus.call(name, path, MOCK, "GetMethodCalls",
                                                        GLib.Variant("(s)", (method,)))[0]]

    def active_state(self):
        return self.mock.bus.call(SYSTEMD[0], self.unit_path, "org.freedesktop.DBus.Properties", "Get",
                                  GLib.Variant("(ss)", (UNIT_INTERFACE, "ActiveState")))[0]
