#!/usr/bin/python3
"""Start-up and resident memory of the whole program, black-box from exec,
against the bare gtkmm window with as many plain rows, in the same run.

For 0, 1,000 and 10,000 entries (a third of them folders), three runs each,
the bare window and Nimbrel taking turns, min/median/max:

  start   from exec to the line that says the window is built ("Bare window
          built"; Nimbrel's "Nimbrel window created"), and for Nimbrel also to
          the line that says its list holds every entry
  memory  PSS and RSS from /proc/PID/smaps_rollup, 5 s after exec

Nimbrel runs signed in, with a stand-in client whose monitor waits quietly;
there is no tray on the display, so its window shows itself, as the bare one
does. Run inside the sandbox on optimised builds (bench/window_start.sh):

    tests/support/sandbox -- /usr/bin/python3 bench/window_start.py BARE_WINDOW NIMBREL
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

SETTLE_S = 5
RUNS = int(os.environ.get("NIMBREL_BENCH_RUNS", "3"))
SIZES = [int(n) for n in os.environ.get("NIMBREL_BENCH_SIZES", "0,1000,10000").split(",")]
WAITING_MONITOR = {"runs": [{"when": ["--monitor"], "steps": [{"wait": True}]}],
                   "default": {"steps": [{"wait": True}]}}
# See bench/signin_memory.py: Mesa's renderer comes and goes between starts
# and would swamp what is measured.
os.environ["GDK_GL"] = "disable"


def memory_kib(pid):
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            name, _, rest = line.partition(":")
            if name in ("Rss", "Pss"):
                values[name] = int(rest.split()[0])
    return values["Pss"], values["Rss"]


def timed_lines(process, t0, wanted, seen):
    """Records when each wanted line first shows on stdout."""
    for raw in process.stdout:
        line = raw.decode(errors="replace")
        for key, text in wanted.items():
            if key not in seen and text in line:
                seen[key] = time.monotonic() - t0


def measure(command, env, cwd, wanted):
    seen = {}
    t0 = time.monotonic()
    process = subprocess.Popen(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    reader = threading.Thread(target=timed_lines, args=(process, t0, wanted, seen), daemon=True)
    reader.start()
    try:
        time.sleep(max(0.0, SETTLE_S - (time.monotonic() - t0)))
        pss, rss = memory_kib(process.pid)
    finally:
        end_process(process)
        reader.join(5)
    missing = [k for k in wanted if k not in seen]
    if missing:
        sys.exit(f"{command[0]}: no {missing} line within {SETTLE_S} s")
    return dict(seen, pss=pss / 1024, rss=rss / 1024)


def make_folder(root, count):
    os.makedirs(root, exist_ok=True)
    for i in range(count):
        entry = os.path.join(root, f"entry {i * 7919 % count}")
        if i % 3 == 0:
            os.mkdir(entry + " folder")
        else:
            with open(entry + ".txt", "w") as f:
                f.write("x")


def end_process(process):
    """Ends a program the benchmark started: SIGTERM, SIGKILL after 10 s."""
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def signed_in_run(scenario, count, env=None):
    """A NimbrelRun signed in, syncing a folder of `count` entries."""
    run = NimbrelRun(scenario=scenario, env=env)
    run.sign_in()
    folder = run.path("OneDrive")
    make_folder(folder, count)
    run.write_settings({"is_logged_in": "true", "sync_dir": folder, "sync_enabled": "true"})
    return run


def measure_bare(binary, count):
    env = dict(os.environ, NO_AT_BRIDGE="1")
    return measure([binary, str(count)], env, None, {"built": "Bare window built"})


def measure_nimbrel(binary, count):
    run = signed_in_run(WAITING_MONITOR, count)
    try:
        return measure([binary], run.env, run.cwd,
                       {"built": "Main window built", "listed": f"Listed {count} entries"})
    finally:
        run.stop()


def spread(values, unit, digits):
    values = sorted(values)
    return (f"{values[0]:.{digits}f} / {statistics.median(values):.{digits}f} / "
            f"{values[-1]:.{digits}f} {unit}")


def main():
    if not in_sandbox():
        sys.exit("run this inside tests/support/sandbox")
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    bare, nimbrel = sys.argv[1:]
    print(f"min / median / max of {RUNS} runs; memory {SETTLE_S} s after exec; ratios of the medians")
    for count in SIZES:
        bare_runs, our_runs = [], []
        for _ in range(RUNS):
            bare_runs.append(measure_bare(bare, count))
            our_runs.append(measure_nimbrel(nimbrel, count))
        print(f"{count} entries")
        for label, runs in (("bare window", bare_runs), ("Nimbrel", our_runs)):
            print(f"  {label:12} built {spread([r['built'] for r in runs], 's', 3)}"
                  + (f", listed {spread([r['listed'] for r in runs], 's', 3)}" if 'listed' in runs[0] else ""))
            print(f"  {'':12} PSS {spread([r['pss'] for r in runs], 'MiB', 1)}, "
                  f"RSS {spread([r['rss'] for r in runs], 'MiB', 1)}")
        med = {k: statistics.median(r[k] for r in bare_runs) for k in ("built", "pss", "rss")}
        ours = {k: statistics.median(r[k] for r in our_runs) for k in ("built", "listed", "pss", "rss")}
        print(f"  ratio        built {ours['built'] / med['built']:.2f}x, listed {ours['listed'] / med['built']:.2f}x, "
              f"PSS {ours['pss'] / med['pss']:.2f}x, RSS {ours['rss'] / med['rss']:.2f}x", flush=True)


if __name__ == "__main__":
    main()
