"""The pictures of docs/, each taken from the real program with the stand-in
client, inside tests/support/sandbox (scripts/take-screenshots runs this).

Every picture is one function of SHOTS: it starts the program in the state
the picture shows, waits for the windows, and crops the screen to them.
"""
import os
import re
import shutil
import subprocess
import time

from harness import NimbrelRun, wait_until

# The accessibility bus stays on: some pictures open menus through it.
DISPLAY_ENV = {"GTK_THEME": "Adwaita", "NO_AT_BRIDGE": None}

# The home directory the pictures show (in the sync folder's path, say),
# rather than the sandbox's scratch path. /home is a private tmpfs in the
# sandbox's mount namespace, so this touches no real home directory.
HOME = "/home/alex"

_window_manager = None


def desktop():
    """A window manager on the sandbox's display, so windows have the frames
    and title bars they have on a desktop. Started once, ends with the sandbox."""
    global _window_manager
    if _window_manager is None:
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "nimbrel-home", "/home"], check=True)
        _window_manager = subprocess.Popen(["metacity", "--replace"], stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL,
                                           env=dict(os.environ, GSETTINGS_BACKEND="memory"))
        wait_until(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True).stdout,
            timeout=30, message="the window manager")


# ---- the X display

def xdotool(*args, check=True):
    proc = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=30)
    if check and proc.returncode != 0:
        raise RuntimeError(f"xdotool {' '.join(args)}: {proc.stderr.strip()}")
    return proc.stdout


def visible_windows(**search):
    """Ids of the mapped windows that match, e.g. name="^Nimbrel$" or pid=N."""
    args = ["search", "--onlyvisible"]
    for key, value in search.items():
        args += [f"--{key}", str(value)]
    return [int(line) for line in xdotool(*args, check=False).split()]


def wait_for_window(timeout=30.0, **search):
    return wait_until(lambda: visible_windows(**search), timeout=timeout,
                      message=f"a window matching {search}")[0]


def geometry(window):
    """(x, y, width, height) of a window on the screen, with the frame the
    window manager put around it."""
    info = subprocess.run(["xwininfo", "-id", str(window)], capture_output=True, text=True,
                          check=True).stdout
    def field(name):
        return int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))
    x, y = field("Absolute upper-left X"), field("Absolute upper-left Y")
    width, height = field("Width"), field("Height")
    extents = subprocess.run(["xprop", "-id", str(window), "_NET_FRAME_EXTENTS"], capture_output=True,
                             text=True).stdout
    numbers = re.findall(r"\d+", extents.partition("=")[2])
    if len(numbers) == 4:
        left, right, top, bottom = (int(n) for n in numbers)
        x, y, width, height = x - left, y - top, width + left + right, height + top + bottom
    return x, y, width, height


def screen_size():
    width, height = xdotool("getdisplaygeometry").split()
    return int(width), int(height)


def capture(path, windows, margin=0):
    """The screen cropped to the smallest box around `windows`, once the
    picture has stopped changing (fades and first draws are over)."""
    boxes = [geometry(window) for window in windows]
    left = max(0, min(x for x, _, _, _ in boxes) - margin)
    top = max(0, min(y for _, y, _, _ in boxes) - margin)
    screen_width, screen_height = screen_size()
    right = min(screen_width, max(x + w for x, _, w, _ in boxes) + margin)
    bottom = min(screen_height, max(y + h for _, y, _, h in boxes) + margin)
    crop = f"{right - left}x{bottom - top}+{left}+{top}"
    previous = None
    deadline = time.monotonic() + 10
    while True:
        time.sleep(0.4)
        subprocess.run(["import", "-window", "root", "-crop", crop, "+repage", path], check=True, timeout=60)
        with open(path, "rb") as f:
            current = f.read()
        if current == previous or time.monotonic() > deadline:
            return path
        previous = current


# ---- runs of the program

def start(scenario=None, args=(), setup=None):
    desktop()
    shutil.rmtree(HOME, ignore_errors=True)
    os.makedirs(HOME)
    run = NimbrelRun(args=args, scenario=scenario, env=DISPLAY_ENV, home=HOME)
    if setup:
        setup(run)
    return run.start()


def first_run_window(path):
    run = start(setup=lambda r: r.sign_in())
    try:
        window = wait_for_window(name="^Configure Sync Directory$")
        xdotool("windowactivate", "--sync", str(window), "key", "End")  # the path, not a selection
        capture(path, [window])
    finally:
        run.stop()


SHOTS = {
    "first-run-window": first_run_window,
}
