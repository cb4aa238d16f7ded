#!/usr/bin/python3
"""Nimbrel's wake-ups while nothing happens, black-box, against the bare
gtkmm window idle in the same run.

Nimbrel runs signed in over a sync folder of 1,000 entries, its icon in a
StatusNotifierItem tray (gtk-sni-tray-standalone and its watcher), so its
window stays hidden; the stand-in client's monitor prints a quiet start (a
pass with nothing to do) and then waits. The yardstick is the bare window
with 1,000 label rows, shown, following the same quiet client. Once the
program has settled (its icon drawn in the tray, the monitor's pass told,
5 s more), the context switches of every thread (voluntary and not, from
/proc/PID/task/*/status) are summed over 60 s, counting only the threads
there at both readings; the thread counts are reported too. Nimbrel runs
once with its one account and once with a second one beside it (its own
configuration directory, folder of 1,000 entries and quiet monitor): the
goal holds for both accounts together, and the proportional memory (Pss of
/proc/PID/smaps_rollup at the window's end) of the two-account run is told
against the one-account run's. Three runs each, taking turns;
min/median/max.
Run inside the sandbox on optimised builds (bench/idle_wakeups.sh):

    tests/support/sandbox -- /usr/bin/python3 bench/idle_wakeups.py BARE_WINDOW NIMBREL
"""
import glob
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))

import harness  # noqa: E402
from harness import SCRATCH, in_sandbox, wait_until  # noqa: E402
from tray_support import CLOUD_BLUE, SniHost, SniItem, locate_colour, visible_named  # noqa: E402
from window_start import end_process, signed_in_run, spread  # noqa: E402

ENTRIES = 1000
SETTLE_S = 5
WINDOW_S = float(os.environ.get("NIMBREL_BENCH_WINDOW_S", "60"))
RUNS = int(os.environ.get("NIMBREL_BENCH_RUNS", "3"))
GOAL = 60
# The second account may cost at most this much memory.
MEMORY_GOAL = 1.15
QUIET_MONITOR = {"runs": [{"when": ["--monitor"], "steps": [
    {"on_sigterm": {"print": "Received termination signal\n", "exit": 0}},
    {"lines": ["OneDrive synchronisation interval (seconds): 300",
               "Initialising filesystem inotify monitoring ...",
               "Performing initial synchronisation to ensure consistent local state ...",
               "Starting a sync with Microsoft OneDrive",
               "Fetching items from the OneDrive API for Drive ID: b!Xq3ZyH0a1k2LmNoPqRsTuVwXyZ012345 ....",
               "No changes or items that can be applied were discovered while processing the data received "
               "from Microsoft OneDrive",
               "Sync with Microsoft OneDrive is complete"]},
    {"wait": True}]}],
    "default": {"steps": [{"exit": 0}]}}


def switches(pid):
    """Context switches so far and name of each thread of the process, by
    thread id."""
    counts = {}
    for status in glob.glob(f"/proc/{pid}/task/*/status"):
        try:
            with open(status) as f:
                fields = {k: v.strip() for k, v in (line.split(":", 1) for line in f if ":" in line)}
        except OSError:  # the thread is gone
            continue
        counts[status.split("/")[4]] = (int(fields["voluntary_ctxt_switches"]) +
                                        int(fields["nonvoluntary_ctxt_switches"]), fields["Name"])
    return counts


def pss_kib(pid):
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Pss:"):
                return int(line.split()[1])
    return 0


def count_over_window(pid):
    before = switches(pid)
    time.sleep(WINDOW_S)
    after = switches(pid)
    both = before.keys() & after.keys()
    return {"switches": sum(after[t][0] - before[t][0] for t in both), "pss": pss_kib(pid),
            "threads_before": len(before),
            "threads_after": len(after),
            "changed": sorted([f"-{before[t][1]}" for t in before.keys() - both] +
                              [f"+{after[t][1]}" for t in after.keys() - both])}


def prepared_run(env=None):
    return signed_in_run(QUIET_MONITOR, ENTRIES, env)


def measure_bare(binary):
    run = prepared_run()
    process = subprocess.Popen([binary, str(ENTRIES), os.path.join(run.cwd, "onedrive-cli"), "--monitor"],
                               env=run.env, cwd=run.cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        wait_until(lambda: visible_named("Bare window"), timeout=30, message="the bare window shown")
        wait_until(run.monitor_starts, message="the client's monitor start")
        time.sleep(SETTLE_S)
        return count_over_window(process.pid)
    finally:
        end_process(process)
        run.kill_clients()
        run.stop()


def add_second_account(run):
    """A work account beside the first, signed in, as Nimbrel's settings keep it."""
    from window_start import make_folder
    config = run.path(".config/onedrive-work")
    run.write_file(".config/onedrive-work/refresh_token", "work token", 0o600)
    folder = run.path("OneDrive - work")
    make_folder(folder, ENTRIES)
    settings = run.settings()
    settings.update({"accounts": "work", "account.work.config_dir": config, "account.work.sync_dir": folder,
                     "account.work.sync_enabled": "true"})
    run.write_settings(settings)


def measure_nimbrel(data_dirs, accounts=1):
    run = prepared_run(env={"XDG_DATA_DIRS": data_dirs})
    if accounts == 2:
        add_second_account(run)
    run.start()
    try:
        item = SniItem(run)
        width = int(subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True,
                                   check=True).stdout.split()[0])
        wait_until(lambda: locate_colour(CLOUD_BLUE, (0, 0, width, SniHost.BAR_HEIGHT)), timeout=30,
                   message="the cloud drawn in the tray")
        # Every account's monitor ran its pass: the tray's state line says so
        # (with several, the first account's section begins the menu).
        wait_until(lambda: len(run.monitor_starts()) >= accounts, timeout=30, message="every account's monitor")
        item.wait_for({"menu": "Up to date" if accounts == 1 else "OneDrive: Up to date"})
        time.sleep(SETTLE_S)
        if visible_named("Nimbrel"):
            sys.exit("the main window is shown: with a tray it should wait hidden")
        return count_over_window(run.process.pid)
    finally:
        run.stop()
        run.kill_clients()


def icon_data_dirs():
    """Nimbrel's icons where the tray and the program find them by theme
    name, as a package installs them."""
    share = os.path.join(SCRATCH, "idle-share")
    icons = os.path.join(share, "icons", "hicolor", "scalable", "apps")
    os.makedirs(icons, exist_ok=True)
    for svg in glob.glob(os.path.join(SOURCE, "data", "icons", "nimbrel-*.svg")):
        shutil.copy(svg, icons)
    return share + ":" + os.environ.get("XDG_DATA_DIRS", "/usr/local/share:/usr/share")


def main():
    if not in_sandbox():
        sys.exit("run this inside tests/support/sandbox")
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    bare, harness.BINARY = sys.argv[1:]
    os.environ["GDK_GL"] = "disable"
    data_dirs = icon_data_dirs()
    host = SniHost(env=dict(os.environ, XDG_DATA_DIRS=data_dirs))
    bare_runs, our_runs, two_runs = [], [], []
    try:
        for _ in range(RUNS):
            bare_runs.append(measure_bare(bare))
            our_runs.append(measure_nimbrel(data_dirs))
            two_runs.append(measure_nimbrel(data_dirs, accounts=2))
    finally:
        host.stop()
    print(f"Context switches of every thread over {WINDOW_S:.0f} s idle, {ENTRIES} entries; "
          f"min / median / max of {RUNS} runs")
    for label, runs in (("bare window", bare_runs), ("Nimbrel", our_runs), ("2 accounts", two_runs)):
        changed = sorted({name for r in runs for name in r["changed"]})
        print(f"  {label:12} {spread([r['switches'] for r in runs], 'switches', 0)}; "
              f"threads {spread([r['threads_before'] for r in runs], 'before', 0)}, "
              f"{spread([r['threads_after'] for r in runs], 'after', 0)}"
              + (f" (came and went: {', '.join(changed)})" if changed else ""))
    ours = statistics.median(r["switches"] for r in our_runs)
    floor = statistics.median(r["switches"] for r in bare_runs)
    ratio = f"{ours / floor:.2f}x the bare window" if floor else "the bare window had none"
    print(f"  ratio        {ratio}; goal at most {GOAL}: "
          f"{'met' if max(r['switches'] for r in our_runs) <= GOAL else 'NOT met'}", flush=True)
    two = statistics.median(r["switches"] for r in two_runs)
    print(f"  2 accounts   {two / floor:.2f}x the bare window" if floor else "  2 accounts", end="")
    print(f"; goal at most {GOAL} in all: {'met' if max(r['switches'] for r in two_runs) <= GOAL else 'NOT met'}")
    one_pss = statistics.median(r["pss"] for r in our_runs)
    two_pss = statistics.median(r["pss"] for r in two_runs)
    print(f"  memory (Pss) one account {spread([r['pss'] for r in our_runs], 'KiB', 0)}; "
          f"two {spread([r['pss'] for r in two_runs], 'KiB', 0)}; "
          f"{two_pss / one_pss:.3f}x, goal at most {MEMORY_GOAL}: "
          f"{'met' if two_pss <= MEMORY_GOAL * one_pss else 'NOT met'}", flush=True)


if __name__ == "__main__":
    main()
