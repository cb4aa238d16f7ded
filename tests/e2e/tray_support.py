"""The desktop's tray for the tray and account-removal tests: a real XEmbed
tray host (trayer), finding the program's icon in it and clicking it."""
import os
import shutil
import signal
import subprocess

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


class TrayHost:
    """trayer at the top right of the test display."""

    def __init__(self):
        self.process = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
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


def tray_icon_window(run):
    """The program's icon window inside the tray host: its only visible X
    window while the main window is hidden."""
    def find():
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(run.process.pid)],
                               capture_output=True, text=True).stdout.split()
        named = set(visible_named("Nimbrel"))
        for window in found:
            if int(window) not in named:
                return int(window)
        return None
    return wait_until(find, timeout=TIMEOUT, message="the tray icon's window")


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
    x, y, width, height = box
    path = os.path.join(os.environ.get("NIMBREL_SANDBOX_SCRATCH", "/tmp"), "colour-probe.rgb")
    subprocess.run(["import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "+repage", "-depth", "8",
                    f"rgb:{path}"], check=True)
    with open(path, "rb") as f:
        data = f.read()
    count = 0
    for i in range(0, len(data) - 2, 3):
        if all(abs(data[i + c] - rgb[c]) <= tolerance for c in range(3)):
            count += 1
            if count >= least:
                return True
    return False
