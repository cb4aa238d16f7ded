"""What happened, and when, seen from outside: the built program signed in
and syncing with a stand-in client that prints realistic passes (the 2.5 and
the 2.4 wording), a failure and a resync. Read as a person reads them: the
header's text and the Activity page's events through the accessibility tree
(reached with the Files/Activity switcher), and the notifications on a
stand-in notification daemon (python3-dbusmock)."""
import os
import subprocess
import threading
import time
import unittest

from harness import SandboxTestCase, answer_resync, wait_until

TIMEOUT = 30

START_25 = ["OneDrive synchronisation interval (seconds): 300",
            "Initialising filesystem inotify monitoring ...",
            "Performing initial synchronisation to ensure consistent local state ...",
            "Starting a sync with Microsoft OneDrive",
            "Fetching items from the OneDrive API for Drive ID: b!stand-in-drive ....",
            "Processing 6 applicable JSON items received from Microsoft OneDrive",
            "Number of items to download from Microsoft OneDrive: 2",
            "Downloading: Photos/2026/beach.jpg ... 40%  |  ETA    00:00:03",
            "Downloading file: Photos/2026/beach.jpg ... done"]
END_25 = ["Downloading file: /SYNC/Documents/report.pdf ... done",
          "Uploading new file: Projects/plan.md ... done",
          "Uploading modified file: Projects/budget.ods ... done",
          "Sync with Microsoft OneDrive is complete",
          "Syncing changes from Microsoft OneDrive ...",
          "No changes or items that can be applied were discovered while processing the data received from "
          "Microsoft OneDrive",
          "Sync with Microsoft OneDrive is complete"]
EVENTS_25 = ["Sync pass completed: no changes",
             "Sync pass completed: 4 changes",
             "Uploaded Projects/budget.ods",
             "Uploaded Projects/plan.md",
             "Downloaded Documents/report.pdf",
             "Downloaded Photos/2026/beach.jpg",
             "Sync started"]

START_24 = ["Initializing monitor ...",
            "OneDrive monitor interval (seconds): 300",
            "Starting a sync with OneDrive",
            "Syncing changes from OneDrive ...",
            "Downloading file Photos/2026/beach.jpg ... done."]
END_24 = ["Uploading new file ./Projects/plan.md ... ",
          "Uploading 100% |oooooooooooooooooooooooooooooooooooooooo| DONE IN 00:00:01",
          "done.",
          "Deleting item Old/notes.txt",
          "Sync with OneDrive is complete"]
EVENTS_24 = ["Sync pass completed: 3 changes",
             "Deleted locally Old/notes.txt",
             "Uploaded Projects/plan.md",
             "Downloaded Photos/2026/beach.jpg",
             "Sync started"]

RESYNC_LINE = "An application cache state issue has been detected where a --resync is required"
FAILURE_LINE = "ERROR: Unable to upload this file: Projects/locked.xlsx"


class NotificationDaemon:
    """python3-dbusmock's notification daemon on the sandbox's session bus,
    with every Notify call it logs collected as it comes."""

    def __init__(self):
        self.process = subprocess.Popen(["/usr/bin/python3", "-u", "-m", "dbusmock", "--template",
                                         "notification_daemon"], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        self.lines = []
        self._lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        wait_until(self._on_bus, timeout=TIMEOUT, message="the notification daemon")

    def _read(self):
        for line in self.process.stdout:
            with self._lock:
                self.lines.append(line.rstrip("\n"))

    @staticmethod
    def _on_bus():
        return subprocess.run(["gdbus", "call", "--session", "-d", "org.freedesktop.DBus", "-o",
                               "/org/freedesktop/DBus", "-m", "org.freedesktop.DBus.NameHasOwner",
                               "org.freedesktop.Notifications"], capture_output=True,
                              text=True).stdout.strip() == "(true,)"

    def notifications(self):
        with self._lock:
            return [line for line in self.lines if " Notify " in line]

    def stop(self):
        self.process.terminate()
        self.process.wait(10)


# ---- the accessibility tree

def _pyatspi():
    import pyatspi
    return pyatspi


def _walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    try:
        children = [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:  # a node that went away while we looked
        return
    for child in children:
        yield from _walk(child, depth + 1)


def _program():
    desktop = _pyatspi().Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "nimbrel":
            return app
    return None


def _showing(node):
    try:
        return node.getState().contains(_pyatspi().STATE_SHOWING)
    except Exception:
        return False


def _nodes(predicate):
    found = []
    for node in _walk(_program()):
        try:
            if predicate(node):
                found.append(node)
        except Exception:
            continue
    return found


def header_text():
    """The main window's header: the one showing label that says the state."""
    starts = ("Up to date", "Syncing", "Sync stopped", "Paused", "Starting", "Offline")
    labels = _nodes(lambda n: n.getRoleName() == "label" and _showing(n) and n.name.startswith(starts))
    return labels[0].name if labels else None


def wait_for_header(expected, timeout=TIMEOUT):
    seen = []

    def matches():
        text = header_text()
        seen.append(text)
        return text is not None and (text == expected or (expected.endswith("...") and
                                                           text.startswith(expected[:-3])))
    try:
        wait_until(matches, timeout=timeout, interval=0.2)
    except AssertionError:
        raise AssertionError(f"header never read {expected!r}; it read {sorted(set(map(str, seen)))}")
    return seen[-1]


def open_activity_page():
    """A click on "Activity" in the page switcher, as a person's."""
    buttons = wait_until(lambda: _nodes(lambda n: n.name == "Activity" and _showing(n) and
                                        n.getRoleName() in ("radio button", "toggle button", "push button")),
                         timeout=TIMEOUT, message="the Activity switch")
    buttons[0].queryAction().doAction(0)
    wait_until(lambda: _activity_table(), timeout=TIMEOUT, message="the Activity page")


def _activity_table():
    tables = _nodes(lambda n: n.getRoleName() in ("tree table", "table") and n.name == "Activity" and _showing(n))
    return tables[0] if tables else None


def activity_events():
    """The events' texts as the page lists them, top (newest) first."""
    table = _activity_table()
    if table is None:
        return []
    cells = table.queryTable()
    texts = []
    for row in range(cells.nRows):
        cell = cells.getAccessibleAt(row, cells.nColumns - 1)
        texts.append(cell.name if cell is not None else None)
    return texts


def wait_for_events(expected, timeout=TIMEOUT):
    seen = []

    def matches():
        seen[:] = activity_events()
        return seen == expected
    try:
        wait_until(matches, timeout=timeout, interval=0.2)
    except AssertionError:
        raise AssertionError(f"the Activity page lists {seen}, not {expected}")


# ---- the program

def monitor_run(steps, when=("--monitor",), times=None):
    run = {"when": list(when), "steps": [{"on_sigterm": {"print": "Received termination signal\n", "exit": 0}}]
           + steps}
    if times is not None:
        run["times"] = times
    return run


def held_pass(start, end, release):
    """A pass that stops half-way until the test creates `release`."""
    return [{"lines": start, "delay": 0.02}, {"wait_for_file": release}, {"lines": end, "delay": 0.02},
            {"wait": True}]


class ActivityTest(SandboxTestCase):
    @classmethod
    def setUpClass(cls):
        if "NIMBREL_SANDBOX_SCRATCH" in os.environ:
            cls.daemon = NotificationDaemon()

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "daemon", None):
            cls.daemon.stop()

    def start_program(self, runs, notifications=True):
        """`runs`: the client's runs, given the sync folder's path."""
        run = self.run_nimbrel(env={"NO_AT_BRIDGE": None})
        run.sign_in()
        # The client has a record of the folder: a resync asks first.
        run.write_file(".config/onedrive/items.sqlite3", "")
        sync_dir = run.make_sync_dir(["Photos/", "Documents/", "Projects/", "Old/"])
        run.set_scenario({"runs": runs(sync_dir), "default": {"steps": [{"exit": 0}]}})
        run.write_settings({"sync_dir": sync_dir, "sync_enabled": "true", "is_logged_in": "true",
                            "notifications_enabled": "true" if notifications else "false"})
        self.notified_before = len(self.daemon.notifications())
        run.start()
        wait_until(header_text, timeout=TIMEOUT, message="the main window's header")
        return run, sync_dir

    def new_notifications(self):
        """The transfer notifications since the program started (a failure
        has a notification of its own, which is not one of them)."""
        return [note for note in self.daemon.notifications()[self.notified_before:] if '"Sync complete"' in note]

    def check_a_pass(self, start, end, events, summary):
        release = "~/release-pass"
        # The client names some files by their absolute path (/SYNC/...).
        run, _ = self.start_program(lambda sync_dir: [
            monitor_run(held_pass(start, [line.replace("/SYNC", sync_dir) for line in end], release))])
        wait_for_header("Syncing ...")
        self.assertEqual(self.new_notifications(), [], "a notification before the pass ended")
        open_activity_page()
        run.write_file("release-pass", "")
        wait_for_header("Up to date \u2014 last synced just now")
        wait_for_events(events)
        wait_until(self.new_notifications, timeout=TIMEOUT, message="the pass's notification")
        time.sleep(2)  # a second one would come at once
        notes = self.new_notifications()
        self.assertEqual(len(notes), 1, notes)
        self.assertIn('"Sync complete"', notes[0])
        self.assertIn(f'"{summary}"', notes[0])
        return run

    def test_a_25_pass_reads_syncing_then_up_to_date_and_notifies_once(self):
        self.check_a_pass(START_25, END_25, EVENTS_25, "2 files downloaded, 2 uploaded")

    def test_a_24_pass_reads_the_same(self):
        self.check_a_pass(START_24, END_24, EVENTS_24, "1 file downloaded, 1 uploaded, 1 deleted")

    def test_no_notification_with_the_switch_off(self):
        end = [line.replace("/SYNC/", "") for line in END_25]
        run, _ = self.start_program(lambda _: [monitor_run([{"lines": START_25 + end, "delay": 0.02},
                                                            {"wait": True}])], notifications=False)
        wait_for_header("Up to date \u2014 last synced just now")
        time.sleep(3)
        self.assertEqual(self.new_notifications(), [])

    def test_a_resync_then_a_failure_are_told_in_order(self):
        runs = [monitor_run([{"lines": START_25[:3] + [RESYNC_LINE]}, {"exit": 126}],
                            when=("--monitor",), times=1),
                monitor_run([{"lines": START_25 + ["Uploading new file: Projects/locked.xlsx ... failed!",
                                                   FAILURE_LINE]}, {"exit": 1}],
                            when=("--monitor", "--resync"))]
        run, _ = self.start_program(lambda _: runs)
        answer_resync(run, timeout=TIMEOUT)
        run.stderr.wait_for("Sync process exited with code 1", timeout=TIMEOUT)
        wait_for_header("Sync stopped: the client exited with code 1 — " + FAILURE_LINE[len("ERROR: "):])
        open_activity_page()
        # The item the cut-short pass could not upload is listed as failed.
        wait_for_events(["Sync failed: exit code 1",
                         "Upload failed: Projects/locked.xlsx",
                         FAILURE_LINE,
                         "Downloaded Photos/2026/beach.jpg",
                         "Resync started",
                         "The client asks for a resync",
                         "Sync started"])
        self.assertEqual(self.new_notifications(), [], "a notification for a pass that never completed")


if __name__ == "__main__":
    unittest.main()
