"""A real Wayland desktop for the tests: sway 1.7 on its headless backend,
with swaybar or waybar as the tray or with no bar at all; screenshots with
grim, a pointer that moves and clicks through wlroots' virtual pointer
protocol, menu texts read by tesseract, windows read from sway's tree.

sway refuses to run as root, so the compositor alone runs as an
unprivileged user; its bars, the program and the tools are clients of its
socket and run as the test does, on the test's session bus."""
import json
import os
import shutil
import signal
import subprocess
import tempfile

from harness import SCRATCH, wait_until
import tray_support
from tray_support import TIMEOUT, bus_call, has_owner

WIDTH, HEIGHT = 1280, 800
POINTER = os.environ.get("NIMBREL_WAYLAND_POINTER", "")
NOBODY = 65534
WATCHER = "org.kde.StatusNotifierWatcher"


def missing(bar=None):
    """Why a sway session cannot run here, or None when it can."""
    tools = ["sway", "swaymsg", "grim", "setpriv", "tesseract"] + ([bar] if bar else [])
    for tool in tools:
        if not shutil.which(tool):
            return f"{tool} is not installed"
    if not POINTER or not os.access(POINTER, os.X_OK):
        return "the Wayland test pointer was not built (wayland-scanner, libwayland-dev)"
    if os.getuid() != 0:
        return "sway runs as another user, which needs root"
    with open("/proc/self/uid_map") as f:
        if f.read().split()[:3] != ["0", "0", "4294967295"]:
            return "sway runs as another user, which a user namespace's root cannot switch to"
    return None


class SwaySession:
    """sway with one 1280x800 output; `bar` is None (no bar, so no tray),
    "swaybar" or "waybar", each with its tray at the top of the screen."""
    BAR_HEIGHT = 30

    def __init__(self, bar=None):
        self.bar_name = bar
        self.bar = None
        # sway's own directory, which its user can enter (the test's scratch
        # space is the test's alone).
        self.dir = tempfile.mkdtemp(prefix="nimbrel-sway-", dir="/tmp")
        os.chmod(self.dir, 0o700)
        os.chown(self.dir, NOBODY, NOBODY)
        self.log = open(os.path.join(SCRATCH, "sway.log"), "wb")
        config = os.path.join(self.dir, "config")
        with open(config, "w") as f:
            f.write(f"output HEADLESS-1 mode {WIDTH}x{HEIGHT}\nxwayland disable\n")
            if bar == "swaybar":
                # The bar is started below, as a client of the test's bus.
                f.write("bar {\n  id main\n  position top\n  height %d\n  swaybar_command true\n"
                        "  tray_output *\n}\n" % self.BAR_HEIGHT)
        os.chown(config, NOBODY, NOBODY)
        env = {"PATH": "/usr/bin:/bin", "HOME": self.dir, "XDG_RUNTIME_DIR": self.dir,
               "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1", "WLR_RENDERER": "pixman"}
        self.process = subprocess.Popen(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                                         "sway", "-c", config], env=env, stdout=self.log,
                                        stderr=subprocess.STDOUT)
        self.socket = os.path.join(self.dir, "wayland-1")
        self.swaysock = wait_until(self._ready, TIMEOUT, message="sway's sockets")
        if bar == "swaybar":
            self.bar = subprocess.Popen(["swaybar", "-s", self.swaysock, "-b", "main"], env=self.env(),
                                        stdout=self.log, stderr=subprocess.STDOUT)
        elif bar == "waybar":
            self.bar = self._start_waybar()
        if self.bar:
            wait_until(self._host_registered, TIMEOUT, message=f"{bar}'s tray on the bus")

    def _ready(self):
        if self.process.poll() is not None:
            raise AssertionError(f"sway ended with status {self.process.returncode}: {self.read_log()}")
        socks = [n for n in os.listdir(self.dir) if n.startswith("sway-ipc.")]
        if not os.path.exists(self.socket) or not socks:
            return None
        path = os.path.join(self.dir, socks[0])
        probe = subprocess.run(["swaymsg", "-s", path, "-t", "get_version"], capture_output=True)
        return path if probe.returncode == 0 else None

    def _start_waybar(self):
        config = os.path.join(SCRATCH, "waybar-config.json")
        style = os.path.join(SCRATCH, "waybar-style.css")
        with open(config, "w") as f:
            json.dump({"layer": "top", "position": "top", "height": self.BAR_HEIGHT, "modules-left": [],
                       "modules-center": [], "modules-right": ["tray"], "tray": {"icon-size": 22}}, f)
        with open(style, "w") as f:
            f.write("* { font-family: sans-serif; font-size: 13px; }\nwindow#waybar { background: #404040; }\n")
        return subprocess.Popen(["waybar", "-c", config, "-s", style], env=self.env(), stdout=self.log,
                                stderr=subprocess.STDOUT)

    def _host_registered(self):
        if self.bar.poll() is not None:
            raise AssertionError(f"{self.bar_name} ended with status {self.bar.returncode}: {self.read_log()}")
        if not has_owner(WATCHER):
            return False
        try:
            return bus_call(WATCHER, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get", "(ss)",
                            (WATCHER, "IsStatusNotifierHostRegistered"))[0]
        except Exception:  # the watcher's object is not up yet
            return False

    def read_log(self):
        self.log.flush()
        with open(self.log.name, "rb") as f:
            return f.read().decode(errors="replace")[-4000:]

    def env(self, extra=None):
        """The environment of a client of this session: Wayland only."""
        env = dict(os.environ, WAYLAND_DISPLAY=self.socket, SWAYSOCK=self.swaysock, GDK_BACKEND="wayland")
        env.pop("DISPLAY", None)
        env.update(extra or {})
        return env

    def program_env(self):
        """What NimbrelRun's `env` takes to run the program on this display."""
        return {"WAYLAND_DISPLAY": self.socket, "SWAYSOCK": self.swaysock, "GDK_BACKEND": "wayland",
                "DISPLAY": None}

    # ---- what is on the screen
    def windows(self, pid=None):
        """The mapped windows of sway's tree (of process `pid`, if given):
        dicts with name, app_id, pid and rect."""
        tree = json.loads(subprocess.run(["swaymsg", "-s", self.swaysock, "-t", "get_tree"], capture_output=True,
                                         text=True, check=True).stdout)
        found = []

        def walk(node):
            if node.get("type") in ("con", "floating_con") and node.get("pid") and node.get("visible"):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(tree)
        return [w for w in found if pid is None or w["pid"] == pid]

    def screenshot(self, path, crop=None):
        """The whole output as a PNG; `crop` is imagemagick geometry."""
        subprocess.run(["grim", path], env=self.env(), check=True)
        if crop:
            subprocess.run(["convert", path, "-crop", crop, "+repage", path], check=True)
        return path

    def locate_colour(self, rgb, box, tolerance=20, least=10):
        """tray_support.locate_colour on this session's output."""
        shot = self.screenshot(os.path.join(SCRATCH, "wayland-probe.png"))
        return tray_support.locate_colour(rgb, box, tolerance, least, image=shot)

    def words(self, box=None):
        """The words tesseract reads on the screen (or in `box`), each with
        the middle of its box on the screen: [(text, x, y)]."""
        shot = self.screenshot(os.path.join(SCRATCH, "wayland-ocr.png"))
        ox = oy = 0
        if box:
            ox, oy, width, height = box
            subprocess.run(["convert", shot, "-crop", f"{width}x{height}+{ox}+{oy}", "+repage", shot], check=True)
        # Twice the size, for menu text is small for tesseract; black and
        # white, so that the grey of an insensitive entry reads as well.
        subprocess.run(["convert", shot, "-resize", "200%", "-colorspace", "Gray", "-threshold", "80%", shot],
                       check=True)
        tsv = subprocess.run(["tesseract", shot, "-", "--psm", "11", "tsv"], capture_output=True, text=True,
                             check=True).stdout
        words = []
        for line in tsv.splitlines()[1:]:
            cols = line.split("\t")
            if len(cols) == 12 and cols[11].strip():
                left, top, width, height = (int(v) for v in cols[6:10])
                words.append((cols[11].strip(), ox + (left + width // 2) // 2, oy + (top + height // 2) // 2))
        return words

    def find_words(self, texts, box=None):
        """Where each of `texts` (single words) is on the screen, or None
        unless tesseract reads them all."""
        seen = {}
        for text, x, y in self.words(box):
            seen.setdefault(text, (x, y))
        if all(t in seen for t in texts):
            return {t: seen[t] for t in texts}
        return None

    # ---- the pointer
    def pointer(self, *steps):
        """Moves and clicks: steps as "move:X,Y", "click:BUTTON", "wait:MS"."""
        done = subprocess.run([POINTER, str(WIDTH), str(HEIGHT)] + list(steps), env=self.env(),
                              capture_output=True, text=True)
        if done.returncode != 0:
            raise AssertionError(f"the pointer failed ({done.returncode}): {done.stderr[-3000:]}")

    def click(self, x, y, button=1):
        """A click as a hand gives it: the pointer comes in, rests, clicks."""
        self.pointer(f"move:{x - 40},{y + 40}", "wait:50", f"move:{x},{y}", "wait:100", f"click:{button}",
                     "wait:50")

    # ---- the tray's icon and its menu
    def tray_icon(self, rgb):
        """The middle of the icon of colour `rgb` that the bar drew."""
        return wait_until(lambda: self.locate_colour(rgb, (0, 0, WIDTH, self.BAR_HEIGHT)), TIMEOUT,
                          message="the icon drawn in the bar")

    def right_click_menu(self, rgb, words):
        """A right click on the icon of colour `rgb`; where each of the
        menu's `words` is once tesseract reads them all (a menu made when
        it opens shows the state of that moment)."""
        x, y = self.tray_icon(rgb)
        self.click(x, y, 3)
        try:
            return wait_until(lambda: self.find_words(words), TIMEOUT, message=f"the menu with {words} on the screen")
        except AssertionError as error:
            raise AssertionError(f"{error}; read on the screen: {[w for w, _, _ in self.words()]}")

    def stop_bar(self):
        if self.bar and self.bar.poll() is None:
            self.bar.terminate()
            self.bar.wait(10)

    def stop(self):
        self.stop_bar()
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)
