"""The start-up decision as a user meets it: which path a start takes for
each state of sign-in and settings, what ends the program in daemon mode, and
what a start leaves in the settings file."""
import os
import stat
import subprocess
import time
import unittest

from harness import SandboxTestCase, wait_until
import signin_support as ui
from tray_support import save_screenshot
from lifecycle_support import (TIMEOUT, ACTIVATE_END, SHUTDOWN, MAIN_WINDOW_CREATED, NOT_LOGGED_IN, STARTUP_BEGIN,
                               NO_SYNC_DIR, visible_windows, wait_for_window, window_name)

SETTINGS = ".config/nimbrel/config"
AUTOSTART_ENTRY = ".config/autostart/nimbrel.desktop"
NO_TRAY_SHOWS_WINDOW = "No system tray; showing the main window"
# A monitor run that keeps going until it is stopped.
MONITOR_WAITS = {"runs": [{"when": ["--monitor"], "steps": [{"wait": True}]}],
                 "default": {"steps": [{"wait": True}]}}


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
            STARTUP_BEGIN,
            "First activation: beginning the start-up sequence.",
            "User is NOT logged in. Starting login process.",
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
                self.assertNotEqual(run.stderr.find(message), -1, run.output())
                self.assertNotEqual(run.stdout.find(SHUTDOWN), -1, run.output())
                self.assertEqual(run.stdout.find(MAIN_WINDOW_CREATED), -1, run.output())
                self.assertEqual(run.client_starts(), [], "no client may be started")
                # The token is the sign-in: the start writes no flag of its own.
                self.assertEqual(run.settings().get("is_logged_in"), (settings or {}).get("is_logged_in"))


def stays_absent(predicate, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            raise AssertionError("happened although it must not")
        time.sleep(0.05)


def assert_main_window_hidden_by_start_up(test, run):
    """Start-up shows no window; only a missing tray, seconds later, may
    show the main window of an interactive start (and says so first)."""
    if visible_windows(run.process.pid):
        test.assertNotEqual(run.stdout.find(NO_TRAY_SHOWS_WINDOW), -1, run.output())


class SignedInStartTest(SandboxTestCase):
    def test_signed_in_with_sync_dir_builds_the_main_window_hidden(self):
        for args in ([], ["-d"]):
            with self.subTest(args=args):
                run = self.run_nimbrel(args, scenario=MONITOR_WAITS)
                run.sign_in()
                sync_dir = run.make_sync_dir()
                run.write_settings({"sync_dir": sync_dir, "is_logged_in": "false", "autostart": "false",
                                    "sync_enabled": "true", "extra": "kept=as is"})
                run.start()
                run.stdout.wait_for(ACTIVATE_END, TIMEOUT)

                created = run.stdout.find(MAIN_WINDOW_CREATED)
                self.assertNotEqual(created, -1, run.output())
                self.assertTrue(run.running(), run.output())
                assert_main_window_hidden_by_start_up(self, run)
                # An earlier version's is_logged_in stays as it was: nothing reads it.
                self.assertEqual(run.settings(), {"sync_dir": sync_dir, "is_logged_in": "false",
                                                  "autostart": "false", "sync_enabled": "true",
                                                  "extra": "kept=as is"})
                start = run.wait_for_client_start(timeout=TIMEOUT)[0]
                self.assertIn("--monitor", start["args"])
                self.assertIn(sync_dir, start["args"])
                run.stop()

    def test_daemon_start_shows_no_window_while_the_client_runs(self):
        run = self.run_nimbrel(["--daemon"], scenario=MONITOR_WAITS)
        run.sign_in()
        run.write_settings({"sync_dir": run.make_sync_dir()})
        run.start()
        run.wait_for_client_start(timeout=TIMEOUT)
        self.assertEqual(visible_windows(run.process.pid), [])
        self.assertTrue(run.running(), run.output())

    def test_signed_in_without_sync_dir_shows_the_first_run_window(self):
        for settings in ({}, {"sync_dir": ""}):
            with self.subTest(settings=settings):
                run = self.run_nimbrel()
                run.sign_in()
                run.write_settings(settings)
                run.start()
                run.stdout.wait_for(ACTIVATE_END, TIMEOUT)
                self.assertEqual(run.stdout.find(MAIN_WINDOW_CREATED), -1, run.output())
                windows = wait_for_window(run)
                self.assertEqual([window_name(w) for w in windows], ["Configure Sync Directory"])
                # The token is the sign-in: no flag of the program's own.
                self.assertNotIn("is_logged_in", run.settings())
                self.assertEqual(run.client_starts(), [])
                run.stop()


class BrokenSettingsTest(SandboxTestCase):
    """A settings file Nimbrel cannot read is kept beside it, and the main
    window says so, once."""

    def test_unreadable_settings_are_kept_and_told_once(self):
        home = None
        found = b"\x00\x01\xfe garbage\n"
        for attempt in ("first", "second"):
            with self.subTest(attempt):
                run = self.run_nimbrel(scenario=MONITOR_WAITS, env={"NO_AT_BRIDGE": None}, home=home)
                if attempt == "first":
                    home = run.home
                    os.makedirs(run.path(".config/nimbrel"))
                    run.sign_in()
                    folder = run.make_sync_dir()
                    with open(run.path(SETTINGS), "wb") as f:
                        f.write(found + b"sync_dir=" + folder.encode() + b"\n")
                run.start()
                window = ui.wait_for_window(
                    lambda role, name, labels: name == "Nimbrel" and "Sync: Starting..." in labels, TIMEOUT,
                    "the main window")
                copy = run.path(SETTINGS + ".broken")
                told = ("Your settings file could not be read, so the settings were written anew. "
                        "What it held was kept as " + copy + ".")
                if attempt == "first":
                    self.assertIn(told, ui.texts(window))
                    save_screenshot("settings-kept.png", crop="640x480+0+0")
                    self.assertIn("The settings file " + run.path(SETTINGS) + " cannot be read; it was "
                                  "kept as " + copy + " and is written anew.", run.stderr.text())
                else:
                    self.assertNotIn(told, ui.texts(window))
                    self.assertNotIn("WARNING", run.stderr.text())
                with open(copy, "rb") as f:
                    self.assertEqual(f.read(), found + b"sync_dir=" + folder.encode() + b"\n")
                self.assertFalse(os.path.exists(copy + ".2"))
                self.assertEqual(run.settings()["sync_dir"], folder)
                run.stop()


class FirstRunSettingsTest(SandboxTestCase):
    """The first-run window stores its switches through settings stores of
    its own; the application's store, loaded before, saves the folder after
    and must not put back the old switch values."""

    def test_switch_flipped_in_first_run_window_survives_start_sync(self):
        run = self.run_nimbrel(scenario=MONITOR_WAITS, env={"NO_AT_BRIDGE": None})
        run.sign_in()
        os.makedirs(run.path(".config/autostart"))
        run.write_settings({})
        run.start()
        window = ui.wait_for_titled("Configure Sync Directory", TIMEOUT)
        wait_until(lambda: os.path.exists(run.path(AUTOSTART_ENTRY)), TIMEOUT,
                   message="the entry the window writes for autostart=true")

        switches = [n for n in ui._walk(window) if n.getRoleName() == "toggle button"]
        self.assertEqual(len(switches), 2)
        ui.press(switches[0])  # "Start on login", first of the two rows
        wait_until(lambda: run.settings().get("autostart") == "false", TIMEOUT, message="autostart=false")
        ui.press(ui.find(window, "push button", "Start Sync"))
        run.wait_for_client_start(timeout=TIMEOUT)

        wait_until(lambda: run.settings().get("sync_dir") == run.path("OneDrive"), TIMEOUT, message="sync_dir")
        settings = run.settings()
        self.assertEqual(settings["autostart"], "false", run.output())
        self.assertEqual(settings["notifications_enabled"], "true")
        self.assertNotIn("is_logged_in", settings)
        self.assertFalse(os.path.exists(run.path(AUTOSTART_ENTRY)))


class FirstRunFolderTest(SandboxTestCase):
    """The folder typed into the first-run window is the one the client
    syncs: a tilde is the home's, and what cannot be a folder stays in the
    window with the reason."""

    def test_only_a_full_path_starts_the_sync(self):
        run = self.run_nimbrel(scenario=MONITOR_WAITS, env={"NO_AT_BRIDGE": None})
        run.sign_in()
        run.start()
        window = ui.wait_for_titled("Configure Sync Directory")
        entry, = [n for n in ui._walk(window) if n.getRoleName() == "text"]
        for typed, refusal in (("", "Please enter the folder to sync."),
                               ("OneDrive", "The sync folder must be a full path, starting with / or ~/: OneDrive")):
            with self.subTest(typed=typed):
                entry.queryEditableText().setTextContents(typed)
                ui.press(ui.find(window, "push button", "Start Sync"))
                ui.wait_for_label(refusal, TIMEOUT)
                if typed:
                    save_screenshot("first-run-refusal.png", crop="640x300+0+0")
        self.assertEqual(run.client_starts(), [])
        self.assertNotIn("sync_dir", run.settings())

        entry.queryEditableText().setTextContents("~/OneDrive")
        ui.press(ui.find(window, "push button", "Start Sync"))
        args = run.wait_for_client_start(timeout=TIMEOUT)[0]["args"]
        self.assertEqual(args[args.index("--syncdir") + 1], run.path("OneDrive"))
        wait_until(lambda: run.settings().get("sync_dir") == run.path("OneDrive"), TIMEOUT, message="sync_dir")


class SyncAtStartUpTest(SandboxTestCase):
    """Only exactly "false" keeps the sync client from starting."""

    def start_with_sync_enabled(self, value):
        run = self.run_nimbrel(["-d"], scenario=MONITOR_WAITS)
        run.sign_in()
        settings = {"sync_dir": run.make_sync_dir()}
        if value is not None:
            settings["sync_enabled"] = value
        run.write_settings(settings)
        return run.start()

    def test_any_value_but_false_starts_the_client(self):
        for value in (None, "true", "False", "0", "off", "false\r", ""):
            with self.subTest(sync_enabled=value):
                run = self.start_with_sync_enabled(value)
                start = run.wait_for_client_start(timeout=TIMEOUT)[0]
                self.assertIn("--monitor", start["args"])
                run.stop()

    def test_false_starts_no_client(self):
        run = self.start_with_sync_enabled("false")
        run.stdout.wait_for(ACTIVATE_END, TIMEOUT)
        # Nothing marks the moment a start would have happened; the cases
        # above start within about a second.
        stays_absent(run.client_starts, seconds=3)
        self.assertTrue(run.running())


class ShutdownTest(SandboxTestCase):
    def test_quit_leaves_a_client_it_did_not_start(self):
        by_hand_run = self.run_nimbrel(scenario={"default": {"steps": [{"wait": True}]}})
        by_hand = subprocess.Popen([os.path.join(by_hand_run.cwd, "onedrive-cli"), "--monitor"], env=by_hand_run.env)
        self.addCleanup(lambda: by_hand.poll() is None and (by_hand.kill(), by_hand.wait()))
        wait_until(lambda: by_hand_run.client_starts(), TIMEOUT, message="the client's start")

        run = self.run_nimbrel(["-d"])
        run.start()
        run.wait_exit(TIMEOUT)
        self.assertNotEqual(run.stdout.find(SHUTDOWN), -1, run.output())
        self.assertIsNone(by_hand.poll(), "quitting ended a client Nimbrel did not start")


if __name__ == "__main__":
    unittest.main()
