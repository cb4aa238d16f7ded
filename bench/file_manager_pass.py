#!/usr/bin/python3
"""A pass of 1,000 files reaching the file manager: the time from the
client's last line of the pass until Nautilus's extension (under its real
bindings, playing Nautilus's part as the extension tests do) draws all 1,000
files synced; against the yardstick of one GetStates question for the same
1,000 paths, asked from outside in the same run. Three runs; min/median/max.
Run inside the sandbox on an optimised build (bench/file_manager_pass.sh):

    tests/support/sandbox -- /usr/bin/python3 bench/file_manager_pass.py
"""
import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))

from file_manager_support import get_states, states_served  # noqa: E402
from harness import in_sandbox, wait_until  # noqa: E402
from test_file_browser import CoveredClientRun  # noqa: E402
from test_file_manager_extensions import Driver  # noqa: E402

FILES = 1000
GOAL_S = 1.0


def one_run():
    run = CoveredClientRun(args=["--daemon"])
    run.sign_in()
    names = [f"Batch/file-{n:04}.txt" for n in range(FILES)]
    run.folder = run.make_sync_dir(names)
    marker = run.path("last-line-printed")
    uploading = "".join(f"Uploading: {name} ... 50%\n" for name in names)
    done = "".join(f"Uploading new file: {name} ... done\n" for name in names)
    run.set_scenario({"runs": [
        {"when": ["--monitor"], "steps": [
            {"print": uploading}, {"wait_for_file": run.path("go")},
            {"print": done + "Sync with Microsoft OneDrive is complete\n"},
            {"write_file": marker, "content": ""}, {"wait": True}]},
        {"when": ["--version"], "steps": [{"print": "onedrive v2.5.4\n"}]},
        {"when": ["--display-sync-status"], "steps": [{"print": ""}]},
    ]})
    run.write_settings({"sync_dir": run.folder, "sync_enabled": "true", "notifications_enabled": "false"})
    run.write_file(".config/onedrive/config", "")
    run.start()
    driver = Driver("nautilus")
    try:
        wait_until(states_served, 60, message="the states interface")
        paths = [os.path.join(run.folder, name) for name in names]
        driver.ask(show=paths)
        wait_until(lambda: all(e == ["emblem-nimbrel-syncing"] for e in
                               driver.ask(emblems=paths, settle=0.05).values()), 60, interval=0,
                   message="the uploads drawn")
        start = time.monotonic()
        yardstick_states = get_states(paths)
        yardstick = time.monotonic() - start
        assert set(yardstick_states.values()) == {"syncing-up"}, set(yardstick_states.values())
        open(run.path("go"), "w").close()
        wait_until(lambda: all(e == ["emblem-nimbrel-synced"] for e in
                               driver.ask(emblems=paths, settle=0.01).values()), 60, interval=0,
                   message="the pass drawn")
        drawn = time.time()
        reached = drawn - os.stat(marker).st_mtime
        return reached, yardstick
    finally:
        driver.close()
        run.stop()


def spread(values):
    return f"min {min(values):.3f}  median {statistics.median(values):.3f}  max {max(values):.3f}"


def main():
    if not in_sandbox():
        sys.exit("run inside tests/support/sandbox (bench/file_manager_pass.sh)")
    results = [one_run() for _ in range(3)]
    reached = [r for r, _ in results]
    yardstick = [y for _, y in results]
    print(f"1,000-file pass, last line to all drawn synced: {spread(reached)} s (goal <= {GOAL_S})")
    print(f"yardstick, one GetStates of the 1,000 paths:    {spread(yardstick)} s")
    print(json.dumps({"reached_s": reached, "yardstick_s": yardstick}))


if __name__ == "__main__":
    main()
