"""Helpers shared by the start-up and command-line tests."""
import subprocess

from harness import wait_until

# Generous: the suite runs with 8 parallel jobs under AddressSanitizer.
TIMEOUT = 30.0

ACTIVATE_END = "Start-up decided."
SHUTDOWN = "Application shutting down"
STARTUP_BEGIN = "Starting up as the program's first instance."
MAIN_WINDOW_CREATED = "Main window built (hidden)."
NOT_LOGGED_IN = "Daemon mode requires the user to be logged in."
NO_SYNC_DIR = "Daemon mode requires sync_dir to be configured."
HOME_UNSET = "HOME environment variable not set. Cannot determine login status."


def visible_windows(pid):
    """X windows of process `pid` that are mapped on the screen now."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)],
                           capture_output=True, text=True)
    return [int(w) for w in found.stdout.split()]


def window_name(window):
    return subprocess.run(["xdotool", "getwindowname", str(window)], capture_output=True,
                          text=True).stdout.rstrip("\n")


def wait_for_window(run, timeout=TIMEOUT):
    return wait_until(lambda: visible_windows(run.process.pid), timeout=timeout,
                      message="a visible window of the program")
