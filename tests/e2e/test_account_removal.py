"""Removing the account through the real main window, its two questions
answered as a user would: what goes, what stays, and that the program ends."""
import os
import shutil
import subprocess
import time
import unittest

from by_hand_support import BY_HAND, ByHand, alive
from harness import SandboxTestCase, processes_named, wait_until
from lifecycle_support import SHUTDOWN
from signin_support import find, showing_windows, texts, wait_for_window
from tray_support import TIMEOUT, NO_TRAY, save_screenshot, visible_named

FIRST_QUESTION = "Are you sure you want to remove your account?"
FIRST_DETAIL = "This will log you out and remove your OneDrive credentials."
SECOND_QUESTION = "Do you also want to delete the local OneDrive files?"
TOKEN = ".config/onedrive/refresh_token"
MONITOR_WAITS = {"runs": [{"when": ["--monitor"], "steps": [
    {"print": "Sync with Microsoft OneDrive is complete\n"}, {"wait": True}]}]}


def click(node):
    """A mouse click in the middle of an accessible widget."""
    import pyatspi
    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(extents.x + extents.width // 2),
                    str(extents.y + extents.height // 2), "click", "1"], check=True)


class AccountRemovalTest(SandboxTestCase):
    def start_signed_in(self, sync_in_home=False, stored=None):
        """A signed-in user with sync running and the main window on screen
        (there is no tray here, so the window shows itself); the settings
        name the sync folder as `stored` when given."""
        run = self.run_nimbrel(scenario=MONITOR_WAITS, env={"NO_AT_BRIDGE": None})
        run.sign_in()
        self.outside = os.path.join(run.root, "Elsewhere")
        os.makedirs(os.path.join(self.outside, "Photos"))
        with open(os.path.join(self.outside, "Photos", "cat.jpg"), "w") as f:
            f.write("cat")
        run.write_file("notes.txt", "mine")
        if sync_in_home:
            folder = run.home
        else:
            folder = run.make_sync_dir(["Docs/a.txt", "b.txt"])
            os.symlink(os.path.join(self.outside, "Photos"), os.path.join(folder, "Photos"))
        run.write_settings({"sync_dir": stored or folder, "sync_enabled": "true"})
        self.folder = folder
        run.start()
        run.wait_for_client_start(1, TIMEOUT)
        run.stdout.wait_for(NO_TRAY, TIMEOUT)
        wait_until(lambda: visible_named("Nimbrel"), TIMEOUT, message="the main window")
        return run

    def choose_remove_account(self):
        # Alt+F and the item's letter, typed on the X display: pressing the
        # menu item through the accessibility bus would run the dialogs
        # inside that bus call and leave the bus deaf until they end.
        window = visible_named("Nimbrel")[0]
        subprocess.run(["xdotool", "windowfocus", "--sync", str(window)], check=True)
        subprocess.run(["xdotool", "key", "--window", str(window), "alt+f"], check=True)
        time.sleep(0.5)  # the menu is open before its letter arrives
        subprocess.run(["xdotool", "key", "--window", str(window), "r"], check=True)

    def answer(self, question, yes, screenshot=None):
        """Waits for the dialog asking `question`, returns its texts and
        presses Yes or No."""
        dialog = wait_for_window(lambda role, name, labels: question in labels, TIMEOUT, question)
        labels = texts(dialog)
        if screenshot:
            save_screenshot(screenshot, crop="640x420+0+0")
        button = find(dialog, "push button", "_Yes" if yes else "_No") or find(dialog, "push button",
                                                                              "Yes" if yes else "No")
        self.assertIsNotNone(button, f"no {'Yes' if yes else 'No'} button in {labels}")
        click(button)
        return labels

    def acknowledge(self, text, screenshot=None):
        """Waits for the message that holds `text`, returns its texts and presses OK."""
        dialog = wait_for_window(lambda role, name, labels: text in labels, TIMEOUT, text)
        labels = texts(dialog)
        if screenshot:
            save_screenshot(screenshot, crop="640x420+0+0")
        button = find(dialog, "push button", "_OK") or find(dialog, "push button", "OK")
        self.assertIsNotNone(button, f"no OK button in {labels}")
        click(button)
        return labels

    def assert_signed_out(self, run):
        self.assertEqual(run.wait_exit(TIMEOUT), 0, run.output())
        self.assertNotEqual(run.stdout.find(SHUTDOWN), -1)
        self.assertFalse(os.path.exists(run.path(TOKEN)))
        settings = run.settings()
        # Nothing reads is_logged_in, so nothing writes it.
        self.assertNotIn("is_logged_in", settings)
        self.assertEqual(settings.get("sync_dir"), "")
        self.assertEqual(processes_named("onedrive-cli"), [], "the client must be stopped")
        # Never anything outside the sync folder.
        with open(os.path.join(self.outside, "Photos", "cat.jpg")) as f:
            self.assertEqual(f.read(), "cat")
        self.assertEqual(run.read_file("notes.txt"), "mine")

    def test_no_changes_nothing(self):
        run = self.start_signed_in()
        self.choose_remove_account()
        labels = self.answer(FIRST_QUESTION, yes=False, screenshot="remove-account.png")

        self.assertIn(FIRST_DETAIL, labels)
        wait_until(lambda: not any(FIRST_QUESTION in texts(n) for _, _, n in showing_windows()), TIMEOUT,
                   message="the question gone")
        self.assertTrue(run.running())
        self.assertTrue(os.path.exists(run.path(TOKEN)))
        self.assertEqual(run.settings().get("sync_dir"), self.folder)
        self.assertNotEqual(processes_named("onedrive-cli"), [])
        self.assertTrue(os.path.exists(os.path.join(self.folder, "Docs", "a.txt")))

    def test_yes_then_no_signs_out_and_keeps_the_files(self):
        run = self.start_signed_in()
        self.choose_remove_account()
        self.answer(FIRST_QUESTION, yes=True)
        labels = self.answer(SECOND_QUESTION, yes=False, screenshot="remove-account-files.png")

        self.assertIn("This will permanently delete: " + self.folder, labels)
        self.assert_signed_out(run)
        self.assertTrue(os.path.exists(os.path.join(self.folder, "Docs", "a.txt")))
        self.assertTrue(os.path.islink(os.path.join(self.folder, "Photos")))

    def test_yes_then_yes_deletes_the_folder_but_not_where_its_link_points(self):
        run = self.start_signed_in()
        self.choose_remove_account()
        self.answer(FIRST_QUESTION, yes=True)
        self.answer(SECOND_QUESTION, yes=True)

        self.assert_signed_out(run)
        self.assertFalse(os.path.lexists(self.folder))
        self.assertEqual(run.stderr.find("Failed to delete sync directory: "), -1, run.output())

    def test_home_as_sync_folder_is_refused_and_the_rest_done(self):
        run = self.start_signed_in(sync_in_home=True)
        self.choose_remove_account()
        self.answer(FIRST_QUESTION, yes=True)
        labels = self.answer(SECOND_QUESTION, yes=True)

        self.assertIn("This will permanently delete: " + run.home, labels)
        reason = "refusing to delete " + run.home + ": it is the home directory"
        labels = self.acknowledge("The local OneDrive files could not all be deleted.",
                                  screenshot="remove-account-refused.png")
        self.assertIn(reason, labels)
        self.assert_signed_out(run)
        line = run.stderr.wait_for("Failed to delete sync directory: ", TIMEOUT)
        self.assertTrue(line.endswith(": Failed to delete sync directory: " + reason), line)
        self.assertTrue(os.path.isdir(run.path(".config/nimbrel")))

    def test_a_client_syncing_this_account_is_stopped_first_and_another_accounts_kept(self):
        stop = {"on_sigterm": {"print": "Received termination signal\n", "exit": 0}}
        run = self.run_nimbrel(scenario={"runs": [{"when": [BY_HAND], "steps": [stop, {"wait": True}]}]},
                               env={"NO_AT_BRIDGE": None})
        run.sign_in()
        folder = run.make_sync_dir(["Docs/a.txt"])
        run.write_settings({"sync_dir": folder, "sync_enabled": "true"})
        self.outside = os.path.join(run.root, "Elsewhere")
        os.makedirs(os.path.join(self.outside, "Photos"))
        # It would upload the folder's deletion, and finds its token gone.
        this_account = ByHand(self, run, ["--monitor"])
        other_account = ByHand(self, run, ["--monitor", "--confdir", run.path(".config/onedrive-work")])
        run.start()
        wait_for_window(lambda role, name, labels: "Another OneDrive client is syncing this account" in labels,
                        TIMEOUT, "the other client shown")
        self.choose_remove_account()
        self.answer(FIRST_QUESTION, yes=True)
        self.answer(SECOND_QUESTION, yes=True)

        self.assertEqual(run.wait_exit(TIMEOUT), 0, run.output())
        self.assertEqual(this_account.signalled(), ["sigterm"], "stopped gracefully before the removal")
        self.assertFalse(alive(this_account.pid))
        self.assertFalse(os.path.lexists(folder))
        self.assertFalse(os.path.exists(run.path(TOKEN)))
        self.assertTrue(alive(other_account.pid), "another account's client was ended")
        self.assertEqual(other_account.signalled(), [])

    def test_folder_already_gone_is_told(self):
        run = self.start_signed_in()
        self.choose_remove_account()
        self.answer(FIRST_QUESTION, yes=True)
        shutil.rmtree(self.folder)
        self.answer(SECOND_QUESTION, yes=True)

        labels = self.acknowledge("No local files were deleted.")
        self.assertIn("The sync folder " + self.folder + " does not exist.", labels)
        self.assert_signed_out(run)

    def test_folder_set_with_a_tilde_is_the_one_the_client_syncs(self):
        # The client reads "~/OneDrive" below HOME; so does the program.
        run = self.start_signed_in(stored="~/OneDrive")
        self.assertEqual(self.folder, run.path("OneDrive"))
        args = run.monitor_starts()[0]["args"]
        self.assertEqual(args[args.index("--syncdir") + 1], self.folder)
        from test_file_browser import rows
        window = wait_for_window(lambda role, name, labels: name == "Nimbrel", TIMEOUT, "the main window")
        wait_until(lambda: "Docs" in rows(window), TIMEOUT, message="the folder's entries listed")
        self.choose_remove_account()
        self.answer(FIRST_QUESTION, yes=True)
        labels = self.answer(SECOND_QUESTION, yes=True)

        self.assertIn("This will permanently delete: " + self.folder, labels)
        self.assert_signed_out(run)
        self.assertFalse(os.path.lexists(self.folder))

    def test_asked_over_the_bus_it_asks_the_same_questions_first(self):
        """The intent is the menu entry's: activated from outside, it only
        opens the first question, and No still changes nothing."""
        run = self.start_signed_in()
        subprocess.run(["gdbus", "call", "--session", "--dest", "org.nimbrel", "--object-path", "/org/nimbrel",
                        "--method", "org.gtk.Actions.Activate", "remove-account", "[]", "{}"],
                       check=True, capture_output=True, timeout=30)
        self.answer(FIRST_QUESTION, yes=False)
        wait_until(lambda: not any(FIRST_QUESTION in texts(n) for _, _, n in showing_windows()), TIMEOUT,
                   message="the question gone")
        self.assertTrue(run.running())
        self.assertTrue(os.path.exists(run.path(TOKEN)))
        self.assertEqual(run.settings().get("sync_dir"), self.folder)
        self.assertTrue(os.path.exists(os.path.join(self.folder, "Docs", "a.txt")))


if __name__ == "__main__":
    unittest.main()
