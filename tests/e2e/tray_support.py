"""The desktop's tray for the tray and account-removal tests: a real XEmbed
tray host (trayer), finding the program's icon in it and clicking it."""
import os
import signal
import subprocess
import tempfile

from harness import wait_until, screenshot
from signin_support import close_window as close_named, visible_named

TIMEOUT = 30.0

EMBEDDED_FIRST = "DEBUG: Tray icon embedded successfully!"
EMBEDDED_SECOND = "DEBUG: Tray icon embedded on second check!"
READY = "DEBUG: Tray icon setup complete! Tray should now be visible."
RETRYING = "DEBUG: Tray icon not embedded yet, retrying in 2 seconds..."
GIVEN_UP = "ERROR: Tray icon failed to embed after retry"
CREATED = "DEBUG: Tray icon object created successfully"
NO_TRAY = "DEBUG: No system tray; showing the main window"
CONSTRUCTOR_END = "DEBUG: Nimbrel constructor - END"
NO_XEMBED = "DEBUG: No XEmbed tray on this display"
# What GTK prints when something goes wrong: a status icon on Wayland
# prints "gtk_widget_get_scale_factor: assertion 'GTK_IS_WIDGET (widget)'
# failed" three times.
GTK_COMPLAINTS = ("Gtk-CRITICAL", "Gtk-WARNING", "Gdk-CRITICAL", "Gdk-WARNING", "GLib-CRITICAL",
                  "GLib-GObject-CRITICAL")


# A monitor run as the real client prints it: a pass that uploads a file,
# and the client's answer to the graceful stop.
STOP = {"on_sigterm": {"print": "Received termination signal\n", "exit": 0}}
STARTED = ["OneDrive synchronisation interval (seconds): 300",
           "Initialising filesystem inotify monitoring ...",
           "Starting a sync with Microsoft OneDrive",
           "Uploading new file: Documents/report.odt ..."]
COMPLETE = ["Uploading new file: Documents/report.odt ... done.",
            "Sync with Microsoft OneDrive is complete"]


def gtk_complaints(run):
    """What GTK and GLib printed on the program's standard error."""
    return [line for line in run.stderr.lines if any(c in line for c in GTK_COMPLAINTS)]


class TrayHost:
    """trayer at the top right of the test display (or at another edge,
    beside a bar that takes the top)."""

    def __init__(self, edge="top"):
        self.process = subprocess.Popen(["trayer", "--edge", edge, "--align", "right", "--widthtype", "request",
                                         "--height", "32", "--transparent", "false", "--tint", "0x404040"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        def owned():
            if self.process.poll() is not None:
                raise AssertionError(f"trayer ended with status {self.process.returncode} before owning the tray")
            return self._selection_owned()
        wait_until(owned, timeout=TIMEOUT, message="trayer owning the tray selection")

    @staticmethod
    def _selection_owned():
        import ctypes
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XGetSelectionOwner.restype = ctypes.c_ulong
        x11.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        display = x11.XOpenDisplay(None)
        if not display:
            return False
        try:
            atom = x11.XInternAtom(display, b"_NET_SYSTEM_TRAY_S0", 0)
            return x11.XGetSelectionOwner(display, atom) != 0
        finally:
            x11.XCloseDisplay(display)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGCONT)
            self.process.terminate()
            self.process.wait(10)


def window_geometry(window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(window)], capture_output=True,
                         text=True, check=True).stdout
    values = dict(line.split("=", 1) for line in out.split())
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


# The cloud of Nimbrel's tray pictures (all but the signed-out one).
CLOUD_BLUE = (0x35, 0x84, 0xe4)


def tray_icon_window(run):
    """The program's icon window inside the tray host (its only visible X
    window while the main window is hidden), once the tray has put it in
    place and the picture is drawn there: before that, a click on where
    the window is said to be can miss it."""
    def find():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(run.process.pid)],
                               capture_output=True, text=True).stdout.split()
        named = set(visible_named("Nimbrel"))
        for window in found:
            if int(window) in named:
                continue
            try:
                box = window_geometry(int(window))
            except subprocess.CalledProcessError:  # gone since the search
                continue
            if colour_near(CLOUD_BLUE, box):
                return int(window)
        return None
    return wait_until(find, timeout=TIMEOUT, message="the tray icon drawn in the tray")


def click_window(window, button):
    x, y, width, height = window_geometry(window)
    subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", str(button)],
                   check=True)


def save_screenshot(name, crop=None):
    """Keeps a screenshot where NIMBREL_SCREENSHOTS points (docs/ when the
    pictures are renewed); otherwise in the run's scratch space. `crop` is
    imagemagick geometry, e.g. "700x480+580+0"."""
    target = os.environ.get("NIMBREL_SCREENSHOTS") or os.environ.get("NIMBREL_SANDBOX_SCRATCH", "/tmp")
    path = screenshot(os.path.join(target, name))
    if crop:
        subprocess.run(["convert", path, "-crop", crop, "+repage", path], check=True)
    return path


def colour_near(rgb, box, tolerance=20, least=10):
    """Whether at least `least` pixels of the screen's `box` (x, y, width,
    height) are within `tolerance` of `rgb` in each channel."""
    return locate_colour(rgb, box, tolerance, least) is not None


# ---- StatusNotifierItem trays: a real host, the session bus, notifications

def session_bus():
    import gi
    gi.require_version("Gio", "2.0")
    from gi.repository import Gio
    return Gio.bus_get_sync(Gio.BusType.SESSION, None)


def bus_call(name, path, interface, method, signature=None, args=None, reply=None):
    """One method call on the session bus; its reply, unpacked."""
    from gi.repository import Gio, GLib
    parameters = GLib.Variant(signature, args) if signature else None
    result = session_bus().call_sync(name, path, interface, method, parameters,
                                     GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, 10000, None)
    return result.unpack() if result is not None else None


def has_owner(name):
    return bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                    "(s)", (name,))[0]


class SniHost:
    """gtk-sni-tray-standalone, a real StatusNotifierItem tray, as a bar
    across the top of the test display, with the watcher of the same
    project (status-notifier-watcher) beside it. The tray can start a
    watcher of its own, but then it may ask that watcher to register it
    before the watcher is on the bus, and end ("UnknownObject"), when the
    machine is busy; so the watcher is started first and waited for."""
    BAR_HEIGHT = 40
    WATCHER = "org.kde.StatusNotifierWatcher"

    def __init__(self, env=None):
        # What they say goes to a file, to tell why one ended should it end.
        self.log = tempfile.TemporaryFile()
        self.watcher = subprocess.Popen(["status-notifier-watcher"], stdout=self.log, stderr=subprocess.STDOUT,
                                        env=env)
        self.process = None
        wait_until(self._watcher_ready, TIMEOUT, message="the StatusNotifierItem watcher")
        self.process = subprocess.Popen(["gtk-sni-tray-standalone", "--top", "--size", str(self.BAR_HEIGHT)],
                                        stdout=self.log, stderr=subprocess.STDOUT, env=env)
        wait_until(self._ready, TIMEOUT, message="the StatusNotifierItem tray and its watcher")

    def _check_running(self):
        for name, process in (("status-notifier-watcher", self.watcher), ("gtk-sni-tray-standalone", self.process)):
            if process is not None and process.poll() is not None:
                self.log.seek(0)
                said = self.log.read().decode(errors="replace")[-4000:]
                raise AssertionError(f"{name} ended with status {process.returncode}: {said}")

    def _host_registered(self):
        return bus_call(self.WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get", "(ss)",
                        (self.WATCHER, "IsStatusNotifierHostRegistered"))[0]

    def _watcher_ready(self):
        """The watcher answers on its object, not only owns its name."""
        from gi.repository import GLib
        self._check_running()
        if not has_owner(self.WATCHER):
            return False
        try:
            self._host_registered()
        except GLib.Error:
            return False
        return True

    def _ready(self):
        self._check_running()
        return self._host_registered()

    def stop(self):
        for process in (self.process, self.watcher):
            if process is not None and process.poll() is None:
                process.terminate()
                process.wait(10)
        self.log.close()


class SniItem:
    """The program's StatusNotifierItem, read and driven as a tray host does."""
    PATH = "/StatusNotifierItem"
    MENU = "/MenuBar"
    INTERFACE = "org.kde.StatusNotifierItem"

    def __init__(self, run):
        prefix = f"org.kde.StatusNotifierItem-{run.process.pid}-"

        def find():
            names = bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "ListNames")[0]
            return next((n for n in names if n.startswith(prefix)), None)
        self.name = wait_until(find, TIMEOUT, message="the program's StatusNotifierItem on the bus")

    def property(self, name):
        return bus_call(self.name, self.PATH, "org.freedesktop.DBus.Properties", "Get", "(ss)",
                        (self.INTERFACE, name))[0]

    def tooltip(self):
        """The tooltip's title and text."""
        _, _, title, text = self.property("ToolTip")
        return title, text

    def menu(self):
        """The menu's top-level entries: (id, label, enabled), "-" for a separator."""
        _, (_, _, children) = bus_call(self.name, self.MENU, "com.canonical.dbusmenu", "GetLayout", "(iias)",
                                       (0, -1, []))
        entries = []
        for entry_id, props, _ in children:
            label = "-" if props.get("type") == "separator" else props.get("label", "")
            entries.append((entry_id, label, props.get("enabled", True)))
        return entries

    def menu_labels(self):
        return [label for _, label, _ in self.menu()]

    def click_menu(self, label):
        from gi.repository import GLib
        entry_id = next(i for i, text, _ in self.menu() if text == label)
        bus_call(self.name, self.MENU, "com.canonical.dbusmenu", "Event", "(isvu)",
                 (entry_id, "clicked", GLib.Variant("i", 0), 0))

    def wait_for(self, look, timeout=TIMEOUT):
        """Waits until every property named in `look` (and "menu": the first
        menu line) has the value given; answers what was last seen."""
        seen = {}

        def matches():
            seen.clear()
            for key in look:
                seen[key] = self.menu_labels()[0] if key == "menu" else self.property(key)
            return seen == look
        try:
            wait_until(matches, timeout, interval=0.1, message=f"the item showing {look}")
        except AssertionError as error:
            raise AssertionError(f"{error}; last seen {seen}")


def colour_at(png, rgb, box=None, tolerance=20, least=10):
    """The middle (x, y) of the pixels of the picture `png` (within `box`:
    x, y, width, height) that are within `tolerance` of `rgb`, or None when
    fewer than `least` are."""
    crop = ["-crop", "{2}x{3}+{0}+{1}".format(*box), "+repage"] if box else []
    data = subprocess.run(["convert", png, *crop, "-depth", "8", "rgb:-"], capture_output=True,
                          check=True).stdout
    if box:
        x, y, width = box[0], box[1], box[2]
    else:
        x = y = 0
        width = int(subprocess.run(["identify", "-format", "%w", png], capture_output=True, text=True,
                                   check=True).stdout)
    sx = sy = n = 0
    for i in range(0, len(data) - 2, 3):
        if all(abs(data[i + c] - rgb[c]) <= tolerance for c in range(3)):
            pixel = i // 3
            sx += pixel % width
            sy += pixel // width
            n += 1
    if n < least:
        return None
    return x + sx // n, y + sy // n


def locate_colour(rgb, box, tolerance=20, least=10, image=None):
    """colour_at on the X screen as it is now, or on the picture `image`."""
    if image is None:
        image = screenshot(os.path.join(os.environ.get("NIMBREL_SANDBOX_SCRATCH", "/tmp"), "colour-probe.png"))
    return colour_at(image, rgb, box, tolerance, least)


class NotificationDaemon:
    """python3-dbusmock's notification daemon on the session bus."""
    NAME = "org.freedesktop.Notifications"
    PATH = "/org/freedesktop/Notifications"
    MOCK = "org.freedesktop.DBus.Mock"

    def __init__(self):
        self.process = subprocess.Popen(["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_until(lambda: has_owner(self.NAME), TIMEOUT, message="the notification daemon")

    def notifications(self):
        """Every Notify call so far, in order: dicts of id (the one the
        daemon gave), summary, body and actions (key, label pairs)."""
        calls = bus_call(self.NAME, self.PATH, self.MOCK, "GetCalls")[0]
        sent, next_id = [], 0
        for _, method, args in calls:
            if method != "Notify":
                continue
            _, replaces, _, summary, body, actions = args[:6]
            if replaces:
                given = replaces
            else:
                next_id += 1
                given = next_id
            sent.append({"id": given, "summary": summary, "body": body,
                         "actions": list(zip(actions[0::2], actions[1::2]))})
        return sent

    def invoke(self, notification_id, action):
        """The user pressing one of a notification's buttons."""
        from gi.repository import GLib
        bus_call(self.NAME, self.PATH, self.MOCK, "EmitSignal", "(sssav)",
                 (self.NAME, "ActionInvoked", "us", [GLib.Variant("u", notification_id), GLib.Variant("s", action)]))

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)
