#!/usr/bin/python3
"""Memory and CPU of the program while a monitor run prints a great deal.

The built program, signed in with a sync folder, starts the stand-in client,
which prints a marker line and a warm-up of progress lines, pauses while the
program's start-up work settles (the main window's list and first status
refresh, the tray attempt), prints a second marker, then LINES progress lines
and a last marker, and waits. The program's resident memory
and CPU time (user + system, from /proc) are read as the stand-in has
written each marker into the pipe (it then leaves a file of the marker's
name in the run's HOME): the program has read all but the pipe's last
64 KiB by then. "before" is the second marker, "after" the last.

With --line-without-end MB the run prints, in place of the LINES lines, one
line of MB megabytes that ends only after the last of them: what a broken
client or a stuck progress bar does.

Run inside the sandbox, on an optimised build:

    cmake --preset bench && cmake --build --preset bench
    tests/support/sandbox -- /usr/bin/python3 bench/sync_supervisor_memory.py [LINES | --line-without-end MB]

NIMBREL_BINARY picks another build (default build/bench/nimbrel).
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
os.environ.setdefault("NIMBREL_BINARY", os.path.join(SOURCE, "build", "bench", "nimbrel"))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))

from harness import BINARY, NimbrelRun, in_sandbox  # noqa: E402

LINE = "Uploading new file: Documents/Projects/report-2026.txt ... done\n"
START = "BENCH-START-MARKER"
WARM = "BENCH-WARM-MARKER"
END = "BENCH-END-MARKER"
WARM_UP_LINES = 100_000
TICKS = os.sysconf("SC_CLK_TCK")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def main():
    if not in_sandbox():
        sys.exit("run this inside tests/support/sandbox: the program kills client processes by name")
    unended_mb = int(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[1] == "--line-without-end" else None
    lines = 0 if unended_mb else int(sys.argv[1]) if len(sys.argv) > 1 else 10_000_000
    # The long line's end holds the last marker, so it is read once the line is whole.
    body = ([{"print": "Uploading new file: "}, {"repeat": "x" * 1_000_000, "count": unended_mb},
             {"print": "\n"}] if unended_mb else [{"repeat": LINE, "count": lines}])
    def marker(name):
        return [{"print": name + "\n"}, {"write_file": "~/" + name}]

    run = NimbrelRun(scenario={"runs": [{"when": ["--monitor"], "steps": [
        *marker(START),
        {"repeat": LINE, "count": WARM_UP_LINES}, {"sleep": 3}, *marker(WARM),
        *body,
        *marker(END), {"wait": True}]}]})
    run.sign_in()
    run.write_settings({"sync_dir": run.make_sync_dir(["Documents/"])})
    env = dict(run.env)
    env.pop("ASAN_OPTIONS", None)
    env.pop("G_MESSAGES_DEBUG", None)
    proc = subprocess.Popen([BINARY], cwd=run.cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    seen = {}
    began = None
    try:
        while END not in seen:
            if proc.poll() is not None:
                sys.exit("the program ended before the run was through")
            for name in (START, WARM, END):
                if name not in seen and os.path.exists(run.path(name)):
                    seen[name] = (rss_kib(proc.pid), cpu_seconds(proc.pid))
                    if name == WARM:
                        began = time.monotonic()
            time.sleep(0.005)
        elapsed = time.monotonic() - began
    finally:
        proc.terminate()
        proc.wait(10)
        for start in run.client_starts():
            try:
                os.kill(start["pid"], 9)
            except ProcessLookupError:
                pass

    rss_start = seen[START][0]
    (rss_before, cpu_before), (rss_after, cpu_after) = seen[WARM], seen[END]
    cpu = cpu_after - cpu_before
    print(f"binary:               {BINARY}")
    if unended_mb:
        print(f"one line:             {unended_mb} MB without an end")
    else:
        print(f"lines:                {lines} ({len(LINE)} bytes each)")
    print(f"resident at run start:{rss_start / 1024:.1f} MiB")
    print(f"resident before:      {rss_before / 1024:.1f} MiB (after {WARM_UP_LINES} lines of warm-up)")
    print(f"resident after:       {rss_after / 1024:.1f} MiB")
    print(f"growth:               {(rss_after - rss_before) / 1024:.2f} MiB")
    print(f"program CPU:          {cpu:.2f} s" + (f" ({cpu / (lines / 1e6):.3f} s per million lines)" if lines else ""))
    print(f"wall time:            {elapsed:.1f} s")


if __name__ == "__main__":
    main()
