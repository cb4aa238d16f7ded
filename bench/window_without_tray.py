#!/usr/bin/python3
"""How soon the window is on screen when no tray is there, on a bare X11
display and on sway without a bar, black-box from exec: to the line that
says there is no tray ("No system tray; showing the main window") and to
the window mapped (xdotool on X11, sway's tree on Wayland). For
comparison, how soon the icon is up where a tray is: trayer on X11 (the
icon's "setup complete" line), swaybar on sway (the item registered with
its watcher). Signed in, sync switched on with a stand-in client that
waits. Five runs of each, min/median/max:

    tests/support/sandbox -- /usr/bin/python3 bench/window_without_tray.py NIMBREL
"""
import os
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))

from harness import NimbrelRun, in_sandbox  # noqa: E402
from tray_support import READY, NO_TRAY, TrayHost, bus_call  # noqa: E402
import wayland_support  # noqa: E402
from window_start import end_process  # noqa: E402

RUNS = int(os.environ.get("NIMBREL_BENCH_RUNS", "5"))
LIMIT_S = 10.0
WAITING_MONITOR = {"runs": [{"when": ["--monitor"], "steps": [{"wait": True}]}],
                   "default": {"steps": [{"exit": 0}]}}
os.environ["GDK_GL"] = "disable"


def x11_window_mapped(pid):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Nimbrel$"], capture_output=True,
                           text=True).stdout.split()
    return bool(found)


def item_registered(pid):
    try:
        items = bus_call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                         "Get", "(ss)", ("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"))[0]
    except Exception:
        return False
    return any(f"-{pid}-" in item for item in items)


def measure(binary, env, line=None, predicate=None):
    """Seconds from exec to `line` on stdout, and to `predicate(pid)`."""
    run = NimbrelRun(scenario=WAITING_MONITOR, env=env)
    run.sign_in()
    run.write_settings({"sync_dir": run.make_sync_dir(["Docs/", "notes.txt"]), "sync_enabled": "true"})
    seen = {}
    t0 = time.monotonic()
    process = subprocess.Popen([binary], cwd=run.cwd, env=run.env, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def read():
        for raw in process.stdout:
            if line and "line" not in seen and line in raw.decode(errors="replace"):
                seen["line"] = time.monotonic() - t0
    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    try:
        while time.monotonic() - t0 < LIMIT_S and predicate and "shown" not in seen:
            if predicate(process.pid):
                seen["shown"] = time.monotonic() - t0
            time.sleep(0.005)
        while line and "line" not in seen and time.monotonic() - t0 < LIMIT_S:
            time.sleep(0.005)
    finally:
        end_process(process)
        reader.join(5)
        run.kill_clients()
    return seen


def spread(values):
    if not values:
        return "never"
    values = sorted(values)
    return f"{values[0]:.3f} / {statistics.median(values):.3f} / {values[-1]:.3f} s"


def report(label, runs, line=True, shown=True):
    """One row: the times to the line and to what is on screen, as measured."""
    parts = []
    if line:
        parts.append(f"line {spread([r['line'] for r in runs if 'line' in r])}")
    if shown:
        parts.append(f"on screen {spread([r['shown'] for r in runs if 'shown' in r])}")
    print(f"  {label:34} " + "; ".join(parts), flush=True)


def main():
    if not in_sandbox():
        sys.exit("run this inside tests/support/sandbox")
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    binary = sys.argv[1]
    print(f"min / median / max of {RUNS} runs, from exec")
    x11 = {"NO_AT_BRIDGE": "1"}
    report("X11, no tray: window", [measure(binary, x11, NO_TRAY, x11_window_mapped) for _ in range(RUNS)])
    host = TrayHost()
    try:
        report("X11, trayer: icon", [measure(binary, x11, READY) for _ in range(RUNS)], shown=False)
    finally:
        host.stop()
    why = wayland_support.missing("swaybar")
    if why:
        print(f"  Wayland: skipped ({why})")
        return
    for bar in (None, "swaybar"):
        sway = wayland_support.SwaySession(bar)
        try:
            env = sway.program_env()
            if bar:
                report("sway, swaybar: item registered",
                       [measure(binary, env, None, item_registered) for _ in range(RUNS)], line=False)
            else:
                def mapped(pid, sway=sway):
                    return bool(sway.windows(pid))
                report("sway, no bar: window", [measure(binary, env, NO_TRAY, mapped) for _ in range(RUNS)])
        finally:
            sway.stop()


if __name__ == "__main__":
    main()
