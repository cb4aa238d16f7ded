"""What the sign-in tests need beyond harness.py: reading and pressing the
program's widgets through the accessibility tree, closing a window the way a
window manager does, and the OneDrive client's own sign-in wording."""
import ctypes
import subprocess
import time

# The client's authorize URL, as both client versions print it (no PKCE).
CLIENT_AUTHORIZE_URL = (
    "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?client_id=d50ca740-c83f-4d1b-b616-12c519384f0c"
    "&scope=Files.ReadWrite%20Files.ReadWrite.All%20Sites.ReadWrite.All%20offline_access&response_type=code"
    "&prompt=login&redirect_uri=https://login.microsoftonline.com/common/oauth2/nativeclient")
CLIENT_ID = "d50ca740-c83f-4d1b-b616-12c519384f0c"
REDIRECT_URI = "https://login.microsoftonline.com/common/oauth2/nativeclient"


def sign_in_prompt(url):
    """What the client (2.5.7 and later) prints before it reads the redirect."""
    return ("Please authorise this application by visiting the following URL:\n\n" + url + "\n\n"
            "After completing the authorisation in your browser, copy the full redirect URI (from the address bar)"
            " and paste it below.\n\nPaste redirect URI here: ")


# ---- the accessibility tree (python3-pyatspi; the program must run with
# NO_AT_BRIDGE removed from its environment)

def _pyatspi():
    import pyatspi  # noqa: imported late: only tests that run the bridge need it
    return pyatspi


def applications(name="nimbrel"):
    """Every application of that name: the sign-in page is a program of its
    own (nimbrel-signin) that goes by Nimbrel's name, as its window does."""
    desktop = _pyatspi().Registry.getDesktop(0)
    found = []
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == name:
            found.append(app)
    return found


def application(name="nimbrel"):
    found = applications(name)
    return found[0] if found else None


def _walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from _walk(child, depth + 1)


def _showing(node):
    try:
        return node.getState().contains(_pyatspi().STATE_SHOWING)
    except Exception:
        return False


def showing_windows(app_name="nimbrel"):
    """Top-level windows of the program (and of its sign-in program) that are
    on screen: (role, name, node)."""
    found = []
    for app in applications(app_name):
        for i in range(app.childCount):
            window = app.getChildAtIndex(i)
            if window is not None and _showing(window):
                found.append((window.getRoleName(), window.name, window))
    return found


def texts(node):
    """The names of every showing label below `node`."""
    return [n.name for n in _walk(node) if n.getRoleName() == "label" and _showing(n)]


def find(node, role, name):
    for n in _walk(node):
        try:
            if n.getRoleName() == role and n.name == name:
                return n
        except Exception:
            continue
    return None


def press(node):
    node.queryAction().doAction(0)


def wait_for_window(predicate, timeout=60.0, message="window"):
    """The first showing window whose (role, name, labels) satisfies `predicate`."""
    deadline = time.monotonic() + timeout
    last = []
    while time.monotonic() < deadline:
        try:
            windows = showing_windows()
            last = [(role, name, texts(node)) for role, name, node in windows]
            for (role, name, node), (_, _, labels) in zip(windows, last):
                if predicate(role, name, labels):
                    return node
        except Exception:  # the tree changes under our feet; look again
            pass
        time.sleep(0.1)
    raise AssertionError(f"{message} not on screen within {timeout}s; showing: {last}")


def wait_for_label(text, timeout=60.0):
    return wait_for_window(lambda role, name, labels: text in labels, timeout, f"label {text!r}")


def wait_for_titled(title, timeout=60.0):
    return wait_for_window(lambda role, name, labels: name == title, timeout, f"window {title!r}")


def wait_for_dialog(timeout=60.0):
    """The program's message dialog: its labels, and a function that presses OK."""
    node = wait_for_window(lambda role, name, labels: role in ("alert", "dialog") and labels, timeout, "dialog")
    ok = find(node, "push button", "OK") or find(node, "push button", "_OK")
    return texts(node), (lambda: press(ok))


# ---- closing a window as its title bar's close button does: there is no
# window manager on the test display, so the WM_DELETE_WINDOW message that a
# window manager sends is sent from here.

class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


def visible_named(title):
    """Visible X windows whose name is exactly `title` (xdotool's own name
    search ignores case, and the tray icon's window is named "nimbrel")."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"],
                           capture_output=True, text=True).stdout.split()
    return [int(w) for w in found if subprocess.run(["xdotool", "getwindowname", w], capture_output=True,
                                                    text=True).stdout.rstrip("\n") == title]


def close_window(title):
    windows = visible_named(title)
    if not windows:
        raise AssertionError(f"no visible X window named {title!r}")
    close_windows(windows)


def close_windows(windows):
    """Sends WM_DELETE_WINDOW, as a window manager's close button does (the
    test display has no window manager)."""
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise AssertionError("cannot open the display")
    try:
        protocols = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
        delete = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        for window in windows:
            event = _Event()
            event.xclient.type = 33  # ClientMessage
            event.xclient.window = window
            event.xclient.message_type = protocols
            event.xclient.format = 32
            event.xclient.data[0] = delete
            event.xclient.data[1] = 0  # CurrentTime
            x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)
