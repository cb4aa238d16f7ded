#!/usr/bin/python3
"""Nimbrel's CPU use while a client syncs at a real client's pace, black-box,
against the bare gtkmm window reading the same client's output in the same
run.

The stand-in client prints a 2.5.x monitor pass over the sync folder's 1,000
entries (a third of them folders) at 100 files a second: every fifth file
comes with progress lines, as large files do. Nimbrel runs signed in with no
tray on the display, so its main window shows itself; the yardstick is the
bare window with 1,000 label rows (bench/bare_window.cpp) that starts the
same stand-in and reads its output. Each waits until its window is up and
its list is full, and 2 s more; then the client starts its pass, and after
3 s of it the process's CPU time (utime + stime of /proc/PID/stat, every
thread, not the client) is read over 30 s, as a share of one core.
Three runs each, taking turns; min/median/max, and the ratio of the medians.
Run inside the sandbox on optimised builds (bench/cpu_at_pace.sh):

    tests/support/sandbox -- /usr/bin/python3 bench/cpu_at_pace.py BARE_WINDOW NIMBREL
"""
import os
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))

from harness import in_sandbox, wait_until  # noqa: E402
from window_start import end_process, signed_in_run, spread  # noqa: E402

ENTRIES = 1000
FILES_PER_S = 100
SETTLE_S = 2
WARM_S = 3
WINDOW_S = float(os.environ.get("NIMBREL_BENCH_WINDOW_S", "30"))
RUNS = int(os.environ.get("NIMBREL_BENCH_RUNS", "3"))
GOAL = 0.02
TICK_S = 1 / os.sysconf("SC_CLK_TCK")


def entry_names():
    """The entries make_folder() makes, in the order of their numbers."""
    names = [""] * ENTRIES
    for i in range(ENTRIES):
        number = i * 7919 % ENTRIES
        names[number] = f"entry {number}" + (" folder" if i % 3 == 0 else ".txt")
    return names


def one_pass(files):
    """A 2.5.x pass of `files` transfers over the folder's entries: files in
    the folders come down, the top-level files go up; every fifth transfer
    is a large one that shows its progress first. Answers the lines and how
    many of them there are for each file."""
    names = entry_names()
    lines = ["Starting a sync with Microsoft OneDrive",
             "Fetching items from the OneDrive API for Drive ID: b!Xq3ZyH0a1k2LmNoPqRsTuVwXyZ012345 ....",
             f"Processing {files} applicable JSON items received from Microsoft OneDrive",
             f"Number of items to download from Microsoft OneDrive: {files // 3}"]
    for i in range(files):
        name = names[i % ENTRIES]
        if name.endswith(" folder"):
            verb, path = "Downloading", f"{name}/IMG_{i}.jpg"
            done = f"Downloading file: {path} ... done"
        else:
            verb, path = "Uploading", name
            done = f"Uploading {'modified' if i % 2 else 'new'} file: {path} ... done"
        if i % 5 == 0:
            lines += [f"{verb}: {path} ... {p}%  |  ETA    00:00:0{9 - p // 25}" for p in (25, 50, 75)]
        lines.append(done)
    lines.append("Sync with Microsoft OneDrive is complete")
    return lines


def scenario():
    # Enough files for the settling, the warm-up and the window, and then
    # some: the pass must still run when the reading ends.
    files = int((WARM_S + WINDOW_S + 20) * FILES_PER_S)
    lines = one_pass(files)
    return {"runs": [{"when": ["--monitor"], "steps": [
        {"on_sigterm": {"print": "Received termination signal\n", "exit": 0}},
        {"lines": ["OneDrive synchronisation interval (seconds): 300",
                   "Initialising filesystem inotify monitoring ...",
                   "Performing initial synchronisation to ensure consistent local state ..."]},
        {"wait_for_file": "~/go"},
        {"lines": lines, "per_second": FILES_PER_S * len(lines) / files},
        {"wait": True}]}],
        "default": {"steps": [{"exit": 0}]}}


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * TICK_S


def written_bytes(pid):
    with open(f"/proc/{pid}/io") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("wchar:"))


def drain(process, wanted, seen):
    """Reads the program's output (so that it never blocks on a full pipe)
    and notes the wanted lines."""
    for raw in process.stdout:
        line = raw.decode(errors="replace")
        for key, text in wanted.items():
            if text in line:
                seen.add(key)


def measure(run, command, wanted):
    seen = set()
    process = subprocess.Popen(command, env=run.env, cwd=run.cwd, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    reader = threading.Thread(target=drain, args=(process, wanted, seen), daemon=True)
    reader.start()
    try:
        wait_until(lambda: seen >= set(wanted) or process.poll() is not None, timeout=60,
                   message=f"{sorted(wanted.values())} from {command[0]}")
        if process.poll() is not None:
            sys.exit(f"{command[0]} ended early with status {process.returncode}")
        monitor = wait_until(run.monitor_starts, message="the client's monitor start")[0]["pid"]
        time.sleep(SETTLE_S)
        run.write_file("go", "")
        time.sleep(WARM_S)
        cpu0, out0, t0 = cpu_seconds(process.pid), written_bytes(monitor), time.monotonic()
        time.sleep(WINDOW_S)
        cpu1, out1, t1 = cpu_seconds(process.pid), written_bytes(monitor), time.monotonic()
    finally:
        end_process(process)
        run.kill_clients()
        reader.join(5)
    return {"share": (cpu1 - cpu0) / (t1 - t0), "out_kib_s": (out1 - out0) / 1024 / (t1 - t0)}


def prepared_run():
    return signed_in_run(scenario(), ENTRIES)


def measure_bare(binary):
    run = prepared_run()
    try:
        run.env["NO_AT_BRIDGE"] = "1"
        return measure(run, [binary, str(ENTRIES), os.path.join(run.cwd, "onedrive-cli"), "--monitor"],
                       {"built": "Bare window built"})
    finally:
        run.stop()


def measure_nimbrel(binary):
    run = prepared_run()
    try:
        return measure(run, [binary], {"shown": "No system tray; showing the main window",
                                       "listed": f"Listed {ENTRIES} entries"})
    finally:
        run.stop()


def main():
    if not in_sandbox():
        sys.exit("run this inside tests/support/sandbox")
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    bare, nimbrel = sys.argv[1:]
    bare_runs, our_runs = [], []
    for _ in range(RUNS):
        bare_runs.append(measure_bare(bare))
        our_runs.append(measure_nimbrel(nimbrel))
    print(f"CPU over {WINDOW_S:.0f} s of a pass at {FILES_PER_S} files/s, {ENTRIES} entries, window shown; "
          f"min / median / max of {RUNS} runs, share of one core")
    for label, runs in (("bare window", bare_runs), ("Nimbrel", our_runs)):
        print(f"  {label:12} {spread([r['share'] * 100 for r in runs], '%', 2)}"
              f"   (client wrote {spread([r['out_kib_s'] for r in runs], 'KiB/s', 1)})")
    ours = statistics.median(r["share"] for r in our_runs)
    floor = statistics.median(r["share"] for r in bare_runs)
    print(f"  ratio        {ours / floor:.2f}x the bare window; goal under {GOAL * 100:.0f} %: "
          f"{'met' if max(r['share'] for r in our_runs) < GOAL else 'NOT met'}", flush=True)


if __name__ == "__main__":
    main()
