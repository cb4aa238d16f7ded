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
import tempfile
import time

from harness import BINARY, STANDIN, NimbrelRun, wait_until
from identity_platform import IdentityPlatform
import signin_support

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The accessibility bus stays on: some pictures open menus through it.
DISPLAY_ENV = {"GTK_THEME": "Adwaita", "NO_AT_BRIDGE": None}

# The home directory the pictures show (in the sync folder's path, say),
# rather than the sandbox's scratch path. /home is a private tmpfs in the
# sandbox's mount namespace, so this touches no real home directory.
HOME = "/home/alex"

_window_manager = None


def desktop():
    """A desktop on the sandbox's display: a background, and a window
    manager, so windows have the frames and title bars they have on a
    desktop. Set up once; it ends with the sandbox."""
    global _window_manager
    if _window_manager is not None:
        return
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "nimbrel-home", "/home"], check=True)
    # Without compositing the window manager leaves the background alone.
    _window_manager = subprocess.Popen(["metacity", "--replace", "--no-composite"], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, env=dict(os.environ, GSETTINGS_BACKEND="memory"))
    wait_until(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in subprocess.run(
        ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True).stdout,
        timeout=30, message="the window manager")
    set_background(0x4a6f99)


# ---- the X display

def set_background(rgb):
    """A plain colour behind all windows, kept by the server itself, so it
    is still there after windows have come and gone over it."""
    import ctypes
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XSetWindowBackground.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong]
    x11.XClearWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise RuntimeError("cannot open the display")
    root = x11.XDefaultRootWindow(display)
    x11.XSetWindowBackground(display, root, rgb)  # a 24-bit TrueColor screen: the pixel is the colour
    x11.XClearWindow(display, root)
    x11.XCloseDisplay(display)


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
    # GTK keeps a mapped helper window off the screen; it shows nothing.
    return sorted(w for w in (found or ()) if on_screen(w))


def on_screen(window):
    try:
        x, y, width, height = geometry(window)
    except subprocess.CalledProcessError:  # gone since the search
        return False
    screen_width, screen_height = screen_size()
    return x + width > 0 and y + height > 0 and x < screen_width and y < screen_height


def framed(window):
    """The window manager has put its frame around the window."""
    return "_NET_FRAME_EXTENTS(CARDINAL)" in subprocess.run(
        ["xprop", "-id", str(window), "_NET_FRAME_EXTENTS"], capture_output=True, text=True).stdout


def wait_for_window(timeout=30.0, framed_only=True, **search):
    """The first window that matches, once it is on screen (in its frame,
    unless it is one the window manager does not frame: docks, menus)."""
    return wait_until(lambda: [w for w in visible_windows(**search) if not framed_only or framed(w)],
                      timeout=timeout, message=f"a window matching {search}")[0]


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
    windows have stopped moving and the picture has stopped changing
    (first layouts, fades and the first draws are over)."""
    previous = None
    deadline = time.monotonic() + 15
    while True:
        time.sleep(0.4)
        crop = crop_box(windows, margin)
        subprocess.run(["import", "-window", "root", "-crop", crop, "+repage", path], check=True, timeout=60)
        with open(path, "rb") as f:
            current = (crop, f.read())
        if current == previous or time.monotonic() > deadline:
            return path
        previous = current


def crop_box(windows, margin):
    boxes = [geometry(window) for window in windows]
    left = max(0, min(x for x, _, _, _ in boxes) - margin)
    top = max(0, min(y for _, y, _, _ in boxes) - margin)
    screen_width, screen_height = screen_size()
    right = min(screen_width, max(x + w for x, _, w, _ in boxes) + margin)
    bottom = min(screen_height, max(y + h for _, y, _, h in boxes) + margin)
    return f"{right - left}x{bottom - top}+{left}+{top}"


# ---- runs of the program

def start(scenario=None, args=(), setup=None, language=None):
    desktop()
    shutil.rmtree(HOME, ignore_errors=True)
    os.makedirs(os.path.join(HOME, ".config"))
    env = dict(DISPLAY_ENV, LANGUAGE=language) if language else DISPLAY_ENV
    run = NimbrelRun(args=args, scenario=scenario, env=env, home=HOME)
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
    # The client refused the address pasted into it. (Offline is no failure:
    # the program waits for the network and says so in its own window.)
    run = start({"runs": [{"when": ["--display-quota"], "steps": [
        {"print": "An empty or invalid response uri was entered\n"}, {"exit": 1}]}]})
    try:
        dialog = wait_for_window(pid=run.process.pid, name="^$")  # message dialogs have no title
        capture(path, [dialog])
    finally:
        run.stop()


# ---- the main window and the tray

SYNC_DIR = os.path.join(HOME, "OneDrive")
# A sync folder with an entry in every state a row can show.
ENTRIES = ("Documents/report.odt", "Photos/2026/beach.jpg", "Projects/plan.md", "Music/",
           "Archive/old.zip", "Notes.txt", "Budget.ods")
SYNC_STATUS_REPORT = "\n".join([
    "Documents: synced",
    "Music: sync pending",
    "Notes.txt: synced",
    "Shared: remote",
]) + "\n"


def signed_in_with_folder(run):
    run.sign_in()
    run.make_sync_dir(ENTRIES)
    run.write_settings({"sync_dir": SYNC_DIR, "sync_enabled": "true", "autostart": "true",
                        "notifications_enabled": "true", "is_logged_in": "true"})
    run.write_file(".config/onedrive/config", 'skip_dir = "Archive"\n')
    os.makedirs(run.path(".config/autostart"), exist_ok=True)


def monitor_scenario(monitor_steps):
    """The client's reports, and a monitor run doing `monitor_steps`."""
    return {"runs": [
        {"when": ["--version"], "steps": [{"print": "onedrive v2.5.11\n"}]},
        {"when": ["--display-sync-status"], "steps": [{"print": SYNC_STATUS_REPORT}]},
        {"when": ["--display-config"], "steps": [
            {"print": "Config option 'skip_dir'                     = Archive\n"
                      "Config option 'skip_dir_strict_match'        = false\n"}]},
        {"when": ["--monitor"], "steps": monitor_steps},
    ], "default": {"steps": [{"exit": 0}]}}


# Mid-way through a pass: one upload and one download still running.
BUSY_MONITOR = [
    {"on_sigterm": {"print": "Received termination signal\n", "exit": 0}},
    {"lines": ["OneDrive synchronisation interval (seconds): 300",
               "Initialising filesystem inotify monitoring ...",
               "Performing initial synchronisation to ensure consistent local state ...",
               "Starting a sync with Microsoft OneDrive",
               "Fetching items from the OneDrive API for Drive ID: b!stand-in-drive ....",
               "Processing 7 applicable JSON items received from Microsoft OneDrive",
               "Number of items to download from Microsoft OneDrive: 1",
               "Downloading file: Photos/2026/beach.jpg ... 40% | ETA 00:00:12",
               "Uploading new file: Projects/plan.md ..."], "delay": 0.05},
    {"wait": True},
]


def tray_host():
    """An XEmbed tray at the top right of the screen (trayer), started once."""
    global _tray_host
    if _tray_host is None:
        _tray_host = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                       "--height", "28", "--transparent", "false", "--tint", "0x303030",
                                       "--SetDockType", "true", "--SetPartialStrut", "true"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_window(name="^panel$", framed_only=False)
    return _tray_host


_tray_host = None


def installed_tray_picture():
    """The picture the tray looks for, where the package installs it: the
    system's icon directory with Nimbrel's icon added, seen only in the
    sandbox's mount namespace."""
    directory = "/usr/share/icons/hicolor/scalable/apps"
    target = os.path.join(directory, "onedrive.png")
    if os.path.exists(target):
        return
    scratch = os.path.join(os.environ["NIMBREL_SANDBOX_SCRATCH"], "icon-apps")
    shutil.copytree(directory, scratch, symlinks=True, dirs_exist_ok=True)
    subprocess.run(["rsvg-convert", "--width=128", "--height=128", "--output", os.path.join(scratch, "onedrive.png"),
                    os.path.join(ROOT, "data", "org.nimbrel.svg")], check=True)
    subprocess.run(["mount", "--bind", scratch, directory], check=True)


_reports_redirected = False


def stand_in_for_reports():
    """The main window runs the client's reports from the system's
    directories only, never from the working directory; in the sandbox's
    mount namespace the stand-in takes the place of /usr/bin/onedrive."""
    global _reports_redirected
    if _reports_redirected:
        return
    copy = os.path.join(os.environ["NIMBREL_SANDBOX_SCRATCH"], "onedrive")
    shutil.copy(STANDIN, copy)
    os.chmod(copy, 0o755)
    subprocess.run(["mount", "--bind", copy, "/usr/bin/onedrive"], check=True)
    _reports_redirected = True


def tray_icon(run):
    """The program's icon in the tray, once it answers clicks."""
    run.stdout.wait_for("Tray icon setup complete!", timeout=30)
    panel = wait_for_window(name="^panel$", framed_only=False)
    icons = [w for w in visible_windows(pid=run.process.pid) if w != panel and inside(w, panel)]
    if not icons:
        raise RuntimeError("the tray icon is not in the tray")
    return panel, icons[0]


def inside(window, outer):
    x, y, w, h = geometry(window)
    ox, oy, ow, oh = geometry(outer)
    return ox <= x and oy <= y and x + w <= ox + ow and y + h <= oy + oh


def click(window, button=1):
    x, y, w, h = geometry(window)
    xdotool("mousemove", str(x + w // 2), str(y + h // 2), "click", str(button))


def start_main_window(monitor_steps=BUSY_MONITOR, language=None):
    """The program signed in, syncing, with its window shown from the tray
    as a user opens it."""
    tray_host()
    installed_tray_picture()
    stand_in_for_reports()
    run = start(monitor_scenario(monitor_steps), setup=signed_in_with_folder, language=language)
    _, icon = tray_icon(run)
    click(icon)
    window = wait_for_window(name="^Nimbrel$", pid=run.process.pid)
    return run, window


def main_window(path, language=None):
    run, window = start_main_window(language=language)
    try:
        wait_for_syncing()
        xdotool("mousemove", "0", "799")  # no row under the pointer
        capture(path, [window])
    finally:
        run.stop()


def settings_menu(path):
    run, window = start_main_window()
    try:
        wait_for_syncing()
        menu_bar = accessible(lambda node: node.getRoleName() == "menu bar")
        settings_item = menu_bar.getChildAtIndex(menu_bar.childCount - 1)  # the icon after "File"
        click_accessible(settings_item)
        panel = wait_for_window(name="^panel$", framed_only=False)
        menu = wait_until(lambda: [w for w in visible_windows(pid=run.process.pid)
                                   if w != window and not inside(w, panel)], message="the settings menu")
        capture(path, [window, *menu])
    finally:
        run.stop()


def tray_menu(path):
    tray_host()
    installed_tray_picture()
    run = start(monitor_scenario(BUSY_MONITOR), setup=signed_in_with_folder)
    try:
        panel, icon = tray_icon(run)
        click(icon, button=3)
        menu = wait_until(lambda: [w for w in visible_windows(pid=run.process.pid) if not inside(w, panel)],
                          message="the tray menu")
        capture(path, [icon, *menu], margin=40)
    finally:
        run.stop()


def sync_error(path):
    # A client that ends with an error of its own. (Offline it keeps running,
    # or the program waits for the network: no error dialog.)
    failing = [{"lines": ["ERROR: onedrive application is already running - check system process list for active "
                          "application instances"]},
               {"exit": 1}]
    run = start(monitor_scenario(failing), setup=signed_in_with_folder)
    try:
        dialog = wait_for_window(pid=run.process.pid, name="^Sync stopped$")
        capture(path, [dialog])
    finally:
        run.stop()


def choose_from_file_menu(window, letter):
    """Opens the File menu with Alt+F and picks the item with its letter, as
    a person at the keyboard would: the window has no bare-letter shortcuts."""
    xdotool("windowactivate", "--sync", str(window), "key", "alt+f")
    time.sleep(0.5)  # the menu is open before its letter arrives
    xdotool("key", letter)


def remove_account_question(run, window):
    choose_from_file_menu(window, "r")
    return wait_until(lambda: [w for w in visible_windows(pid=run.process.pid) if w != window and framed(w)],
                      message="the account-removal question")[0]


def remove_account(path):
    run, window = start_main_window()
    try:
        dialog = remove_account_question(run, window)
        capture(path, [window, dialog])
    finally:
        run.stop()


def remove_account_files(path):
    run, window = start_main_window()
    try:
        first = remove_account_question(run, window)
        click_accessible(accessible(lambda node: node.getRoleName() == "push button" and
                                    node.name.replace("_", "") == "Yes"))
        second = wait_until(lambda: [w for w in visible_windows(pid=run.process.pid)
                                     if w not in (window, first) and framed(w)],
                            message="the question about the local files")[0]
        capture(path, [window, second])
    finally:
        run.stop()


def about_dialog(path):
    run, window = start_main_window()
    try:
        choose_from_file_menu(window, "a")
        dialog = wait_until(lambda: [w for w in visible_windows(pid=run.process.pid) if w != window and framed(w)],
                            message="the About dialog")[0]
        capture(path, [dialog])
    finally:
        run.stop()


# ---- the StatusNotifierItem tray (KDE Plasma, GNOME's AppIndicator
# extension, Wayland panels), as gtk-sni-tray-standalone draws it

SNI_COMPLETE = ["OneDrive synchronisation interval (seconds): 300",
                "Initialising filesystem inotify monitoring ...",
                "Starting a sync with Microsoft OneDrive",
                "Uploading new file: Projects/plan.md ... done.",
                "Sync with Microsoft OneDrive is complete"]
SNI_STATES = {
    # picture: (monitor steps, sync switched on, first menu line)
    "up-to-date": ([{"lines": SNI_COMPLETE}, {"wait": True}], True, "Up to date"),
    "syncing": (BUSY_MONITOR, True, "Syncing "),
    "paused": ([{"wait": True}], False, "Paused"),
    "error": ([{"lines": SNI_COMPLETE[:3]}, {"exit": 1}], True, "Sync stopped: "),
    "signed-out": ([{"lines": SNI_COMPLETE[:3] + [
        "ERROR: You will need to issue a --reauth and re-authorise this client to obtain a fresh auth token."]},
        {"exit": 1}], True, "Not signed in"),
}


def in_sni_tray(state, shoot):
    """The program in `state` (a key of SNI_STATES) in a StatusNotifierItem
    tray of its own; `shoot(run, host, icon_xy)` takes the picture. The tray
    goes afterwards, so later pictures get the XEmbed tray again."""
    from tray_support import SniHost, SniItem
    steps, sync_on, summary = SNI_STATES[state]
    desktop()
    host = SniHost()
    run = None
    try:
        def setup(r):
            signed_in_with_folder(r)
            if not sync_on:
                r.write_settings({"sync_dir": SYNC_DIR, "sync_enabled": "false", "notifications_enabled": "true",
                                  "is_logged_in": "true"})
        run = start(monitor_scenario(steps), setup=setup)
        item = SniItem(run)
        wait_until(lambda: item.menu_labels()[0].startswith(summary), timeout=30,
                   message=f"the item showing {summary!r}")
        bar = wait_until(lambda: [w for w in visible_windows(pid=host.process.pid)
                                  if geometry(w)[1] == 0 and geometry(w)[3] <= SniHost.BAR_HEIGHT + 4],
                         message="the tray bar")[0]
        shoot(run, host, bar)
    finally:
        if run:
            run.stop()
        host.stop()


def sni_icon_centre(bar):
    """The middle of the icon in the bar: the only thing the bar draws."""
    from tray_support import locate_colour
    x, y, w, h = geometry(bar)
    for rgb in ((0x35, 0x84, 0xe4), (0x9a, 0x99, 0x96)):  # the cloud, or the signed-out grey one
        found = locate_colour(rgb, (x, y, min(w, 400), h))
        if found:
            return found
    raise RuntimeError("no icon drawn in the tray bar")


def sni_state(state):
    """The icon in the bar with its tooltip, which tells the state in words."""
    def shoot(path):
        def take(run, host, bar):
            x, y = wait_until(lambda: _try(sni_icon_centre, bar), message="the icon drawn")
            # A window the state brought up (the sign-in) is not the picture's.
            for window in visible_windows(pid=run.process.pid):
                xdotool("windowmove", str(window), "600", "300", check=False)
            xdotool("mousemove", str(x), str(y))
            tip = wait_until(lambda: [w for w in visible_windows(pid=host.process.pid) if w != bar],
                             message="the tooltip")
            capture_left_of_bar(path, bar, tip)
        in_sni_tray(state, take)
    return shoot


def sni_menu(path):
    def take(run, host, bar):
        x, y = wait_until(lambda: _try(sni_icon_centre, bar), message="the icon drawn")
        xdotool("mousemove", str(x), str(y), "click", "3")
        menu = wait_until(lambda: [w for w in visible_windows(pid=host.process.pid) if w != bar],
                          message="the tray's menu")
        capture_left_of_bar(path, bar, menu)
    in_sni_tray("up-to-date", take)


def capture_left_of_bar(path, bar, popups):
    """The bar's start and what pops up under it (tooltip, menu), with a
    strip of the desktop to their right, rather than the whole bar."""
    capture(path, [bar, *popups])
    right = max(geometry(w)[0] + geometry(w)[2] for w in popups) + 40
    subprocess.run(["convert", path, "-crop", f"{right}x+0+0", "+repage", path], check=True)


def _try(function, *args):
    try:
        return function(*args)
    except RuntimeError:
        return None


# ---- the accessibility tree, to find what to click

def accessible(predicate, timeout=30.0):
    """The first node of the program's accessibility tree that satisfies
    `predicate` and is on screen."""
    import pyatspi

    def search():
        app = signin_support.application()
        if app is None:
            return None
        return pyatspi.findDescendant(app, lambda node: _showing(node) and predicate(node))
    return wait_until(search, timeout=timeout, message="an accessible node")


def wait_for_syncing():
    """The window's header tells of the pass under way: the client's upload
    line has been read."""
    accessible(lambda node: node.getRoleName() == "label" and node.name.startswith("Syncing"))


def _showing(node):
    import pyatspi
    try:
        return node.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:  # the node went away while we looked
        return False


def click_accessible(node):
    """A pointer click in the middle of the node, as a user's."""
    import pyatspi
    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    xdotool("mousemove", str(extents.x + extents.width // 2), str(extents.y + extents.height // 2),
            "click", "1")


# A pass that changed a few things, with one upload refused, then the
# monitor waiting for the next change.
ACTIVITY_MONITOR = [
    {"on_sigterm": {"print": "Received termination signal\n", "exit": 0}},
    {"lines": ["OneDrive synchronisation interval (seconds): 300",
               "Initialising filesystem inotify monitoring ...",
               "Performing initial synchronisation to ensure consistent local state ...",
               "Starting a sync with Microsoft OneDrive",
               "Fetching items from the OneDrive API for Drive ID: b!stand-in-drive ....",
               "Processing 9 applicable JSON items received from Microsoft OneDrive",
               "Number of items to download from Microsoft OneDrive: 3",
               "Downloading file: Photos/2026/beach.jpg ... done",
               "Downloading file: Photos/2026/harbour.jpg ... done",
               "Downloading file: Documents/Invoices/march.pdf ... done",
               "Deleting local file: Documents/old-notes.txt",
               "Uploading new file: Projects/plan.md ... done",
               "Uploading modified file: Projects/budget.ods ... done",
               "Uploading new file: Projects/locked.xlsx ... failed!",
               "ERROR: Unable to upload this file: Projects/locked.xlsx",
               "Deleting item from Microsoft OneDrive: Archive/2019/draft.docx",
               "Sync with Microsoft OneDrive is complete",
               "Syncing changes from Microsoft OneDrive ...",
               "No changes or items that can be applied were discovered while processing the data received "
               "from Microsoft OneDrive",
               "Sync with Microsoft OneDrive is complete"], "delay": 0.05},
    {"wait": True},
]


def activity_page(path):
    """The main window's Activity page after a pass, opened with its switcher."""
    run, window = start_main_window(ACTIVITY_MONITOR)
    try:
        accessible(lambda node: node.getRoleName() == "label" and node.name.startswith("Up to date"))
        click_accessible(accessible(lambda node: node.name == "Activity" and
                                    node.getRoleName() in ("radio button", "toggle button")))
        accessible(lambda node: node.getRoleName() == "label" and node.name.startswith("Up to date"))
        time.sleep(1)  # the page's last frame is drawn
        xdotool("mousemove", "0", "799")  # no row under the pointer
        capture(path, [window])
    finally:
        run.stop()


def swaybar_menu(path):
    """The tray menu as Nimbrel shows it for swaybar's right click, on sway."""
    import wayland_support
    from tray_support import CLOUD_BLUE
    why = wayland_support.missing("swaybar")
    if why:
        raise RuntimeError(f"no sway session: {why}")
    sway = wayland_support.SwaySession("swaybar")
    run = None
    try:
        run = NimbrelRun(scenario=monitor_scenario([{"lines": SNI_COMPLETE}, {"wait": True}]),
                         env=dict(DISPLAY_ENV, **sway.program_env()))
        signed_in_with_folder(run)
        run.write_settings({"sync_dir": run.make_sync_dir(ENTRIES), "sync_enabled": "true",
                            "is_logged_in": "true"})
        run.start()
        sway.right_click_menu(CLOUD_BLUE, ["Up", "Show/Hide", "Pause", "Open", "About", "Exit"])
        sway.screenshot(path, crop="520x260+760+0")
    finally:
        if run:
            run.stop()
        sway.stop()


# ---- the real desktops' trays: taken by the desktop tests themselves

_desktop_pictures = {}


def desktop_picture(test, name, crop=None):
    """A picture one of the desktop tests (test_desktop_*.py) keeps on its
    way: the test runs once in this sandbox, its pictures go to a folder of
    their own, and `name` among them is the picture (cropped to `crop`).
    These come last: the desktops replace the window manager of the others."""
    def take(path):
        folder = _desktop_pictures.get(test)
        if folder is None:
            folder = _desktop_pictures[test] = tempfile.mkdtemp(prefix="desktop-pictures-")
            subprocess.run(["/usr/bin/python3", "-m", "unittest", test], cwd=os.path.dirname(os.path.abspath(__file__)),
                           env=dict(os.environ, NIMBREL_SCREENSHOTS=folder), check=True)
        geometry = ["-crop", crop, "+repage"] if crop else []
        subprocess.run(["convert", os.path.join(folder, name + ".png"), *geometry, path], check=True)
    return take


FILE_LIST_THROUGH_ACCESSIBILITY = \
    "test_file_list_accessible.FileListAccessibleTest.test_the_whole_list_through_the_accessibility_tree"
GNOME_STATES = "test_desktop_gnome.GnomeShellTest.test_each_state_drawn_click_opens_menu_double_click_shows_window"


def preferences_window(path, language=None, title="Preferences"):
    """The Preferences window, opened through its intent as the tray's menu
    opens it, with the installed client's options."""
    run = start(monitor_scenario(BUSY_MONITOR), setup=signed_in_with_folder, language=language)
    try:
        wait_for_syncing()
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.nimbrel", "--object-path", "/org/nimbrel",
                        "--method", "org.gtk.Actions.Activate", "preferences", "[]", "{}"],
                       check=True, stdout=subprocess.DEVNULL, timeout=30)
        window = wait_for_window(name=f"^{title}$", pid=run.process.pid)
        capture(path, [window])
    finally:
        run.stop()


SHOTS = {
    "startup-window": startup_window,
    "sign-in-window": sign_in_window,
    "first-run-window": first_run_window,
    "login-error": login_error,
    "main-window": main_window,
    "main-window-de": lambda path: main_window(path, language="de"),
    "settings-menu": settings_menu,
    "tray-menu": tray_menu,
    "sni-up-to-date": sni_state("up-to-date"),
    "sni-syncing": sni_state("syncing"),
    "sni-paused": sni_state("paused"),
    "sni-error": sni_state("error"),
    "sni-signed-out": sni_state("signed-out"),
    "sni-menu": sni_menu,
    "swaybar-menu": swaybar_menu,
    "sync-error": sync_error,
    "remove-account": remove_account,
    "remove-account-files": remove_account_files,
    "about-dialog": about_dialog,
    "preferences": preferences_window,
    "preferences-de": lambda path: preferences_window(path, language="de", title="Einstellungen"),
    "activity-page": activity_page,
    # Taken by its own end-to-end test, on its way through the window.
    "big-delete": desktop_picture(
        "test_big_delete.BigDeleteTest.test_allowing_takes_two_answers_and_runs_one_forced_sync", "big-delete"),
    "accounts-switcher": desktop_picture(
        "test_accounts.AccountsTest.test_the_window_shows_one_account_with_a_switcher_and_removing_one_leaves_the_other",
        "accounts-switcher", crop="720x400+0+0"),
    "add-account-library": desktop_picture(
        "test_account_addition.LibraryTest.test_a_library_is_picked_from_what_2_5_lists", "add-account-library"),
    "accounts-tray-menu": desktop_picture(
        "test_accounts.AccountsTest.test_both_accounts_run_side_by_side_pause_apart_and_come_back_after_a_restart",
        "accounts-tray-menu", crop="260x340+0+0"),
    "conflicts": desktop_picture("test_conflicts.ConflictsTest.test_each_naming_settled_each_way_into_the_trash",
                                 "conflicts"),
    "quota-line": desktop_picture("test_quota.QuotaTest.test_newer_client_quota_line_and_each_rise_told_once",
                                  "quota-line"),
    "nautilus-emblems": desktop_picture(
        "test_nautilus.NautilusTest.test_emblems_of_a_pass_in_both_wordings_and_after_nimbrel_starts_and_ends",
        "nautilus-emblems"),
    "nautilus-menu": desktop_picture("test_nautilus.NautilusTest.test_the_context_menu_runs_the_intents",
                                     "nautilus-menu"),
    "nautilus-sidebar": desktop_picture("test_nautilus.NautilusTest.test_the_sidebar_shows_the_account",
                                        "nautilus-sidebar"),
    "nautilus-sidebar-accounts": desktop_picture(
        "test_nautilus.NautilusTest.test_a_further_accounts_folder_and_both_accounts_in_the_sidebar",
        "nautilus-sidebar-accounts"),
    "folder-depth": desktop_picture(FILE_LIST_THROUGH_ACCESSIBILITY, "folder-depth"),
    "context-menu": desktop_picture(FILE_LIST_THROUGH_ACCESSIBILITY, "context-menu"),
    "gnome-error": desktop_picture(GNOME_STATES, "gnome-error"),
    "gnome-menu": desktop_picture(GNOME_STATES, "gnome-menu", crop="240x270+332+0"),
    "xfce-up-to-date": desktop_picture(
        "test_desktop_xfce.XfceTest.test_each_state_drawn_click_shows_window_and_menu_works", "xfce-up-to-date"),
    "waybar-error": desktop_picture(
        "test_desktop_sway.WaybarTest.test_each_state_drawn_click_shows_window_and_menu_works", "waybar-error"),
}
