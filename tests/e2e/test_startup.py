"""The start-up decision as a user meets it: which path a start takes for
each state of sign-in and settings, what ends the program in daemon mode, and
what a start leaves in the settings file."""
import os
import stat
import unittest

from harness import SandboxTestCase
from lifecycle_support import (TIMEOUT, ACTIVATE_END, SHUTDOWN, MAIN_WINDOW_CREATED, NOT_LOGGED_IN,
                               NO_SYNC_DIR, visible_windows, wait_for_window)

SETTINGS = ".config/nimbrel/config"


class FreshStartTest(SandboxTestCase):
    def test_first_start_writes_exactly_the_two_defaults(self):
        run = self.run_nimbrel()
        run.start()
        run.stdout.wait_for(ACTIVATE_END, TIMEOUT)

        self.assertEqual(run.read_file(SETTINGS), "autostart=true\nsync_enabled=true\n")
        mode = stat.S_IMODE(os.stat(run.path(".config/nimbrel")).st_mode)
        self.assertEqual(mode, 0o700)
        self.assertNotIn("Error", run.stderr.text())
        expected_order = [
            "DEBUG: Application::on_startup() - BEGIN",
            "DEBUG: Application::on_startup() - END (app is held)",
            "DEBUG: Application::on_activate() - First launch, beginning startup sequence.",
            "DEBUG: User is NOT logged in. Starting login process.",
            ACTIVATE_END,
        ]
        positions = [run.stdout.find(line) for line in expected_order]
        self.assertNotIn(-1, positions, run.output())
        self.assertEqual(positions, sorted(positions), run.output())


class DaemonFailureTest(SandboxTestCase):
    """Each daemon-mode failure says why on standard error and ends the
    program without a window; the sign-in is never started unattended."""

    CASES = [
        # name, arguments, token file content (None: no file), settings, message
        ("not signed in", ["-d"], None, None, NOT_LOGGED_IN),
        ("no sync_dir key", ["--daemon"], "token", {"autostart": "true"}, NO_SYNC_DIR),
        ("empty sync_dir", ["-d"], "token", {"sync_dir": ""}, NO_SYNC_DIR),
        ("empty token file counts as signed in", ["-d"], "", {}, NO_SYNC_DIR),
    ]

    def test_daemon_failures_end_the_program(self):
        for name, args, token, settings, message in self.CASES:
            with self.subTest(name):
                run = self.run_nimbrel(args)
                if token is not None:
                    run.sign_in(token)
                if settings is not None:
                    run.write_settings(settings)
                run.start()
                code = run.wait_exit(TIMEOUT)

                self.assertEqual(code, 0, run.output())
                self.assertIn(message, run.stderr.lines, run.output())
                self.assertNotEqual(run.stdout.find(SHUTDOWN), -1, run.output())
                self.assertEqual(run.stdout.find(MAIN_WINDOW_CREATED), -1, run.output())
                self.assertEqual(run.client_starts(), [], "no client may be started")
                if token is not None:
                    self.assertEqual(run.settings().get("is_logged_in"), "true")


class SignedInStartTest(SandboxTestCase):
    def test_signed_in_with_sync_dir_builds_the_main_window_hidden(self):
        for args in ([], ["-d"]):
            with self.subTest(args=args):
                run = self.run_nimbrel(args)
                run.sign_in()
                sync_dir = run.make_sync_dir()
                run.write_settings({"sync_dir": sync_dir, "is_logged_in": "false", "autostart": "false",
                                    "sync_enabled": "true", "extra": "kept=as is"})
                run.start()
                run.stdout.wait_for(ACTIVATE_END, TIMEOUT)

                created = run.stdout.find(MAIN_WINDOW_CREATED)
                self.assertNotEqual(created, -1, run.output())
                self.assertEqual(run.stdout.find("DEBUG: Nimbrel window created (hidden).", created), created + 1)
                self.assertTrue(run.running(), run.output())
                self.assertEqual(visible_windows(run.process.pid), [])
                self.assertEqual(run.settings(), {"sync_dir": sync_dir, "is_logged_in": "true",
                                                  "autostart": "false", "sync_enabled": "true",
                                                  "extra": "kept=as is"})

    def test_signed_in_without_sync_dir_shows_the_first_run_window(self):
        for settings in ({}, {"sync_dir": ""}):
            with self.subTest(settings=settings):
                run = self.run_nimbrel()
                run.sign_in()
                run.write_settings(settings)
                run.start()
                run.stdout.wait_for(ACTIVATE_END, TIMEOUT)
                self.assertEqual(run.stdout.find(MAIN_WINDOW_CREATED), -1, run.output())
                wait_for_window(run)
                self.assertTrue(run.running(), run.output())
                self.assertEqual(run.settings().get("is_logged_in"), "true")
                run.stop()


if __name__ == "__main__":
    unittest.main()
