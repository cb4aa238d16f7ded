"""The Preferences window of the built program, driven through the
accessibility tree as a screen reader's user drives it, for each real
client series: the options it shows are those the installed client knows,
what it applies is what that client's own --display-config reads, a change
the client needs a resync for is announced and then run once with it, and a
refused value leaves the file as it was and restarts nothing."""
import json
import os
import subprocess
import time
import unittest

from harness import SandboxTestCase, wait_until
from test_file_browser import REAL_CLIENT, CoveredClientRun
from test_intents_on_the_bus import activate

TIMEOUT = 60.0
BUILD_DIR = os.environ.get("NIMBREL_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build", "asan"))
CLIENT_2_5 = os.path.join(BUILD_DIR, "clients", "2.5", "root", "usr", "bin", "onedrive")
RESYNC_NOTE = ("The client compares the whole sync folder with OneDrive again (a resync) after these changes "
               "before it syncs anything; with many files this takes a while.")
CONFIG = ".config/onedrive/config"
ORIGINAL = "# my settings\nsync_dir = \"~/OneDrive\"\nmonitor_interval = \"600\"\n"


def reported(report, key):
    """The value the client's report gives `key`, or None."""
    prefix = f"Config option '{key}'"
    for line in report.splitlines():
        if line.startswith(prefix):
            return line.partition("= ")[2]
    return None


class PreferencesTest(SandboxTestCase):
    def open_preferences(self, client):
        """The program signed in and syncing, with the one-off runs (the
        version, the reports) answered by the real `client`, and its
        Preferences window opened through the intent the menus activate."""
        from signin_support import wait_for_titled
        run = CoveredClientRun(env={"NO_AT_BRIDGE": None, "GTK_THEME": "Adwaita"})
        self._runs.append(run)
        real = run.real_client if client == REAL_CLIENT else client
        run.sign_in()
        run.folder = run.make_sync_dir(["Docs/"])
        run.set_scenario({"runs": [
            {"when": ["--version"], "steps": [{"exec": [real, "--version"]}]},
            {"when": ["--display-config"], "steps": [{"exec": [real, "--display-config"]}]},
            {"when": ["--display-sync-status"], "steps": [{"print": ""}]},
            {"when": ["--monitor", "--resync"], "steps": [
                {"print": "Sync with Microsoft OneDrive is complete\n"}, {"wait": True}]},
            # The stand-in never demands a resync itself: every run that has
            # one is Nimbrel's own doing, and counted.
            {"when": ["--monitor"], "steps": [
                {"print": "Sync with Microsoft OneDrive is complete\n"}, {"wait": True}]},
        ]})
        run.write_settings({"sync_dir": run.folder, "sync_enabled": "true", "notifications_enabled": "false"})
        run.write_file(CONFIG, ORIGINAL)
        run.start()
        wait_until(lambda: len(run.monitor_starts()) == 1, TIMEOUT, message="the monitor started")
        activate("preferences")
        return run, wait_for_titled("Preferences", TIMEOUT)

    def clients(self):
        found = [c for c in (REAL_CLIENT, CLIENT_2_5) if os.access(c, os.X_OK)]
        if not found:
            self.skipTest("no real client is installed")
        return found

    def control(self, window, role, name):
        from signin_support import find
        node = wait_until(lambda: find(window, role, name), TIMEOUT, message=f"{role} {name!r}")
        return node

    def sensitive(self, node):
        import pyatspi
        return node.getState().contains(pyatspi.STATE_SENSITIVE)

    def type_into(self, window, name, text):
        self.control(window, "text", name).queryEditableText().setTextContents(text)

    def settle(self):
        time.sleep(3)

    @staticmethod
    def resync_runs(run):
        """Every stand-in client run that was passed --resync."""
        return [s["args"] for s in run.client_starts() if "--resync" in s["args"]]

    def test_options_applied_are_what_each_client_reads(self):
        for client in self.clients():
            with self.subTest(client=client):
                run, window = self.open_preferences(client)
                try:
                    self.check_series(client, run, window)
                finally:
                    # The next series' program takes the bus name.
                    run.stop()

    def check_series(self, client, run, window):
        from signin_support import find, press, texts
        series_2_5 = client == CLIENT_2_5
        # What the series lacks is not there at all.
        self.assertIsNone(find(window, "check box", "Move files deleted online to the trash"))
        self.assertIsNone(find(window, "text", "Trash folder"))
        notify = find(window, "check box", "Notify each file's upload and download")
        self.assertEqual(notify is not None, series_2_5)
        apply = self.control(window, "push button", "Apply")
        self.assertFalse(self.sensitive(apply), "nothing changed yet")
        # The values in effect: the file's, else the client's default.
        self.assertEqual(self.control(window, "text", "Check online every (seconds)")
                         .queryText().getText(0, -1), "600")
        self.assertEqual(self.control(window, "text", "Bandwidth limit (bytes per second)")
                         .queryText().getText(0, -1), "0")

        self.type_into(window, "Check online every (seconds)", "900")
        self.type_into(window, "Bandwidth limit (bytes per second)", "262144")
        self.type_into(window, "Skip files larger than (MB)", "50")
        press(self.control(window, "check box", "Upload only"))
        press(self.control(window, "check box", "Keep files on OneDrive when deleted here"))
        if series_2_5:
            press(notify)
        wait_until(lambda: self.sensitive(apply), TIMEOUT, message="Apply enabled")
        self.assertNotIn(RESYNC_NOTE, texts(window), "none of these needs a resync")
        # A skip pattern needs one in both series.
        self.type_into(window, "Files to skip", "*.bak|~*|/Docs/keep this.txt")
        wait_until(lambda: RESYNC_NOTE in texts(window), TIMEOUT, message="the resync announced")
        press(apply)
        wait_until(lambda: not self.sensitive(apply), TIMEOUT, message="Apply greyed again")
        self.assertIn("The settings were saved.", texts(window))

        config = run.read_file(CONFIG)
        self.assertTrue(config.startswith("# my settings\nsync_dir = \"~/OneDrive\"\n"), config)
        report = subprocess.run([client, "--display-config"], env=run.env, capture_output=True,
                                text=True, timeout=60)
        self.assertEqual(report.returncode, 0, report.stdout + report.stderr)
        expected = {"monitor_interval": "900", "rate_limit": "262144", "upload_only": "true",
                    "no_remote_delete": "true", "skip_file": "*.bak|~*|/Docs/keep this.txt"}
        if series_2_5:
            expected["notify_file_actions"] = "true"
        for key, value in expected.items():
            self.assertEqual(reported(report.stdout, key), value, key)
        # No report shows skip_size; the client's parser refuses a value
        # that is not a number (unit.client_options_roundtrip_test), so a
        # file it loads holds the line as it reads it.
        self.assertIn('\nskip_size = "50"\n', config)
        self.assertIn("Configuration file successfully loaded", report.stdout + report.stderr)

        # Restarted once, and that one run passes the resync.
        wait_until(lambda: len(run.monitor_starts()) >= 2, TIMEOUT, message="the client restarted")
        self.settle()
        starts = [s["args"] for s in run.monitor_starts()]
        self.assertEqual(len(starts), 2, starts)
        self.assertIn("--resync", starts[1])
        self.assertIn("--resync-auth", starts[1])
        self.assertEqual(self.resync_runs(run), [starts[1]], "the resync runs exactly once")

        # The rest of the series' options, in a second round: every option
        # the window offers has then gone through it to the client.
        for name, value in (("Full check every (checks)", "24"), ("Stop before deleting more than (items)", "250")):
            self.type_into(window, name, value)
        for name in ("Skip hidden files and folders", "Skip symbolic links", "Upload only", "Download only",
                     "This computer's files come first", "No notifications from the client"):
            press(self.control(window, "check box", name))
        wait_until(lambda: self.sensitive(apply), TIMEOUT, message="Apply enabled")
        # Hidden files and symbolic links need a resync in 2.5 alone.
        self.assertEqual(RESYNC_NOTE in texts(window), series_2_5)
        press(apply)
        wait_until(lambda: not self.sensitive(apply), TIMEOUT, message="Apply greyed again")
        # Restarted once more, with a resync only where the series needs one.
        wait_until(lambda: len(run.monitor_starts()) >= 3, TIMEOUT, message="the client restarted again")
        self.settle()
        starts = [s["args"] for s in run.monitor_starts()]
        self.assertEqual(len(starts), 3, starts)
        self.assertEqual("--resync" in starts[2], series_2_5, starts[2])
        self.assertEqual(len(self.resync_runs(run)), 2 if series_2_5 else 1, self.resync_runs(run))
        report = subprocess.run([client, "--display-config"], env=run.env, capture_output=True, text=True,
                                timeout=60)
        expected.update({"monitor_fullscan_frequency": "24", "classify_as_big_delete": "250",
                         "skip_dotfiles": "true", "skip_symlinks": "true", "upload_only": "false",
                         "download_only": "true", "local_first": "true", "disable_notifications": "true"})
        for key, value in expected.items():
            self.assertEqual(reported(report.stdout, key), value, key)

    def test_a_refused_value_is_said_and_writes_nothing(self):
        from signin_support import press, texts
        client = self.clients()[-1]
        run, window = self.open_preferences(client)
        with open(run.path(CONFIG), "rb") as f:
            before = f.read()
        apply = self.control(window, "push button", "Apply")
        cases = [
            ("Check online every (seconds)", "30",
             "Check online every (seconds) must be between 300 and 2147483647."),
            ("Files to skip", "*.tmp||~*",
             'Files to skip holds an empty pattern: remove the extra "|".'),
            ("Bandwidth limit (bytes per second)", "fast",
             "Bandwidth limit (bytes per second) must be a whole number."),
            ("Bandwidth limit (bytes per second)", "65536",
             "Bandwidth limit (bytes per second) must be 0 (no limit) or at least 131072."),
            ("Skip files larger than (MB)", "-5", "Skip files larger than (MB) must be a whole number."),
            ("Stop before deleting more than (items)", "0",
             "Stop before deleting more than (items) must be between 1 and 2147483647."),
            # A quote would end the client's value early.
            ("Files to skip", 'my "draft"*', "Files to skip cannot hold quotes or line breaks."),
        ]
        for name, value, message in cases:
            with self.subTest(name=name):
                field = self.control(window, "text", name)
                old = field.queryText().getText(0, -1)
                self.type_into(window, name, value)
                wait_until(lambda: self.sensitive(apply), TIMEOUT, message="Apply enabled")
                press(apply)
                wait_until(lambda: message in texts(window), TIMEOUT, message=message)
                with open(run.path(CONFIG), "rb") as f:
                    self.assertEqual(f.read(), before)
                # Still there to be mended.
                self.assertEqual(field.queryText().getText(0, -1), value)
                self.type_into(window, name, old)
                wait_until(lambda: not self.sensitive(apply), TIMEOUT, message="Apply greyed")
        # Upload only with download only is refused as a pair.
        press(self.control(window, "check box", "Upload only"))
        press(self.control(window, "check box", "Download only"))
        press(apply)
        wait_until(lambda: "Upload only and download only cannot both be on." in texts(window), TIMEOUT,
                   message="the pair refused")
        with open(run.path(CONFIG), "rb") as f:
            self.assertEqual(f.read(), before)
        self.settle()
        self.assertEqual(len(run.monitor_starts()), 1, "nothing restarted")

    def test_the_keyboard_reaches_and_applies_everything(self):
        """Typed on the X display as a user types: the first switch has the
        focus, Tab walks on through the tray choice (its arrows choose) to
        the numbers, Alt+A applies, Escape closes."""
        from signin_support import visible_named
        run, window = self.open_preferences(self.clients()[0])
        flipped = "false" if run.settings().get("autostart", "true") == "true" else "true"
        x_window = visible_named("Preferences")[0]

        def keys(*names):
            for name in names:
                subprocess.run(["xdotool", "key", "--window", str(x_window), name], check=True)
                time.sleep(0.2)

        subprocess.run(["xdotool", "windowfocus", "--sync", str(x_window)], check=True)
        keys("space", "Tab", "Tab", "Down", "Tab", "ctrl+a")
        subprocess.run(["xdotool", "type", "--window", str(x_window), "1200"], check=True)
        keys("alt+a")
        wait_until(lambda: 'monitor_interval = "1200"' in run.read_file(CONFIG), TIMEOUT,
                   message="the interval written")
        wait_until(lambda: run.settings().get("autostart") == flipped, TIMEOUT, message="start at login switched")
        # The arrow went from "whichever tray" to the next choice.
        wait_until(lambda: run.settings().get("tray") == "status-notifier", TIMEOUT, message="the tray chosen")
        keys("Escape")
        wait_until(lambda: not visible_named("Preferences"), TIMEOUT, message="the window closed")
        self.assertTrue(run.running(), run.output())


if __name__ == "__main__":
    unittest.main()
