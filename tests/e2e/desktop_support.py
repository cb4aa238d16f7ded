"""The real desktops Debian ships, each started inside the test's sandbox
around the real program: Xfce's panel with its Status Tray (and xfwm4),
GNOME Shell with the AppIndicator extension, and sway with waybar. Each
can be stopped and started again while the program runs, as a panel that
restarts or a tray started later; each takes screenshots of what it drew."""
import os
import shutil
import signal
import subprocess
import tempfile

from harness import SCRATCH, screenshot as x11_screenshot, wait_until
from tray_support import CLOUD_BLUE, COMPLETE, STARTED, STOP, bus_call, colour_at

TIMEOUT = 30.0
WATCHER = "org.kde.StatusNotifierWatcher"

# The badges that tell Nimbrel's tray pictures apart (on CLOUD_BLUE).
BADGES = {
    "nimbrel-up-to-date": (0x2a, 0x9d, 0x3f),
    "nimbrel-syncing": (0x1a, 0x5f, 0xb4),
    "nimbrel-paused": (0x6f, 0x6d, 0x75),
    "nimbrel-error": (0xc0, 0x1c, 0x28),
}
# The account Debian gives to daemons: sway refuses to run as root.
NOBODY = 65534


def missing(*programs):
    """The reason to skip a test when one of the host's programs is not
    installed (its package is in scripts/packages-test.txt), else None."""
    absent = [p for p in programs if shutil.which(p) is None]
    return f"not installed: {', '.join(absent)}" if absent else None


def host_registered():
    """Whether a StatusNotifierWatcher is on the bus with a host beside it."""
    from gi.repository import GLib
    try:
        return bool(bus_call(WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get", "(ss)",
                             (WATCHER, "IsStatusNotifierHostRegistered"))[0])
    except GLib.Error:
        return False


def icon_drawn(png, icon_name, box=None):
    """Where `png` shows Nimbrel's `icon_name` (its cloud and its badge), or None."""
    cloud = colour_at(png, CLOUD_BLUE, box, tolerance=24, least=8)
    if cloud is None:
        return None
    # The badge sits on the cloud: look for it around the cloud only.
    x, y = cloud
    around = (max(0, x - 24), max(0, y - 24), 48, 48)
    return cloud if colour_at(png, BADGES[icon_name], around, tolerance=24, least=4) else None


class Process:
    """A started program whose output goes to a file of the scratch space."""

    def __init__(self, name, argv, env, preexec=None):
        self.name = name
        self.log_path = tempfile.mktemp(prefix=name + "-", suffix=".log", dir=SCRATCH)
        self.log = open(self.log_path, "wb")
        self.process = subprocess.Popen(argv, env=env, stdout=self.log, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL, preexec_fn=preexec, start_new_session=True)

    def check(self):
        if self.process.poll() is not None:
            raise AssertionError(f"{self.name} ended with status {self.process.returncode}: {self.said()}")

    def said(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")[-4000:]

    def running(self):
        return self.process.poll() is None

    def stop(self):
        if self.process.poll() is None:
            # Its own process group: helpers it started (xfconfd, the
            # settings daemons) end with it.
            try:
                os.killpg(self.process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.log.close()


# ---- Xfce

XFCE_PANEL = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="{size}"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
        <value type="int" value="3"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray"/>
    <property name="plugin-3" type="string" value="clock"/>
  </property>
</channel>
"""


class XfceDesktop:
    """xfwm4 on the sandbox's display, and Xfce 4.18's panel across its top
    with the Status Tray (plugin "systray") and a clock, as Debian's Xfce
    session has it. The panel reads its layout from xfconf, whose daemon
    D-Bus starts."""
    PROGRAMS = ("xfwm4", "xfce4-panel", "xfconf-query")
    PANEL_HEIGHT = 32

    def __init__(self, env):
        self.env = dict(env)
        channel = os.path.join(self.env["HOME"], ".config", "xfce4", "xfconf", "xfce-perchannel-xml")
        os.makedirs(channel, exist_ok=True)
        with open(os.path.join(channel, "xfce4-panel.xml"), "w") as f:
            f.write(XFCE_PANEL.format(size=self.PANEL_HEIGHT))
        self.wm = Process("xfwm4", ["xfwm4", "--compositor=off"], self.env)
        wait_until(self._wm_ready, TIMEOUT, message="xfwm4 managing the display")
        self.panel = None

    def _wm_ready(self):
        self.wm.check()
        return "_NET_SUPPORTING_WM_CHECK(WINDOW)" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True).stdout

    def start_panel(self):
        self.panel = Process("xfce4-panel", ["xfce4-panel", "--disable-wm-check"], self.env)

        def ready():
            self.panel.check()
            return host_registered()
        wait_until(ready, TIMEOUT, message="the Xfce panel's Status Tray registered as a host")

    def stop_panel(self):
        if self.panel:
            self.panel.stop()
            self.panel = None
        wait_until(lambda: not host_registered(), TIMEOUT, message="the Xfce panel gone")

    def tray_box(self):
        return (0, 0, 1280, self.PANEL_HEIGHT)

    def said(self):
        return self.panel.said()[-1500:] if self.panel else "(no panel)"

    screenshot = staticmethod(x11_screenshot)

    def stop(self):
        if self.panel:
            self.panel.stop()
        self.wm.stop()


# ---- GNOME Shell

SYSTEM_BUS = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>{type}</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class Bus:
    """A D-Bus daemon of the test's own: an empty system bus for GNOME Shell
    (which ends without one), or a session bus that every user may join (the
    sway session runs as another user than the program)."""

    def __init__(self, kind):
        directory = tempfile.mkdtemp(prefix=kind + "-bus-", dir=SCRATCH)
        os.chmod(directory, 0o755)
        self.socket = os.path.join(directory, "socket")
        config = os.path.join(directory, "bus.conf")
        with open(config, "w") as f:
            f.write(SYSTEM_BUS.format(type=kind, socket=self.socket))
        self.process = Process(kind + "-bus", ["dbus-daemon", "--nofork", "--config-file=" + config], os.environ)
        self.address = "unix:path=" + self.socket

        def ready():
            self.process.check()
            return os.path.exists(self.socket)
        wait_until(ready, TIMEOUT, message=f"the {kind} bus")
        os.chmod(self.socket, 0o777)

    def stop(self):
        self.process.stop()


APPINDICATOR = "ubuntu-appindicators@ubuntu.com"


class GnomeShell:
    """GNOME Shell 43 as the X11 compositor of the sandbox's display (Mesa's
    software renderer), with the AppIndicator extension installed. The
    extension is what hosts StatusNotifierItems there (it is its own
    watcher): switching it on and off is a tray that starts and stops."""
    PROGRAMS = ("gnome-shell", "gnome-extensions")
    EXTENSION_DIR = "/usr/share/gnome-shell/extensions/" + APPINDICATOR
    BAR_HEIGHT = 32

    @classmethod
    def missing(cls):
        reason = missing(*cls.PROGRAMS)
        if reason is None and not os.path.isdir(cls.EXTENSION_DIR):
            reason = "not installed: gnome-shell-extension-appindicator"
        return reason

    def __init__(self, extension_on=True):
        self.system_bus = Bus("system")
        self.env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=self.system_bus.address, GSETTINGS_BACKEND="keyfile",
                        NO_AT_BRIDGE="1")
        settings = os.path.join(self.env["HOME"], ".config", "glib-2.0", "settings")
        os.makedirs(settings, exist_ok=True)
        enabled = f"['{APPINDICATOR}']" if extension_on else "@as []"
        with open(os.path.join(settings, "keyfile"), "w") as f:
            f.write(f"[org/gnome/shell]\nenabled-extensions={enabled}\ndisable-user-extensions=false\n")
        self.shell = Process("gnome-shell", ["gnome-shell", "--x11", "--replace", "--sm-disable"], self.env)
        wait_until(self._shell_ready, 90, interval=0.3, message="GNOME Shell on the bus")
        self._leave_overview()
        if extension_on:
            self._wait_extension(True)

    def _shell_ready(self):
        self.shell.check()
        from gi.repository import GLib
        try:
            state = bus_call("org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
                             "(ss)", ("org.gnome.Shell.Extensions", "ShellVersion"))[0]
        except GLib.Error:
            return False
        return bool(state)

    def _overview(self):
        return bus_call("org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get", "(ss)",
                        ("org.gnome.Shell", "OverviewActive"))[0]

    def _leave_overview(self):
        """The shell starts in the overview, over the desktop; the user's
        first key press leaves it."""
        wait_until(self._overview, TIMEOUT, interval=0.2, message="the overview at start")
        def left():
            subprocess.run(["xdotool", "key", "Escape"], check=True)
            return not self._overview()
        wait_until(left, TIMEOUT, interval=0.5, message="the overview left")

    def _wait_extension(self, on):
        def reached():
            self.shell.check()
            return host_registered() == on
        wait_until(reached, TIMEOUT, interval=0.2,
                   message="the AppIndicator extension " + ("hosting items" if on else "gone"))

    def extension(self, on):
        """Switches the AppIndicator extension on or off, as the Extensions
        application does, and waits until its host is there or gone."""
        subprocess.run(["gnome-extensions", "enable" if on else "disable", APPINDICATOR], env=self.env, check=True,
                       capture_output=True)
        self._wait_extension(on)

    def tray_box(self):
        return (640, 0, 640, self.BAR_HEIGHT)

    def said(self):
        return self.shell.said()[-1500:]

    screenshot = staticmethod(x11_screenshot)

    def stop(self):
        self.shell.stop()
        self.system_bus.stop()


# ---- sway and waybar

class SwayDesktop:
    """sway 1.7 on a headless output, run as an unprivileged user (sway will
    not run as root), on a session bus that user and the program share;
    waybar with its tray module is started and stopped apart from it, as a
    bar restarting. The program joins it as a Wayland client."""
    PROGRAMS = ("sway", "waybar", "grim")
    BAR_HEIGHT = 30

    def __init__(self, bus_address):
        # The session's user has to reach its directory below the scratch space.
        os.chmod(SCRATCH, 0o711)
        self.root = tempfile.mkdtemp(prefix="sway-", dir=SCRATCH)
        os.chmod(self.root, 0o755)
        self.home = os.path.join(self.root, "home")
        self.runtime = os.path.join(self.root, "runtime")
        os.makedirs(os.path.join(self.home, ".config", "waybar"))
        os.makedirs(self.runtime, mode=0o700)
        self.config = os.path.join(self.root, "sway.conf")
        with open(self.config, "w") as f:
            f.write("output HEADLESS-1 mode 1280x800\nxwayland disable\n")
        with open(os.path.join(self.home, ".config", "waybar", "config"), "w") as f:
            # Debian's default tray module: passive items hidden.
            f.write('{"layer": "top", "position": "top", "height": %d, "modules-right": ["tray"],'
                    ' "tray": {"icon-size": 24, "spacing": 8}}\n' % self.BAR_HEIGHT)
        for directory, _, files in os.walk(self.root):
            os.chown(directory, NOBODY, NOBODY)
            for name in files:
                os.chown(os.path.join(directory, name), NOBODY, NOBODY)
        self.env = {"HOME": self.home, "XDG_RUNTIME_DIR": self.runtime, "DBUS_SESSION_BUS_ADDRESS": bus_address,
                    "PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
        self.sway = Process("sway", ["sway", "-c", self.config], dict(
            self.env, WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1", WLR_RENDERER="pixman"),
            preexec=self._as_nobody)
        wait_until(self._sway_ready, TIMEOUT, message="sway's Wayland socket")
        self.waybar = None

    @staticmethod
    def _as_nobody():
        os.setgroups([])
        os.setgid(NOBODY)
        os.setuid(NOBODY)

    def _sway_ready(self):
        self.sway.check()
        sockets = [n for n in os.listdir(self.runtime) if n.startswith("wayland-") and not n.endswith(".lock")]
        self.display = os.path.join(self.runtime, sockets[0]) if sockets else None
        return self.display

    def client_env(self):
        """What a program needs to run in this session as a Wayland client."""
        return {"WAYLAND_DISPLAY": self.display, "GDK_BACKEND": "wayland", "DISPLAY": None,
                "XDG_SESSION_TYPE": "wayland", "DBUS_SESSION_BUS_ADDRESS": self.env["DBUS_SESSION_BUS_ADDRESS"]}

    def start_waybar(self):
        self.waybar = Process("waybar", ["waybar"], dict(self.env, WAYLAND_DISPLAY=self.display),
                              preexec=self._as_nobody)

        def ready():
            self.waybar.check()
            return host_registered()
        wait_until(ready, TIMEOUT, message="waybar's tray registered as a host")

    def stop_waybar(self):
        if self.waybar:
            self.waybar.stop()
            self.waybar = None
        wait_until(lambda: not host_registered(), TIMEOUT, message="waybar gone")

    def tray_box(self):
        return (0, 0, 1280, self.BAR_HEIGHT)

    def said(self):
        return self.waybar.said()[-1500:] if self.waybar else "(no waybar)"

    def window_titles(self):
        """The titles of the windows sway shows."""
        import json
        ipc = next(os.path.join(self.runtime, n) for n in os.listdir(self.runtime) if n.startswith("sway-ipc."))
        tree = json.loads(subprocess.run(["swaymsg", "-r", "-t", "get_tree"], env=dict(self.env, SWAYSOCK=ipc),
                                         capture_output=True, text=True, check=True,
                                         preexec_fn=self._as_nobody).stdout)
        titles = []

        def walk(node):
            if node.get("pid") and node.get("visible"):
                titles.append(node.get("name"))
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(tree)
        return titles

    def screenshot(self, path):
        shot = os.path.join(self.root, "shot.png")
        subprocess.run(["grim", shot], env=dict(self.env, WAYLAND_DISPLAY=self.display), check=True,
                       preexec_fn=self._as_nobody)
        shutil.copy(shot, path)
        return path

    def stop(self):
        if self.waybar:
            self.waybar.stop()
        self.sway.stop()


class VirtualPointer:
    """A pointer for the headless sway session, which has none: the test
    suite's client of the compositor's virtual pointer protocol
    (tests/support/wayland, NIMBREL_WAYLAND_POINTER), whose moves and clicks
    reach every client of the session as a mouse's would."""
    LEFT, MIDDLE, RIGHT = 1, 2, 3

    def __init__(self, display, width=1280, height=800):
        self.program = os.environ.get("NIMBREL_WAYLAND_POINTER", "")
        if not os.access(self.program, os.X_OK):
            raise AssertionError("the virtual pointer program was not built (NIMBREL_WAYLAND_POINTER)")
        self.display, self.width, self.height = display, width, height

    def click(self, x, y, button=LEFT):
        """From elsewhere onto (x, y), then a press and a release."""
        steps = [f"move:{self.width // 2},{self.height // 2}", "wait:100", f"move:{x},{y}", "wait:100",
                 f"click:{button}", "wait:50"]
        done = subprocess.run([self.program, str(self.width), str(self.height), *steps],
                              env=dict(os.environ, WAYLAND_DISPLAY=self.display), capture_output=True, text=True)
        if done.returncode != 0:
            raise AssertionError(f"the pointer failed ({done.returncode}): {done.stderr[-3000:]}")


# ---- the program on a desktop

# The first monitor run stays in its upload until the test writes
# ~/pass-done, then completes its pass and fails once ~/fail is there; the
# next one completes a pass and goes on.
SCENARIO = {"runs": [
    {"when": ["--monitor"], "times": 1, "steps": [
        STOP, {"lines": STARTED}, {"wait_for_file": "~/pass-done"}, {"lines": COMPLETE},
        {"wait_for_file": "~/fail"}, {"exit": 1}]},
    {"when": ["--monitor"], "steps": [STOP, {"lines": STARTED + COMPLETE}, {"wait": True}]},
]}
# A user whose sync is up to date from the start.
UP_TO_DATE = {"runs": [{"when": ["--monitor"], "steps": [STOP, {"lines": STARTED + COMPLETE}, {"wait": True}]}]}


def installed_icons(folder="desktop-share"):
    """Nimbrel's icons in a data directory of their own (`folder` in the
    scratch space), as a package installs them into /usr/share; answers the
    data directories with it first. Given to the program only, it is a
    prefix the desktop does not look in (an install under /opt); given to
    both, the program gives its icon by name and the tray finds it."""
    import glob
    from harness import SOURCE_DIR
    share = os.path.join(SCRATCH, folder)
    icons = os.path.join(share, "icons", "hicolor", "scalable", "apps")
    os.makedirs(icons, exist_ok=True)
    for svg in glob.glob(os.path.join(SOURCE_DIR, "data", "icons", "nimbrel-*.svg")):
        shutil.copy(svg, icons)
    for directory, _, _ in os.walk(share):
        os.chmod(directory, 0o755)
    return share + ":" + SYSTEM_DATA_DIRS


# The data directories of a desktop that holds no icon of Nimbrel's.
SYSTEM_DATA_DIRS = "/usr/local/share:/usr/share"


def start_signed_in(case, scenario=SCENARIO, env=None):
    """The program of `case` (a SandboxTestCase) for a signed-in user with
    sync on and a sync folder, started."""
    run = case.run_nimbrel(scenario=scenario, env=env)
    run.sign_in()
    folder = run.make_sync_dir(["Documents/report.odt"])
    run.write_settings({"sync_dir": folder, "sync_enabled": "true", "notifications_enabled": "false"})
    return run.start()


def wait_drawn(desktop, icon_name, timeout=TIMEOUT, keep=None):
    """Waits until the desktop's screenshot shows `icon_name` in its tray;
    answers where, and keeps the last screenshot at `keep` (or in the
    scratch space). Fails with the path of what was last seen."""
    path = keep or os.path.join(SCRATCH, "desktop-shot.png")
    where = None

    def drawn():
        nonlocal where
        desktop.screenshot(path)
        where = icon_drawn(path, icon_name, desktop.tray_box())
        return where
    try:
        wait_until(drawn, timeout, interval=0.3, message=f"{icon_name} drawn in the tray")
    except AssertionError as error:
        cloud = colour_at(path, CLOUD_BLUE, desktop.tray_box(), tolerance=24, least=8)
        raise AssertionError(f"{error}; the cloud's colour {'at ' + str(cloud) if cloud else 'nowhere'} in the tray; "
                             f"last screenshot: {path}; the tray said: {desktop.said()}")
    return where


# ---- what a host's menu says: it is drawn by the host, so read off the screen

def words(png, box=None):
    """The words tesseract reads in `png` (within `box`): (text, x, y) with
    the middle of each word on the screen."""
    scratch = tempfile.mkdtemp(prefix="ocr-", dir=SCRATCH)
    crop = os.path.join(scratch, "crop.png")
    ox, oy = (box[0], box[1]) if box else (0, 0)
    geometry = ["-crop", "{2}x{3}+{0}+{1}".format(*box), "+repage"] if box else []
    # Three times the size, in grey: menu texts are small.
    subprocess.run(["convert", png, *geometry, "-colorspace", "Gray", "-resize", "300%", crop], check=True)
    out = subprocess.run(["tesseract", crop, "-", "--psm", "11", "tsv"], capture_output=True, text=True,
                         check=True).stdout
    found = []
    for line in out.splitlines()[1:]:
        fields = line.split("\t")
        if len(fields) < 12 or not fields[11].strip():
            continue
        left, top, width, height = (int(v) for v in fields[6:10])
        found.append((fields[11].strip(), ox + (left + width // 2) // 3, oy + (top + height // 2) // 3))
    shutil.rmtree(scratch, ignore_errors=True)
    return found


def find_label(png, label, box=None):
    """Where `png` shows the menu entry `label`: the middle of its first
    word, or None. The words of a row are read together without their
    spaces (tesseract splits "Pause" now and then)."""
    wanted = label.replace(" ", "")
    seen = words(png, box)
    for i, (_, x, y) in enumerate(seen):
        text = ""
        for word, _, wy in seen[i:]:
            if abs(wy - y) > 6 or len(text) >= len(wanted):
                break
            text += word
        if text == wanted:
            return x, y
    return None


def wait_label(desktop, label, box=None, timeout=TIMEOUT):
    path = os.path.join(SCRATCH, "menu-shot.png")
    where = None

    def shown():
        nonlocal where
        desktop.screenshot(path)
        where = find_label(path, label, box)
        return where
    try:
        wait_until(shown, timeout, interval=0.3, message=f'the menu entry "{label}" on the screen')
    except AssertionError as error:
        raise AssertionError(f"{error}; read {[w for w, _, _ in words(path, box)]}; last screenshot: {path}")
    return where


def x11_click(x, y, button=1, count=1):
    """A real click on the X display, from elsewhere as a hand does (hosts'
    buttons take a click only after the pointer came in over them)."""
    subprocess.run(["xdotool", "mousemove", "--sync", "640", "500", "mousemove", "--sync", str(x), str(y),
                    "click", "--repeat", str(count), "--delay", "80", str(button)], check=True)
