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


# ---- the sign-in: the client's login conversation and the identity platform

AUTHORIZE_URL = ("https://login.microsoftonline.com/common/oauth2/v2.0/authorize?"
                 "client_id=d50ca740-c83f-4d1b-b616-12c519384f0c&scope=Files.ReadWrite%20Files.ReadWrite.All"
                 "%20Sites.ReadWrite.All%20offline_access&response_type=code&prompt=login"
                 "&redirect_uri=https://login.microsoftonline.com/common/oauth2/nativeclient")

# What a 2.5.7 or later client prints when it has no token, then it waits
# for the redirect on its standard input.
LOGIN_PROMPT = ("Please authorise this application by visiting the following URL:\n\n" + AUTHORIZE_URL +
                "\n\nAfter completing the authorisation in your browser, copy the full redirect URI "
                "(from the address bar) and paste it below.\n\nPaste redirect URI here: ")

SIGN_IN_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Sign in to your account</title>
<style>
 body { margin: 0; font-family: "DejaVu Sans", sans-serif; background: #eef1f5; }
 .card { width: 400px; margin: 70px auto; background: #fff; padding: 40px 44px;
         box-shadow: 0 2px 6px rgba(0,0,0,.2); }
 .brand { color: #5e5e5e; font-size: 15px; letter-spacing: .5px; }
 h1 { font-size: 24px; font-weight: 600; margin: 18px 0 20px; color: #1b1b1b; }
 input { width: 100%; box-sizing: border-box; border: none; border-bottom: 1px solid #666;
         font-size: 15px; padding: 8px 0; outline: none; }
 p { font-size: 13px; color: #444; }
 a { color: #0067b8; text-decoration: none; }
 .actions { text-align: right; margin-top: 28px; }
 button { background: #0067b8; color: #fff; border: none; font-size: 15px; padding: 8px 36px; }
</style></head>
<body><div class="card">
 <div class="brand">Identity platform</div>
 <h1>Sign in</h1>
 <input type="email" placeholder="Email, phone, or Skype">
 <p>No account? <a href="#">Create one!</a></p>
 <p><a href="#">Can&rsquo;t access your account?</a></p>
 <div class="actions"><button>Next</button></div>
</div></body></html>
"""


def serve_identity_platform(scratch):
    """The sign-in page at login.microsoftonline.com, from 127.0.0.1:443 with
    a certificate of a CA made here that the sandbox trusts: bind mounts over
    /etc/hosts and the CA bundle, in the sandbox's own mount namespace."""
    import http.server
    import ssl
    import threading

    ca_key, ca_cert = os.path.join(scratch, "ca.key"), os.path.join(scratch, "ca.pem")
    key, csr, cert = (os.path.join(scratch, name) for name in ("server.key", "server.csr", "server.pem"))
    host = "login.microsoftonline.com"
    openssl = ["openssl"]
    subprocess.run(openssl + ["req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                              "-subj", "/CN=Nimbrel screenshot CA", "-keyout", ca_key, "-out", ca_cert],
                   check=True, capture_output=True)
    subprocess.run(openssl + ["req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={host}",
                              "-keyout", key, "-out", csr], check=True, capture_output=True)
    extensions = os.path.join(scratch, "san.ext")
    with open(extensions, "w") as f:
        f.write(f"subjectAltName=DNS:{host}\n")
    subprocess.run(openssl + ["x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial",
                              "-days", "2", "-extfile", extensions, "-out", cert], check=True, capture_output=True)

    hosts = os.path.join(scratch, "hosts")
    with open(hosts, "w") as f:
        f.write(f"127.0.0.1 localhost {host}\n")
    bundle = os.path.join(scratch, "ca-certificates.crt")
    with open("/etc/ssl/certs/ca-certificates.crt") as system, open(ca_cert) as ours, open(bundle, "w") as f:
        f.write(system.read() + ours.read())
    subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)
    subprocess.run(["mount", "--bind", bundle, "/etc/ssl/certs/ca-certificates.crt"], check=True)

    class Page(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = SIGN_IN_PAGE.encode("utf-8")
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 443), Page)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


_identity_platform = None


def identity_platform():
    global _identity_platform
    if _identity_platform is None:
        scratch = os.path.join(os.environ["NIMBREL_SANDBOX_SCRATCH"], "identity-platform")
        os.makedirs(scratch, exist_ok=True)
        _identity_platform = serve_identity_platform(scratch)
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
    run = start({"runs": [{"when": ["--display-quota"], "steps": [{"print": LOGIN_PROMPT}, {"wait": True}]}]})
    try:
        window = wait_for_window(name="^OneDrive Login$")
        time.sleep(2)  # the page loads and lays out in the web process
        capture(path, [window])
    finally:
        run.stop()


SHOTS = {
    "startup-window": startup_window,
    "sign-in-window": sign_in_window,
    "first-run-window": first_run_window,
}
