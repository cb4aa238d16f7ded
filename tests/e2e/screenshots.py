"""The pictures of docs/, each taken from the real program with the stand-in
client, inside tests/support/sandbox (scripts/take-screenshots runs this).

Every picture is one function of SHOTS: it starts the program in the state
the picture shows, waits for the windows, and crops the screen to them.
"""
import atexit
import os
import re
import shutil
import subprocess
import time

from harness import NimbrelRun, wait_until
from identity_platform import IdentityPlatform
import signin_support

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
    """Ids of the mapped windows that meet every condition, e.g.
    name="^Nimbrel$" (a regular expression) and pid=N."""
    found = None
    for key, value in search.items():
        ids = {int(line) for line in xdotool("search", "--onlyvisible", f"--{key}", str(value),
                                             check=False).split()}
        found = ids if found is None else found & ids
    return sorted(found or ())


def framed(window):
    """The window manager has put its frame around the window."""
    return "_NET_FRAME_EXTENTS(CARDINAL)" in subprocess.run(
        ["xprop", "-id", str(window), "_NET_FRAME_EXTENTS"], capture_output=True, text=True).stdout


def wait_for_window(timeout=30.0, **search):
    """The first window that matches, once it is on screen in its frame."""
    return wait_until(lambda: [w for w in visible_windows(**search) if framed(w)], timeout=timeout,
                      message=f"a framed window matching {search}")[0]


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
    os.makedirs(os.path.join(HOME, ".config"))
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


# ---- the sign-in

_identity_platform = None


def identity_platform():
    """The stand-in sign-in page at the real login address (needs the
    sandbox's --net namespaces); it stays on the page until closed."""
    global _identity_platform
    if _identity_platform is None:
        _identity_platform = IdentityPlatform().start()
        atexit.register(_identity_platform.stop)
    _identity_platform.reset()
    _identity_platform.delay_ms = None
    return _identity_platform


def startup_window(path):
    # The client starts and has printed nothing yet.
    run = start({"runs": [{"when": ["--display-quota"], "steps": [{"wait": True}]}]})
    try:
        window = wait_for_window(name="^Nimbrel$", pid=run.process.pid)
        capture(path, [window])
    finally:
        run.stop()


def sign_in_window(path):
    identity_platform()
    platform = identity_platform()
    run = start({"runs": [{"when": ["--display-quota"], "steps": [
        {"print": signin_support.sign_in_prompt(signin_support.CLIENT_AUTHORIZE_URL)}, {"wait": True}]}]})
    try:
        window = wait_for_window(name="^OneDrive Login$")
        platform.wait_for_request("/common/static/painted")
        capture(path, [window])
    finally:
        run.stop()


def login_error(path):
    # Offline, both client versions end before they print any address.
    run = start({"runs": [{"when": ["--display-quota"], "steps": [
        {"print": "Cannot connect to Microsoft OneDrive Service - Network Connection Issue\n"}, {"exit": 1}]}]})
    try:
        dialog = wait_for_window(pid=run.process.pid)
        capture(path, [dialog])
    finally:
        run.stop()


SHOTS = {
    "startup-window": startup_window,
    "sign-in-window": sign_in_window,
    "first-run-window": first_run_window,
    "login-error": login_error,
}
