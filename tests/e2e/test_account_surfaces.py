"""Two accounts' activity in one list and each account's client options in
Preferences, seen from outside through the accessibility tree: the
Activity page's "All accounts" lists both accounts' passes, each line
naming its account; Preferences changed for the second account lands in
that account's configuration, as the real client reads it with --confdir,
and the first account's file stays as it was."""
import os
import subprocess
import time
import unittest

from harness import SandboxTestCase, activate_intent, screenshot, wait_until
from signin_support import _walk, find, press, texts, wait_for_titled
from test_activity import activity_events, open_activity_page
from test_file_browser import REAL_CLIENT
from test_preferences import reported

TIMEOUT = 30
SHOTS = os.path.join(os.environ.get("NIMBREL_BUILD_DIR", "/tmp"), "e2e-shots")
# Where scripts/take-screenshots collects the README's pictures, when it runs this.
PICTURES = os.environ.get("NIMBREL_SCREENSHOTS")
STOP = {"on_sigterm": {"print": "Received termination signal\n", "exit": 0}}
FIRST_PASS = [STOP, {"lines": ["Starting a sync with Microsoft OneDrive",
                               "Downloading file: Docs/minutes.odt ... done",
                               "Sync with Microsoft OneDrive is complete"], "delay": 0.05}, {"wait": True}]
WORK_PASS = [STOP, {"lines": ["Starting a sync with Microsoft OneDrive",
                              "Uploading new file: Reports/q4.ods ... done",
                              "Uploading new file: Reports/q3.ods ... done",
                              "Sync with Microsoft OneDrive is complete"], "delay": 0.05}, {"wait": True}]
FIRST_CONFIG = "# the first account's own\nmonitor_interval = \"600\"\n"
WORK_CONFIG = "# work's settings, by hand\nskip_file = \"~*|*.tmp\"\n"


def contents(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def shot(name):
    path = screenshot(os.path.join(SHOTS, name))
    if PICTURES:
        subprocess.run(["cp", path, os.path.join(PICTURES, name)], check=True)


def combo(window, name):
    return wait_until(lambda: next((n for n in _walk(window) if n.getRoleName() == "combo box" and n.name == name),
                                   None), TIMEOUT, message=f"the combo box {name!r}")


def choose(node, text):
    """Chooses the combo's item `text`, as a screen reader's user does."""
    items = [n for n in _walk(node) if n.getRoleName() == "menu item"]
    names = [n.name for n in items]
    if text not in names:
        raise AssertionError(f"no item {text!r} among {names}")
    node.querySelection().selectChild(names.index(text))


def keys(title, *names):
    """Typed on the X display into the window `title`, as a user types."""
    from signin_support import visible_named
    x_window = visible_named(title)[0]
    subprocess.run(["xdotool", "windowfocus", "--sync", str(x_window)], check=True)
    for name in names:
        subprocess.run(["xdotool", "key", "--window", str(x_window), name], check=True)
        time.sleep(0.2)


def chosen(node):
    selection = node.querySelection()
    return selection.getSelectedChild(0).name if selection.nSelectedChildren else None


class AccountSurfacesTest(SandboxTestCase):
    def two_accounts(self, scenario_runs):
        run = self.run_nimbrel(env={"NO_AT_BRIDGE": None, "GTK_THEME": "Adwaita"})
        self.work_config = run.path(".config/onedrive-work")
        run.set_scenario({"runs": scenario_runs(self.work_config, run.root)})
        run.sign_in()
        run.write_file(".config/onedrive-work/refresh_token", "work token", 0o600)
        self.folder = run.make_sync_dir(["Docs/"])
        self.work_folder = run.make_sync_dir(["Reports/"], name="OneDrive - work")
        run.write_settings({"sync_dir": self.folder, "sync_enabled": "true", "notifications_enabled": "false",
                            "accounts": "work", "account.work.config_dir": self.work_config,
                            "account.work.sync_dir": self.work_folder, "account.work.sync_enabled": "true"})
        self.addCleanup(run.kill_clients)
        return run

    def wait_for_monitors(self, run):
        wait_until(lambda: {self.work_config in s["args"] for s in run.monitor_starts()} == {True, False},
                   TIMEOUT, message="both accounts' monitors")

    def test_all_accounts_lists_both_accounts_passes_each_naming_its_account(self):
        def later(root):
            return [{"wait_for_file": os.path.join(root, "work-release")},
                    {"lines": ["Downloading file: Reports/new.ods ... done",
                               "Sync with Microsoft OneDrive is complete"]}, {"wait": True}]
        run = self.two_accounts(lambda work, root: [{"when": ["--monitor", work], "steps": WORK_PASS[:-1] + later(root)},
                                                    {"when": ["--monitor"], "steps": FIRST_PASS}])
        release = os.path.join(run.root, "work-release")
        run.start()
        self.wait_for_monitors(run)
        window = wait_for_titled("Nimbrel", TIMEOUT)
        open_activity_page()
        own = ["Sync pass completed: 1 change", "Downloaded Docs/minutes.odt", "Sync started"]
        wait_until(lambda: activity_events() == own, TIMEOUT, message=f"the first account's events, {activity_events()}")
        shown = combo(window, "Accounts shown")
        self.assertEqual(chosen(shown), "OneDrive")
        # Reached from the keyboard: its label's Alt+S, then the arrow.
        keys("Nimbrel", "alt+s", "Down")
        every = {"OneDrive: Sync pass completed: 1 change", "OneDrive: Downloaded Docs/minutes.odt",
                 "OneDrive: Sync started", "work: Sync pass completed: 2 changes", "work: Uploaded Reports/q3.ods",
                 "work: Uploaded Reports/q4.ods", "work: Sync started"}
        wait_until(lambda: set(activity_events()) == every, TIMEOUT,
                   message=f"both accounts' events, {activity_events()}")
        events = activity_events()
        self.assertEqual(len(events), len(every), events)
        # Each account's own order stands within the merge.
        for account in ("OneDrive: ", "work: "):
            mine = [e[len(account):] for e in events if e.startswith(account)]
            self.assertEqual(mine[-1], "Sync started", events)
            self.assertTrue(mine[0].startswith("Sync pass completed"), events)
        time.sleep(1)
        shot("activity-all-accounts.png")

        # The other account's next pass arrives live, on top.
        open(release, "w").close()
        wait_until(lambda: activity_events()[:2] == ["work: Sync pass completed: 1 change",
                                                     "work: Downloaded Reports/new.ods"], TIMEOUT,
                   message=f"the work account's new pass on top, {activity_events()}")
        choose(shown, "OneDrive")
        wait_until(lambda: all(not e.startswith(("work: ", "OneDrive: ")) for e in activity_events()), TIMEOUT,
                   message=f"the first account's events alone, {activity_events()}")
        activate_intent("quit")
        run.wait_exit(TIMEOUT)

    def test_preferences_for_the_second_account_go_to_its_own_configuration(self):
        if not os.access(REAL_CLIENT, os.X_OK):
            self.skipTest("the real client is not installed")
        version = subprocess.run([REAL_CLIENT, "--version"], capture_output=True, text=True).stdout
        run = self.two_accounts(lambda work, root: [
            {"when": ["--version"], "steps": [{"print": version}]},
            {"when": ["--display-sync-status"], "steps": [{"print": ""}]},
            {"when": ["--monitor", work], "steps": WORK_PASS},
            {"when": ["--monitor"], "steps": FIRST_PASS}])
        first_path = run.write_file(".config/onedrive/config", FIRST_CONFIG, 0o600)
        work_path = run.write_file(".config/onedrive-work/config", WORK_CONFIG, 0o640)
        first_before = contents(first_path, "rb")
        run.start()
        self.wait_for_monitors(run)
        activate_intent("preferences")
        window = wait_for_titled("Preferences", TIMEOUT)
        picker = combo(window, "Client options of the account")
        self.assertEqual(chosen(picker), "OneDrive")
        entry = wait_until(lambda: find(window, "text", "Check online every (seconds)"), TIMEOUT,
                           message="the interval's entry")
        self.assertEqual(entry.queryText().getText(0, -1), "600")
        # Whose options they are, and where they go.
        self.assertIn(f"Written to {first_path}", texts(window))

        keys("Preferences", "alt+o", "Down")
        wait_until(lambda: f"Written to {work_path}" in texts(window), TIMEOUT, message="the work account's file")
        self.assertEqual(chosen(picker), "work")
        wait_until(lambda: entry.queryText().getText(0, -1) == "300", TIMEOUT,
                   message="the work account's interval (the client's default)")
        self.assertEqual(find(window, "text", "Files to skip").queryText().getText(0, -1), "~*|*.tmp")
        time.sleep(1)
        shot("preferences-account-picker.png")
        entry.queryEditableText().setTextContents("900")
        apply = wait_until(lambda: find(window, "push button", "Apply"), TIMEOUT, message="Apply")
        press(apply)
        wait_until(lambda: "The settings were saved." in texts(window), TIMEOUT, message="saved")

        work_text = contents(work_path)
        self.assertTrue(work_text.startswith(WORK_CONFIG), work_text)
        self.assertEqual(os.stat(work_path).st_mode & 0o7777, 0o640)
        self.assertEqual(contents(first_path, "rb"), first_before)
        self.assertEqual(os.stat(first_path).st_mode & 0o7777, 0o600)
        for confdir, interval in ((self.work_config, "900"), (run.path(".config/onedrive"), "600")):
            report = subprocess.run([REAL_CLIENT, "--confdir", confdir, "--display-config"], env=run.env,
                                    capture_output=True, text=True, timeout=60)
            self.assertEqual(report.returncode, 0, report.stdout + report.stderr)
            self.assertEqual(reported(report.stdout, "monitor_interval"), interval, confdir)
        # The work account's client restarted to read it; the first's ran on.
        wait_until(lambda: len([s for s in run.monitor_starts() if self.work_config in s["args"]]) >= 2, TIMEOUT,
                   message="the work account's client restarted")
        self.assertEqual(len([s for s in run.monitor_starts() if self.work_config not in s["args"]]), 1)
        activate_intent("quit")
        run.wait_exit(TIMEOUT)


if __name__ == "__main__":
    unittest.main()
