"""The client's refusal to delete many items online, as a user meets it in
the real program: the window that explains it, and that "Allow This
Deletion" runs the one forced sync only after its second question."""
import os
import subprocess
import time
import unittest

from harness import SandboxTestCase, wait_until
from signin_support import find, showing_windows, texts, wait_for_window
from tray_support import TIMEOUT, NO_TRAY, save_screenshot

# The real clients' lines, as the readers' tests hold them
# (tests/support/big_delete_lines.h).
STOP_25 = [
    "Fetching items from the OneDrive API for Drive ID: a1b2c3d4e5f60718 . ",
    "Processing 4 applicable JSON items received from Microsoft OneDrive . ",
    "Performing a database consistency and integrity check on locally stored data . ",
    "Deleted local items to delete on Microsoft OneDrive: 1",
    "Deleting item from Microsoft OneDrive: Projects",
    "ERROR: An attempt to remove a large volume of data from OneDrive has been detected. Exiting client to "
    "preserve your data on Microsoft OneDrive",
    "ERROR: The total number of items being deleted is: 4",
    "ERROR: To delete a large volume of data use --force or increase the config value 'classify_as_big_delete' "
    "to a larger value",
    "ERROR: Optionally, perform a --resync to reset your local synchronisation state",
]
STOP_24 = [
    "Syncing changes and items from OneDrive ...",
    "Performing a database consistency and integrity check on locally stored data ... ",
    "Deleting item from OneDrive: Projects",
    "ERROR: An attempt to remove a large volume of data from OneDrive has been detected. Exiting client to "
    "preserve data on OneDrive",
    "ERROR: To delete a large volume of data use --force or increase the config value 'classify_as_big_delete' "
    "to a larger value",
]
HEADING = "Sync stopped: many files would be deleted online"
# The second question when the client gave no count (2.4).
UNCOUNTED = "Delete the items online? The client did not say how many there are."


def scenario(stop_lines, code):
    """The first monitor stops at the deletion; the forced sync deletes; the
    monitor after it waits."""
    return {"runs": [
        {"when": ["--monitor"], "times": 1, "steps": [{"lines": stop_lines}, {"exit": code}]},
        {"when": ["--force"], "steps": [{"lines": ["Deleting item from Microsoft OneDrive: Projects"]}, {"exit": 0}]},
        {"when": ["--monitor"], "steps": [{"lines": ["Sync with Microsoft OneDrive is complete"]}, {"wait": True}]},
    ]}


def click(node):
    """A mouse click in the middle of an accessible widget, as a user's."""
    import pyatspi
    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    subprocess.run(["xdotool", "mousemove", str(extents.x + extents.width // 2),
                    str(extents.y + extents.height // 2), "click", "1"], check=True)


def forced(run):
    return [s for s in run.client_starts() if "--force" in s["args"]]


class BigDeleteTest(SandboxTestCase):
    def start_stopped(self, stop_lines, code):
        run = self.run_nimbrel(scenario=scenario(stop_lines, code), env={"NO_AT_BRIDGE": None})
        run.sign_in()
        self.folder = run.make_sync_dir(["notes.txt"])
        run.write_settings({"sync_dir": self.folder, "sync_enabled": "true", "notifications_enabled": "false"})
        run.start()
        run.stdout.wait_for(NO_TRAY, TIMEOUT)
        window = wait_for_window(lambda role, name, labels: name == "Sync stopped" and HEADING in labels, TIMEOUT, "the big-delete window")
        return run, window

    def button(self, window, label):
        node = find(window, "push button", label)
        self.assertIsNotNone(node, f"no {label} button in {texts(window)}")
        return node

    def test_allowing_takes_two_answers_and_runs_one_forced_sync(self):
        run, window = self.start_stopped(STOP_25, 1)
        labels = texts(window)
        self.assertIn("The OneDrive client stopped before deleting 4 items online, to keep your data safe.", labels)
        self.assertIn("It was about to delete: Projects", labels)
        for label in ("Open Sync Folder", "Keep Sync Stopped"):
            self.button(window, label)
        time.sleep(0.5)  # drawn
        save_screenshot("big-delete.png", crop="560x230+360+285")

        click(self.button(window, "Allow This Deletion"))
        question = wait_for_window(lambda role, name, labels: "Delete 4 items online?" in labels, TIMEOUT,
                                   "the second question")
        # The one click ran nothing; nor does waiting.
        time.sleep(2)
        self.assertEqual(forced(run), [])
        self.assertEqual(len(run.client_starts()), 1, run.client_starts())

        click(self.button(question, "Delete Online"))
        starts = run.wait_for_client_start(3, TIMEOUT)
        time.sleep(1)
        starts = run.client_starts()
        self.assertEqual(len(starts), 3, starts)
        self.assertEqual(len(forced(run)), 1, starts)
        self.assertEqual(starts[1]["args"][-4:], ["--sync", "--force", "--syncdir", self.folder])
        self.assertIn("--monitor", starts[2]["args"])
        self.assertNotIn("--force", starts[2]["args"])
        wait_until(lambda: not any(name == "Sync stopped" for _, name, _ in showing_windows()), TIMEOUT,
                   message="the big-delete window gone")
        self.assertTrue(run.running())

    def test_cancel_then_keep_stopped_runs_nothing(self):
        run, window = self.start_stopped(STOP_24, 255)
        self.assertIn("The OneDrive client stopped before deleting a large number of items online, to keep your "
                      "data safe.", texts(window))
        click(self.button(window, "Allow This Deletion"))
        question = wait_for_window(
            lambda role, name, labels: UNCOUNTED in labels, TIMEOUT, "the second question")
        click(find(question, "push button", "_Cancel") or self.button(question, "Cancel"))
        wait_until(lambda: not any(UNCOUNTED in texts(n) for _, _, n in showing_windows()), TIMEOUT,
                   message="the question gone")
        click(self.button(window, "Keep Sync Stopped"))
        wait_until(lambda: run.settings().get("sync_enabled") == "false", TIMEOUT, message="sync switched off")
        wait_until(lambda: not any(name == "Sync stopped" for _, name, _ in showing_windows()), TIMEOUT,
                   message="the big-delete window gone")
        time.sleep(1)
        self.assertEqual(forced(run), [])
        self.assertEqual(len(run.client_starts()), 1, run.client_starts())
        self.assertTrue(run.running())


if __name__ == "__main__":
    unittest.main()
