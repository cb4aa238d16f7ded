"""The real Nautilus 43 on the sandbox's display, with Nimbrel's extension
and emblems installed as a user would have them (the emblems in the run's
HOME; the module in Nautilus's one extension folder, a copy of the system's
with Nimbrel's added, mounted over it in the sandbox's own mount namespace
while that Nautilus runs), and what it draws read off screenshots."""
import glob
import os
import shutil
import subprocess

from harness import wait_until
from tray_support import colour_at

BUILD_DIR = os.environ.get("NIMBREL_BUILD_DIR", "")
SOURCE_DIR = os.environ.get("NIMBREL_SOURCE_DIR", "")
TIMEOUT = 60.0
# The emblems' fill colours (data/icons/hicolor/scalable/emblems).
EMBLEM_COLOURS = {
    "synced": (0x2e, 0x9d, 0x3a),
    "syncing": (0x1c, 0x71, 0xd8),
    "pending": (0xc6, 0x6a, 0x00),
    "skipped": (0x6e, 0x6e, 0x6e),
    "error": (0xc0, 0x1c, 0x28),
}
# An item of Nautilus's grid: its icon and emblems above its name, within
# this much around the name's middle.
CELL_WIDTH, CELL_ABOVE, CELL_BELOW = 160, 150, -12
MODULE = os.path.join(BUILD_DIR, "data/file-manager/nautilus/libnimbrel-nautilus.so")
# Folders mounted over, to give back when Nautilus ends.
_mounted = []


def system_extension_dir():
    found = subprocess.run(["pkg-config", "--variable=extensiondir", "libnautilus-extension-4"],
                           capture_output=True, text=True)
    return found.stdout.strip() or "/usr/lib/x86_64-linux-gnu/nautilus/extensions-4"


def install_extension(home, module=MODULE):
    """The emblems where GTK looks in HOME, and the module where Nautilus
    loads it (see above)."""
    install_emblems(home)
    if not os.path.isfile(module):
        raise AssertionError(f"{module} is not built")
    system = system_extension_dir()
    # Copies, not links: a link into the system folder would point into the
    # mount itself.
    extensions = os.path.join(os.path.dirname(home), "nautilus-extensions")
    os.makedirs(extensions, exist_ok=True)
    for name in os.listdir(system):
        shutil.copy(os.path.join(system, name), extensions)
    shutil.copy(module, extensions)
    subprocess.run(["mount", "--bind", extensions, system], check=True)
    _mounted.append(system)


def install_emblems(home):
    emblems = os.path.join(home, ".local/share/icons/hicolor/scalable/emblems")
    os.makedirs(emblems, exist_ok=True)
    apps = os.path.join(home, ".local/share/icons/hicolor/scalable/apps")
    os.makedirs(apps, exist_ok=True)
    # The state icons too: the sidebar's account shows the sync's.
    files = {emblems: glob.glob(os.path.join(SOURCE_DIR, "data/icons/hicolor/scalable/emblems/*.svg")),
             apps: glob.glob(os.path.join(SOURCE_DIR, "data/icons/nimbrel-*.svg"))}
    for folder, paths in files.items():
        if not paths:
            raise AssertionError(f"nothing built to install into {folder}")
        for path in paths:
            shutil.copy(path, folder)


def remove_extension():
    while _mounted:
        subprocess.run(["umount", _mounted.pop()], check=True)


class Nautilus:
    def __init__(self, run, folder, env_extra=None):
        install_extension(run.home)
        env = dict(run.env)
        # GTK 4 draws without OpenGL under Xvfb.
        env.update({"GSK_RENDERER": "cairo", "NO_AT_BRIDGE": "1", "GTK_THEME": "Adwaita"})
        env.pop("ASAN_OPTIONS", None)
        env.update(env_extra or {})
        self.env = env
        self.log_path = os.path.join(run.root, "nautilus.log")
        self.log = open(self.log_path, "w", encoding="utf-8")
        self.process = subprocess.Popen(["nautilus", "--new-window", folder], env=env, cwd=run.cwd,
                                        stdout=self.log, stderr=subprocess.STDOUT)
        self.name = os.path.basename(folder)
        wait_until(self.window, TIMEOUT, interval=0.2, message="Nautilus's window")

    def window(self):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + self.name + "$"],
                               capture_output=True, text=True)
        return found.stdout.split()[0] if found.returncode == 0 and found.stdout.split() else None

    def output(self):
        self.log.flush()
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        remove_extension()
        self.log.close()


def cells(png, names):
    """The screen box (x, y, width, height) of each named item of the grid,
    found by its name read off the picture."""
    words = words_on(png)
    boxes = {}
    for name in names:
        if name not in words:
            raise AssertionError(f"{name} not read on {png}: {sorted(words)}")
        x, y = words[name]
        boxes[name] = (x - CELL_WIDTH // 2, y - CELL_ABOVE, CELL_WIDTH, CELL_ABOVE + CELL_BELOW)
    return boxes


def emblems_in(png, box):
    """The emblems whose colours the box of the picture shows."""
    return {name for name, rgb in EMBLEM_COLOURS.items() if colour_at(png, rgb, box, tolerance=14, least=12)}


def words_on(png):
    """What tesseract reads on the picture: {word: (x, y) of its middle}.
    Read twice the size, in grey, as scattered text: at the screen's size
    it misses names under large icons."""
    big = png + ".ocr.png"
    subprocess.run(["convert", png, "-resize", "200%", "-colorspace", "Gray", big], check=True)
    tsv = subprocess.run(["tesseract", big, "-", "--psm", "11", "tsv"], capture_output=True, text=True).stdout
    words = {}
    for line in tsv.splitlines()[1:]:
        fields = line.split("\t")
        if len(fields) == 12 and fields[11].strip():
            x, y, width, height = map(int, fields[6:10])
            words.setdefault(fields[11].strip(), ((x + width // 2) // 2, (y + height // 2) // 2))
    return words
