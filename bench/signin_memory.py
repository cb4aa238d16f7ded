#!/usr/bin/python3
"""Resident memory of the main process, and what a sign-in leaves in it.

Memory is PSS and RSS from /proc/PID/smaps_rollup, read 5 s after the moment
measured, three runs each, min/median/max:

  bare        bench's bare gtkmm window (no rows), 5 s after its start
  started     the program signed in with an empty sync folder and a waiting
              stand-in client (the main window, hidden, and the tray), 5 s
              after its start; once for every build given
  first run   the program signed in without a sync folder: the first-run
              window, 5 s after it shows; a start that never signed in
  signed in   the program not signed in: its sign-in against the stand-in
              identity platform (its own PKCE exchange, as in
              tests/e2e/test_net_login.py), then the same first-run window,
              5 s after it shows

Run inside the sandbox with a private network (the identity platform serves
the real login address on loopback), on optimised builds:

    tests/support/sandbox --net -- /usr/bin/python3 bench/signin_memory.py \\
        BARE_WINDOW NIMBREL [OTHER_NIMBREL...]

bench/signin_memory.sh builds and runs it; OTHER_NIMBREL is an older build
to compare with (only its "started" and sign-in figures are taken).
"""
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))

from harness import NimbrelRun, OutputStream, in_sandbox, wait_until  # noqa: E402
from identity_platform import IdentityPlatform  # noqa: E402
import signin_support as ui  # noqa: E402

SETTLE_S = 5
RUNS = 3
WAITING_MONITOR = {"runs": [{"when": ["--monitor"], "steps": [{"wait": True}]}],
                   "default": {"steps": [{"wait": True}]}}
# The client's side of a sign-in the program completes itself (see
# test_net_login.waiting_client): prints the URL, waits, ends on SIGTERM.
WAITING_LOGIN = {"runs": [{"when": ["--display-quota"], "steps": [
    {"on_sigterm": {"exit": 0}}, {"print": ui.sign_in_prompt(ui.CLIENT_AUTHORIZE_URL)}, {"read_line": True}]}],
    "default": {"steps": [{"wait": True}]}}


# GTK loads Mesa's software renderer (LLVM, about 43 MiB resident) for its
# GL visuals at some starts on the test display and not at others, which
# moves RSS far more than anything measured here: no process measured loads
# it, and each line says how many of its runs had it mapped all the same.
os.environ["GDK_GL"] = "disable"


def memory_kib(pid):
    """PSS, RSS (KiB) and whether Mesa's renderer is mapped."""
    with open(f"/proc/{pid}/maps") as f:
        mesa = "libLLVM" in f.read()
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            name, _, rest = line.partition(":")
            if name in ("Rss", "Pss"):
                values[name] = int(rest.split()[0])
    return values["Pss"], values["Rss"], mesa


def start(run, binary):
    run.process = subprocess.Popen([binary], cwd=run.cwd, env=run.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    run.stdout = OutputStream(run.process.stdout, "stdout")
    run.stderr = OutputStream(run.process.stderr, "stderr")


def measure_bare(binary):
    process = subprocess.Popen([binary], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               env=dict(os.environ, NO_AT_BRIDGE="1"))
    try:
        time.sleep(SETTLE_S)
        return memory_kib(process.pid)
    finally:
        process.terminate()
        process.wait()


def measure_started(binary):
    run = NimbrelRun(scenario=WAITING_MONITOR)
    try:
        run.sign_in()
        run.make_sync_dir()
        run.write_settings({"is_logged_in": "true", "sync_dir": run.path("OneDrive")})
        start(run, binary)
        time.sleep(SETTLE_S)
        return memory_kib(run.process.pid)
    finally:
        run.stop()


def measure_first_run(binary, platform=None):
    """With `platform`, the program signs in first."""
    run = NimbrelRun(scenario=WAITING_LOGIN if platform else WAITING_MONITOR)
    try:
        if platform:
            platform.reset()
            platform.delay_ms = 300
        else:
            run.sign_in()
        start(run, binary)
        wait_until(lambda: ui.visible_named("Configure Sync Directory"), timeout=90, message="the first-run window")
        if platform:
            # Signed in: the client's token is there (the settings hold no flag of it).
            wait_until(lambda: os.path.exists(run.path(".config/onedrive/refresh_token")), message="the token")
        time.sleep(SETTLE_S)
        return memory_kib(run.process.pid)
    finally:
        run.stop()


def summary(label, samples):
    pss = sorted(s[0] / 1024 for s in samples)
    rss = sorted(s[1] / 1024 for s in samples)
    print(f"{label:<44} PSS {pss[0]:6.1f} / {statistics.median(pss):6.1f} / {pss[-1]:6.1f} MiB   "
          f"RSS {rss[0]:6.1f} / {statistics.median(rss):6.1f} / {rss[-1]:6.1f} MiB   "
          f"Mesa mapped {sum(s[2] for s in samples)}/{len(samples)}", flush=True)
    return statistics.median(pss), statistics.median(rss)


def main():
    if not in_sandbox() or os.environ.get("NIMBREL_SANDBOX_NET") != "1":
        sys.exit("run this inside tests/support/sandbox --net")
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    bare, programs = sys.argv[1], sys.argv[2:]
    platform = IdentityPlatform().start()
    try:
        print(f"min / median / max of {RUNS} runs, {SETTLE_S} s after the moment measured")
        bare_pss, bare_rss = summary("bare window", [measure_bare(bare) for _ in range(RUNS)])
        for program in programs:
            print(program)
            pss, rss = summary("  started, signed in, empty folder", [measure_started(program) for _ in range(RUNS)])
            print(f"{'':<44} ratio to bare (median): PSS {pss / bare_pss:.2f}x, RSS {rss / bare_rss:.2f}x")
            never_pss, never_rss = summary("  first-run window, never signed in",
                                           [measure_first_run(program) for _ in range(RUNS)])
            after_pss, after_rss = summary("  first-run window after a sign-in",
                                           [measure_first_run(program, platform) for _ in range(RUNS)])
            print(f"{'':<44} after a sign-in / never (median): PSS {after_pss / never_pss:.3f}, "
                  f"RSS {after_rss / never_rss:.3f}")
    finally:
        platform.stop()


if __name__ == "__main__":
    main()
