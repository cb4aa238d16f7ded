#!/usr/bin/python3
"""What Nimbrel's extension costs Nautilus: the real Nautilus 43 opens a
sync folder of 5,000 files, with the extension installed and without it
(Nimbrel running, the pass completed, in both cases). Two openings a run:
Nautilus started on the folder (its start, the extension's loading
included), then, in the same Nautilus, a new window on a second such folder
(the listing alone, as in a Nautilus already running). For each, the CPU
time Nautilus spends until it has settled (no CPU used for 1 s), and the
wall time from the start or the new window's request until Nautilus last
used CPU: the listing complete and drawn, emblems included, as the user
sees it. Three runs each, taking turns; min/median/max, and the ratios of
the medians (goal: at most 1.2). A third case, a Python extension
that answers every file and adds nothing, shows what loading Python and
being called per file costs by itself; a fourth, one that adds the same
emblem to every file (Nimbrel's emblems installed) and asks nobody, what
Nautilus spends drawing an emblem on each plus Python's calls; a fifth, a C
module doing the same (bench/nautilus_constant_emblem.c), what Nautilus
spends on the emblems alone: the floor of any extension that draws one on
each file.
Run inside the sandbox (bench/nautilus_listing.sh):

    tests/support/sandbox -- /usr/bin/python3 bench/nautilus_listing.py
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))

from file_manager_support import get_states, states_served  # noqa: E402
from harness import in_sandbox, screenshot, wait_until  # noqa: E402
from nautilus_support import EMBLEM_COLOURS, Nautilus  # noqa: E402
from tray_support import colour_at  # noqa: E402
from test_file_browser import CoveredClientRun  # noqa: E402

FILES = 5000
GOAL = 1.2
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def settled(pid, started, cpu_before=0.0):
    """Waits until Nautilus has used no CPU for 1 s; (CPU seconds since
    `cpu_before`, wall seconds from `started` until the last CPU used)."""
    last, still_since = cpu_seconds(pid), time.monotonic()
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        time.sleep(0.005)
        now = cpu_seconds(pid)
        if now != last:
            last, still_since = now, time.monotonic()
        elif time.monotonic() - still_since >= 1.0:
            return now - cpu_before, still_since - started
    raise AssertionError("Nautilus did not settle")


def check_emblems(run, case):
    """Each case draws what it is measured for: the synced emblem on the
    listing's files (Nimbrel's too, the pass completed), or none. The
    figures count only when it does. NIMBREL_KEEP_SHOTS keeps each case's
    last screenshot."""
    shot = screenshot(os.path.join(run.root, "listing.png"))
    drawn = colour_at(shot, EMBLEM_COLOURS["synced"], tolerance=14, least=12) is not None
    if drawn != (case in ("constant", "constant-c", True)):
        raise AssertionError(f"the case {case!r} drew {'an' if drawn else 'no'} emblem: see {shot}")
    if os.environ.get("NIMBREL_KEEP_SHOTS"):
        shutil.copy(shot, os.path.join(os.environ["NIMBREL_KEEP_SHOTS"], f"listing-{case}.png"))


def window_named(name):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + name + "$"],
                           capture_output=True, text=True)
    return found.returncode == 0 and bool(found.stdout.split())


EMPTY_EXTENSION = """
import gi
gi.require_version("Nautilus", "4.0")
from gi.repository import GObject, Nautilus


class Nothing(GObject.GObject, Nautilus.InfoProvider):
    def update_file_info(self, info):
        return Nautilus.OperationResult.COMPLETE
"""

CONSTANT_EXTENSION = """
import gi
gi.require_version("Nautilus", "4.0")
from gi.repository import GObject, Nautilus


class Synced(GObject.GObject, Nautilus.InfoProvider):
    def update_file_info(self, info):
        info.add_emblem("emblem-nimbrel-synced")
        return Nautilus.OperationResult.COMPLETE
"""


def install_empty(home, text=EMPTY_EXTENSION):
    folder = os.path.join(home, ".local/share/nautilus-python/extensions")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "nothing.py"), "w", encoding="utf-8") as f:
        f.write(text)


def install_constant(home):
    """Nimbrel's emblems installed, and a Python extension adding one to
    every file."""
    import nautilus_support
    nautilus_support.install_emblems(home)
    install_empty(home, CONSTANT_EXTENSION)


def one_run(with_extension):
    run = CoveredClientRun(args=["--daemon"])
    run.sign_in()
    run.folder = run.make_sync_dir([f"first/file-{n:05}.txt" for n in range(FILES)] +
                                   [f"second/file-{n:05}.txt" for n in range(FILES)])
    run.set_scenario({"runs": [
        {"when": ["--monitor"], "steps": [{"print": "Sync with Microsoft OneDrive is complete\n"}, {"wait": True}]},
        {"when": ["--version"], "steps": [{"print": "onedrive v2.5.4\n"}]},
        {"when": ["--display-sync-status"], "steps": [{"print": ""}]}]})
    run.write_settings({"sync_dir": run.folder, "sync_enabled": "true", "notifications_enabled": "false"})
    run.write_file(".config/onedrive/config", "")
    run.start()
    nautilus = None
    try:
        wait_until(states_served, 60, message="the states interface")
        probe = os.path.join(run.folder, "first", "file-00000.txt")
        wait_until(lambda: get_states([probe])[probe] == "synced", 60, message="the pass completed")
        started = time.monotonic()
        nautilus = Nautilus(run, os.path.join(run.folder, "first"))
        cold = settled(nautilus.process.pid, started)
        # The running Nautilus opens the window the second command asks for.
        before, started = cpu_seconds(nautilus.process.pid), time.monotonic()
        subprocess.run(["nautilus", "--new-window", os.path.join(run.folder, "second")], env=nautilus.env,
                       cwd=run.cwd, check=True, timeout=60)
        wait_until(lambda: window_named("second"), 60, interval=0.05, message="the second window")
        warm = settled(nautilus.process.pid, started, before)
        check_emblems(run, with_extension)
        return cold, warm
    finally:
        if nautilus:
            nautilus.stop()
        run.stop()


def main():
    if not in_sandbox():
        sys.exit("run inside tests/support/sandbox (bench/nautilus_listing.sh)")
    import nautilus_support
    install = nautilus_support.install_extension
    constant_module = os.path.join(os.environ["NIMBREL_BUILD_DIR"], "bench", "libnautilus_constant_emblem.so")
    installers = {False: lambda home: None, "empty": install_empty, "constant": install_constant,
                  "constant-c": lambda home: install(home, constant_module), True: install}
    measures = {key: [] for key in installers}
    for _ in range(3):
        for key, installer in installers.items():
            nautilus_support.install_extension = installer
            measures[key].append(one_run(key))
    labels = ((False, "without the extension (yardstick)"), ("empty", "with an empty Python extension"),
              ("constant", "with a Python extension adding one emblem to each file"),
              ("constant-c", "with a C module adding one emblem to each file"),
              (True, "with the extension"))
    for index, opening in enumerate(("Nautilus started on the folder", "a new window of the running Nautilus")):
        for part, measure in enumerate(("CPU until settled", "wall time until drawn")):
            print(f"{opening}, {measure}:")
            values = {key: [run[index][part] for run in measures[key]] for key in installers}
            for key, label in labels:
                print(f"  {label}: min {min(values[key]):.2f}  median {statistics.median(values[key]):.2f}  "
                      f"max {max(values[key]):.2f} s")
            for key, label in labels[1:]:
                ratio = statistics.median(values[key]) / statistics.median(values[False])
                print(f"  ratio of the medians, {label} / without: {ratio:.2f}"
                      + (f" (goal <= {GOAL})" if key is True else ""))

if __name__ == "__main__":
    main()
