"""The command line: which arguments turn daemon mode on, which the program
refuses, and its --version and --help."""
import os
import tempfile
import unittest

from harness import SCRATCH, SandboxTestCase
from lifecycle_support import TIMEOUT, ACTIVATE_END, STARTUP_BEGIN, NO_SYNC_DIR, wait_for_window

# Exactly "-d" or "--daemon", anywhere; other arguments are ignored.
DAEMON = [["-d"], ["--daemon"], ["stray", "-d"], ["-d", "stray"], ["--daemon", "-d"]]
INTERACTIVE = [[], ["stray"], ["stray", "daemon"]]
# Forms the framework would read as the daemon option although they are not
# exactly "-d" or "--daemon", or an "-d" that the framework was told is no
# option: refused, so the start never goes against what was asked.
REFUSED_DAEMON_FORMS = [["--daemon=1"], ["--daemon=0"], ["-dd"], ["--", "-d"]]
UNKNOWN = [["--DAEMON"], ["-D"], ["--Daemon"], ["--bogus", "-d"]]


class DaemonFlagTest(SandboxTestCase):
    """Signed in without a sync folder: a daemon start ends with its message,
    an interactive one shows the first-run window."""

    def start_signed_in(self, args):
        run = self.run_nimbrel(args)
        run.sign_in()
        run.write_settings({})
        return run.start()

    def test_daemon_arguments(self):
        for args in DAEMON:
            with self.subTest(args=args):
                run = self.start_signed_in(args)
                run.wait_exit(TIMEOUT)
                self.assertNotEqual(run.stderr.find(NO_SYNC_DIR), -1, run.output())

    def test_interactive_arguments(self):
        for args in INTERACTIVE:
            with self.subTest(args=args):
                run = self.start_signed_in(args)
                run.stdout.wait_for(ACTIVATE_END, TIMEOUT)
                wait_for_window(run)
                self.assertTrue(run.running(), run.output())
                self.assertNotIn(NO_SYNC_DIR, run.stderr.text())
                run.stop()

    def test_refused_arguments_start_nothing(self):
        for args, message in ([(a, "Error: write the daemon option as --daemon or -d") for a in REFUSED_DAEMON_FORMS]
                              + [(a, "Unknown option") for a in UNKNOWN]):
            with self.subTest(args=args):
                run = self.start_signed_in(args)
                self.assertEqual(run.wait_exit(TIMEOUT), 1, run.output())
                self.assertTrue(any(message in line for line in run.stderr.lines), run.output())
                self.assertEqual(run.stdout.find(STARTUP_BEGIN), -1, run.output())
                self.assertEqual(run.client_starts(), [])


class InformationOptionsTest(SandboxTestCase):
    def test_version_and_help_print_and_end(self):
        run = self.run_nimbrel(["--version", "-d"])
        run.start()
        self.assertEqual(run.wait_exit(TIMEOUT), 0, run.output())
        self.assertEqual(run.stdout.lines, ["Nimbrel 1.0.2"])

        run = self.run_nimbrel(["--help"])
        run.start()
        self.assertEqual(run.wait_exit(TIMEOUT), 0, run.output())
        self.assertIn("-d, --daemon", run.stdout.text())
        self.assertIn("--version", run.stdout.text())
        self.assertEqual(run.stdout.find(STARTUP_BEGIN), -1)

    def test_they_need_no_display_no_bus_and_write_nothing(self):
        """Asked from a console or a script: no display, a session bus that
        is not there, and a home directory of nothing at all."""
        cases = [(["--version"], "Nimbrel 1.0.2"), (["--version", "-d"], "Nimbrel 1.0.2"),
                 (["-d", "--help"], "-d, --daemon"), (["-h"], "--version")]
        for args, expected in cases:
            with self.subTest(args=args):
                home = tempfile.mkdtemp(prefix="empty-home-", dir=SCRATCH)
                run = self.run_nimbrel(args, home=home, env={
                    "DISPLAY": None, "WAYLAND_DISPLAY": None, "XDG_CONFIG_HOME": None,
                    "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(home, "no-bus-here")})
                run.start()
                self.assertEqual(run.wait_exit(TIMEOUT), 0, run.output())
                self.assertIn(expected, run.stdout.text())
                self.assertEqual(run.stderr.lines, [], run.output())
                self.assertEqual(os.listdir(home), [])


if __name__ == "__main__":
    unittest.main()
