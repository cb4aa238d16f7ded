"""A second start of the program while one runs, as a user meets it (autostart
started one, the application menu starts it again): the running one brings
its window forward, the second ends with 0, and the one client keeps running."""
import os
import subprocess
import tempfile
import time
import unittest

from harness import SCRATCH, SandboxTestCase, children_of, processes_named, wait_until
from lifecycle_support import TIMEOUT, ACTIVATE_END, visible_windows, window_name

ALREADY_RUNNING = "Nimbrel is already running."
BROUGHT_FORWARD = "Activated again: bringing the window forward."
FIRST_LAUNCH = "First activation: beginning the start-up sequence."
MONITOR_WAITS = {"runs": [{"when": ["--monitor"], "steps": [{"wait": True}]}],
                 "default": {"steps": [{"wait": True}]}}
# A sign-in that stays under way: the client prints its address and waits.
LOGIN_WAITS = {"runs": [{"when": ["--display-quota"], "steps": [
    {"on_sigterm": {"exit": 0}},
    {"print": "Please authorise this application by visiting the following URL:\n\n"
              "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?client_id=x&response_type=code"
              "&redirect_uri=https://login.microsoftonline.com/common/oauth2/nativeclient\n\n"
              "Enter the response uri from your browser: "},
    {"read_line": True}]}]}


def sign_in_programs_of(parent):
    programs = processes_named("nimbrel-signin")
    return [pid for pid in children_of(parent) if pid in programs]


class SecondStartTest(SandboxTestCase):
    def start_first(self, args, signed_in=True, sync_dir=True, scenario=MONITOR_WAITS):
        run = self.run_nimbrel(args, scenario=scenario)
        if signed_in:
            run.sign_in()
        run.write_settings({"sync_dir": run.make_sync_dir()} if sync_dir else {})
        run.start()
        run.stdout.wait_for(ACTIVATE_END, TIMEOUT)
        return run

    def start_second(self, first, args, expected_stdout=None):
        """Starts the program again on the first one's HOME, with a stand-in
        client of its own (which must never start), and waits for its end."""
        second = self.run_nimbrel(args, home=first.home, scenario=MONITOR_WAITS)
        second.start()
        self.assertEqual(second.wait_exit(TIMEOUT), 0, second.output())
        self.assertEqual(second.client_starts(), [], "the second start ran a client")
        self.assertEqual(second.stdout.find(FIRST_LAUNCH), -1, second.output())
        if expected_stdout is not None:
            self.assertNotEqual(second.stdout.find(expected_stdout), -1, second.output())
        self.assertNotIn("Error", second.stderr.text())
        return second

    def assert_one_client_throughout(self, first, client_pid):
        self.assertEqual(processes_named("onedrive-cli"), [client_pid])
        self.assertEqual([e["pid"] for e in first.client_starts()], [client_pid])
        self.assertEqual(first.client_events("exit"), [], "the client was ended")

    def window_names(self, run):
        # The sign-in page is a program of its own, started by the first one.
        pids = [run.process.pid] + sign_in_programs_of(run.process.pid)
        return sorted(window_name(w) for pid in pids for w in visible_windows(pid))

    def wait_for_windows(self, run, names):
        wait_until(lambda: self.window_names(run) == sorted(names), TIMEOUT,
                   message=f"exactly the windows {names} (seen {self.window_names(run)})")

    def assert_no_trouble_in(self, run):
        self.assertTrue(run.running(), run.output())
        for text in ("Error", "ERROR"):
            self.assertNotIn(text, run.stdout.text() + run.stderr.text())

    def test_a_start_that_hands_over_makes_nothing_of_its_own(self):
        """The second start only asks the first one to come forward: it
        reads no settings and writes none, even with a home of its own."""
        first = self.start_first([])
        first.wait_for_client_start(timeout=TIMEOUT)
        for args, expected in (([], None), (["-d"], ALREADY_RUNNING)):
            with self.subTest(args=args):
                home = tempfile.mkdtemp(prefix="second-home-", dir=SCRATCH)
                second = self.run_nimbrel(args, home=home, scenario=MONITOR_WAITS)
                second.start()
                self.assertEqual(second.wait_exit(TIMEOUT), 0, second.output())
                if expected:
                    self.assertIn(expected, second.stdout.lines)
                self.assertEqual(os.listdir(home), [])
                self.assertEqual(second.client_starts(), [])
        self.assert_no_trouble_in(first)

    def test_interactive_first_then_interactive_and_daemon_starts(self):
        first = self.start_first([])
        client_pid = first.wait_for_client_start(timeout=TIMEOUT)[0]["pid"]

        # Local answers: the running instance hears nothing of them.
        self.start_second(first, ["--version"], "Nimbrel ")
        self.start_second(first, ["--help"], "--daemon")
        self.assertEqual(first.stdout.find(BROUGHT_FORWARD), -1)

        self.start_second(first, [])
        first.stdout.wait_for(BROUGHT_FORWARD, TIMEOUT)
        self.wait_for_windows(first, ["Nimbrel"])

        second = self.start_second(first, ["--daemon"], ALREADY_RUNNING)
        self.assertEqual(second.stdout.text().strip(), ALREADY_RUNNING)
        time.sleep(1)  # a kill by name would have landed by now
        self.assert_one_client_throughout(first, client_pid)
        self.wait_for_windows(first, ["Nimbrel"])
        self.assert_no_trouble_in(first)

    def test_daemon_first_then_daemon_and_interactive_starts(self):
        first = self.start_first(["--daemon"])
        client_pid = first.wait_for_client_start(timeout=TIMEOUT)[0]["pid"]

        self.start_second(first, ["-d"], ALREADY_RUNNING)
        self.assertEqual(visible_windows(first.process.pid), [])
        self.assertEqual(first.stdout.find(BROUGHT_FORWARD), -1, "a daemon start must not show a window")

        # The user now asks for the window the daemon start never showed.
        self.start_second(first, [])
        first.stdout.wait_for(BROUGHT_FORWARD, TIMEOUT)
        self.wait_for_windows(first, ["Nimbrel"])
        time.sleep(1)
        self.assert_one_client_throughout(first, client_pid)
        self.assert_no_trouble_in(first)

    def test_window_under_way_is_the_one_brought_forward(self):
        cases = [
            # name, signed in, sync folder set, scenario, the first one's windows
            ("first-run window", True, False, MONITOR_WAITS, ["Configure Sync Directory"]),
            ("sign-in under way", False, False, LOGIN_WAITS, ["OneDrive Login"]),
        ]
        for name, signed_in, sync_dir, scenario, windows in cases:
            with self.subTest(name):
                first = self.start_first([], signed_in, sync_dir, scenario)
                self.wait_for_windows(first, windows)
                # Out of sight, as if the user had put it away: it must come back.
                hidden = [w for pid in [first.process.pid] + sign_in_programs_of(first.process.pid)
                          for w in visible_windows(pid)]
                for window in hidden:
                    subprocess.run(["xdotool", "windowunmap", str(window)], check=True)
                wait_until(lambda: self.window_names(first) == [], TIMEOUT, message="the windows out of sight")
                starts = len(first.client_starts())
                self.start_second(first, [])
                first.stdout.wait_for(BROUGHT_FORWARD, TIMEOUT)
                self.assertEqual(first.stdout.text().count(FIRST_LAUNCH), 1)
                time.sleep(1)
                self.wait_for_windows(first, windows)
                self.assertEqual(len(first.client_starts()), starts, "the start-up ran again")
                self.assert_no_trouble_in(first)
                first.stop()


if __name__ == "__main__":
    unittest.main()
