#!/usr/bin/python3
"""What Nimbrel's extension costs Nautilus: the real Nautilus 43 opens a
sync folder of 5,000 files, with the extension installed and without it
(Nimbrel running, the pass completed, in both cases), and the CPU time
Nautilus spends until it has settled (its window up, then no CPU used for
1 s) is compared. Three runs each, taking turns; min/median/max, and the
ratio of the medians (goal: at most 1.2). A third case, a Python extension
that answers every file and adds nothing, shows what loading Python and
being called per file costs by itself; a fourth, one that adds the same
emblem to every file (Nimbrel's emblems installed) and asks nobody, what
Nautilus spends drawing an emblem on each.
Run inside the sandbox (bench/nautilus_listing.sh):

    tests/support/sandbox -- /usr/bin/python3 bench/nautilus_listing.py
"""
import os
import shutil
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))

from file_manager_support import get_states, states_served  # noqa: E402
from harness import in_sandbox, wait_until  # noqa: E402
from nautilus_support import Nautilus  # noqa: E402
from test_file_browser import CoveredClientRun  # noqa: E402

FILES = 5000
GOAL = 1.2
TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def settled_cpu(pid):
    last, still_since = cpu_seconds(pid), time.monotonic()
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        time.sleep(0.1)
        now = cpu_seconds(pid)
        if now != last:
            last, still_since = now, time.monotonic()
        elif time.monotonic() - still_since >= 1.0:
            return now
    raise AssertionError("Nautilus did not settle")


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


def installer_of_constant(install):
    """Nimbrel's extension and emblems installed, the extension replaced."""
    def installer(home):
        install(home)
        for name in os.listdir(os.path.join(home, ".local/share/nautilus-python/extensions")):
            if name.endswith(".py"):
                os.remove(os.path.join(home, ".local/share/nautilus-python/extensions", name))
        install_empty(home, CONSTANT_EXTENSION)
    return installer


def one_run(with_extension):
    run = CoveredClientRun(args=["--daemon"])
    run.sign_in()
    run.folder = run.make_sync_dir([f"file-{n:05}.txt" for n in range(FILES)])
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
        probe = os.path.join(run.folder, "file-00000.txt")
        wait_until(lambda: get_states([probe])[probe] == "synced", 60, message="the pass completed")
        nautilus = Nautilus(run, run.folder)
        return settled_cpu(nautilus.process.pid)
    finally:
        if nautilus:
            nautilus.stop()
        run.stop()


def main():
    if not in_sandbox():
        sys.exit("run inside tests/support/sandbox (bench/nautilus_listing.sh)")
    import nautilus_support
    install = nautilus_support.install_extension
    installers = {False: lambda home: None, "empty": install_empty, "constant": installer_of_constant(install),
                  True: install}
    times = {key: [] for key in installers}
    for _ in range(3):
        for key, installer in installers.items():
            nautilus_support.install_extension = installer
            times[key].append(one_run(key))
    for key, label in ((False, "without the extension (yardstick)"), ("empty", "with an empty Python extension"),
                       ("constant", "with an extension adding one emblem to each file"),
                       (True, "with the extension")):
        values = times[key]
        print(f"Nautilus CPU until settled, {label}: min {min(values):.2f}  median "
              f"{statistics.median(values):.2f}  max {max(values):.2f} s")
    ratio = statistics.median(times[True]) / statistics.median(times[False])
    print(f"ratio of the medians, with / without: {ratio:.2f} (goal <= {GOAL})")
    print(f"ratio of the medians, with / empty Python extension: "
          f"{statistics.median(times[True]) / statistics.median(times['empty']):.2f}")
    print(f"ratio of the medians, one emblem each / without: "
          f"{statistics.median(times['constant']) / statistics.median(times[False]):.2f}")
    print(f"ratio of the medians, with / one emblem each: "
          f"{statistics.median(times[True]) / statistics.median(times['constant']):.2f}")


if __name__ == "__main__":
    main()
