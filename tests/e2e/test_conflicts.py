"""The copies the client keeps when a file changed both here and online, as
a user settles them in the real program: the Conflicts page lists each with
its original, and its three buttons keep this copy, keep the other or keep
both. Whatever goes is found in the desktop trash (GIO's own listing through
gvfs, with the run's HOME), and no name that exists is written over."""
import json
import os
import socket
import subprocess
import time
import unittest

from harness import SandboxTestCase, wait_until
from signin_support import _walk, find, press, texts, visible_named, wait_for_window
from tray_support import TIMEOUT, NO_TRAY, save_screenshot

HOST = socket.gethostname()
# The copies' time, which "Keep Both" writes into the name.
KEPT = time.mktime((2027, 1, 2, 14, 5, 0, 0, 0, -1))
STAMP = "2027-01-02 14.05"
MONITOR = {"runs": [{"when": ["--monitor"], "steps": [
    {"lines": ["Starting a sync with Microsoft OneDrive", "Sync with Microsoft OneDrive is complete"]},
    {"wait": True}]}]}

# (copy, original, button): each naming settled each way. 2.5.3 and later
# name a copy NAME-HOST-safeBackup-NNNN.EXT; the older clients NAME-HOST.EXT,
# then NAME-HOST-2.EXT and on.
CASES = [
    (f"Docs/report-{HOST}-safeBackup-0001.odt", "Docs/report.odt", "Keep This Copy"),
    (f"Docs/notes-{HOST}-safeBackup-0001.md", "Docs/notes.md", "Keep the Other"),
    (f"budget-{HOST}-safeBackup-0002.ods", "budget.ods", "Keep Both"),
    (f"Docs/plan-{HOST}.txt", "Docs/plan.txt", "Keep This Copy"),
    (f"todo-{HOST}-2.txt", "todo.txt", "Keep the Other"),
    (f"Docs/draft-{HOST}.odt", "Docs/draft.odt", "Keep Both"),
]
# A name "Keep Both" would take, there already.
TAKEN = f"Docs/draft (conflict {STAMP}).odt"


def trash_list(home):
    """The original paths `gio trash --list` lists for that HOME."""
    out = subprocess.run(["dbus-run-session", "--", "gio", "trash", "--list"], capture_output=True, text=True,
                         check=True, env=dict(os.environ, HOME=home)).stdout
    return {line.split("\t", 1)[1] for line in out.splitlines() if "\t" in line}


def labels(node):
    """Every label's text below `node`, shown or scrolled out of view."""
    return [n.name for n in _walk(node) if n.getRoleName() == "label"]


def gdbus_activate(name, path):
    subprocess.run(["gdbus", "call", "--session", "--dest", "org.nimbrel", "--object-path", "/org/nimbrel",
                    "--method", "org.gtk.Actions.Activate", name, f"[<{json.dumps(path)}>]", "{}"], check=True,
                   capture_output=True, timeout=30)


class ConflictsTest(SandboxTestCase):
    def setUp(self):
        super().setUp()
        self.run = self.run_nimbrel(scenario=MONITOR, env={"NO_AT_BRIDGE": None})
        self.run.sign_in()
        self.folder = self.run.make_sync_dir([])
        for copy, original, _ in CASES:
            self.write(original, "original of " + original)
            self.write(copy, "copy " + copy)
            os.utime(self.at(copy), (KEPT, KEPT))
        self.write(TAKEN, "kept before")
        self.run.write_settings({"sync_dir": self.folder, "sync_enabled": "true", "notifications_enabled": "false"})

    def at(self, relative):
        return os.path.join(self.folder, relative)

    def write(self, relative, content):
        os.makedirs(os.path.dirname(self.at(relative)), exist_ok=True)
        with open(self.at(relative), "w", encoding="utf-8") as f:
            f.write(content)

    def read(self, relative):
        with open(self.at(relative), encoding="utf-8") as f:
            return f.read()

    def open_page(self):
        self.run.start()
        self.run.stdout.wait_for(NO_TRAY, TIMEOUT)
        window = wait_for_window(lambda role, name, labels: name == "Nimbrel", TIMEOUT, "the main window")
        switch = wait_until(lambda: find(window, "radio button", f"Conflicts ({len(CASES)})"), TIMEOUT,
                            message="the page's switch, with the number of copies")
        press(switch)
        return window

    def row_of(self, window, copy):
        """The copy's row, scrolled into view or not."""
        for node in _walk(window):
            if node.getRoleName() == "list item" and copy in labels(node):
                return node
        return None

    def test_each_naming_settled_each_way_into_the_trash(self):
        window = self.open_page()
        for copy, original, _ in CASES:
            wait_until(lambda: any(label.startswith(f"Original: {original} · changed on 2027-01-02 at 14:05")
                                   for label in labels(self.row_of(window, copy) or window)), TIMEOUT,
                       message=f"the row of {copy}, with its original")
        # All six in view, for the picture.
        for shown in visible_named("Nimbrel"):
            subprocess.run(["xdotool", "windowsize", str(shown), "640", "640"], check=True)
        time.sleep(1)  # drawn
        save_screenshot("conflicts.png", crop="640x640+0+0")

        # Over the bus, a file that is no listed copy is left alone.
        gdbus_activate("keep-the-other", self.at("Docs/report.odt"))
        time.sleep(0.5)
        self.assertEqual(self.read("Docs/report.odt"), "original of Docs/report.odt")

        for copy, original, button in CASES:
            with self.subTest(copy=copy, button=button):
                press(find(self.row_of(window, copy), "push button", button))
                wait_until(lambda: not os.path.exists(self.at(copy)), TIMEOUT, message=f"{copy} settled")
                wait_until(lambda: self.row_of(window, copy) is None, TIMEOUT, message=f"{copy}'s row gone")

        trashed = trash_list(self.run.home)
        for copy, original, button in CASES:
            with self.subTest(copy=copy, button=button):
                self.assertFalse(os.path.exists(self.at(copy)))
                if button == "Keep This Copy":
                    self.assertEqual(self.read(original), "copy " + copy)
                    self.assertIn(self.at(original), trashed)
                elif button == "Keep the Other":
                    self.assertEqual(self.read(original), "original of " + original)
                    self.assertIn(self.at(copy), trashed)
                    self.assertNotIn(self.at(original), trashed)
                else:
                    self.assertEqual(self.read(original), "original of " + original)
                    self.assertNotIn(self.at(copy), trashed)
        # Kept both: the readable names, the one taken left as it was.
        self.assertEqual(self.read(f"budget (conflict {STAMP}).ods"), f"copy budget-{HOST}-safeBackup-0002.ods")
        self.assertEqual(self.read(f"Docs/draft (conflict {STAMP} 2).odt"), f"copy Docs/draft-{HOST}.odt")
        self.assertEqual(self.read(TAKEN), "kept before")
        self.assertEqual(len(trashed), 4, trashed)
        wait_until(lambda: find(window, "radio button", "Conflicts"), TIMEOUT, message="the page's plain title")
        self.assertTrue(any(label.startswith("No conflicts.") for label in texts(window)))

    def test_the_keyboard_focus_goes_on_to_the_next_row(self):
        """Settled by the keyboard, a copy's row goes and the focus moves to
        the row in its place (the last row's to the one above it), and to the
        page's text once none is left: a keyboard or screen reader user is
        never left with nothing focused."""
        import pyatspi
        from test_file_list_accessible import press_key
        window = self.open_page()
        for copy, _, _ in CASES:
            wait_until(lambda: self.row_of(window, copy), TIMEOUT, message=f"the row of {copy}")
        # The display has no window manager to give the window the focus.
        wait_until(lambda: visible_named("Nimbrel"), TIMEOUT, message="the X window")
        subprocess.run(["xdotool", "windowfocus", "--sync", str(visible_named("Nimbrel")[0])], check=True)

        def focused():
            for node in _walk(window):
                try:
                    if node.getState().contains(pyatspi.STATE_FOCUSED):
                        return node
                except Exception:
                    continue
            return None

        def shown_rows():
            return [n.name for n in _walk(window) if n.getRoleName() == "list item"]

        def settle_by_keyboard(copy, button):
            target = find(self.row_of(window, copy), "push button", button)
            target.queryComponent().grabFocus()
            wait_until(lambda: target.getState().contains(pyatspi.STATE_FOCUSED), TIMEOUT,
                       message=f"{button} of {copy} focused")
            press_key(0x20)  # space
            wait_until(lambda: self.row_of(window, copy) is None, TIMEOUT, message=f"{copy}'s row gone")

        rows = wait_until(lambda: shown_rows() if len(shown_rows()) == len(CASES) else None, TIMEOUT,
                          message="every row named")
        # The first row: the second takes its place and the focus.
        settle_by_keyboard(rows[0], "Keep the Other")
        wait_until(lambda: focused() is not None and focused().name == rows[1], TIMEOUT,
                   message=f"the focus on {rows[1]} (now on {focused() and focused().name})")
        self.assertEqual(focused().getRoleName(), "list item")
        # The last row: the one above.
        self.assertEqual(set(rows), {copy for copy, _, _ in CASES}, "each row named by its copy")
        settle_by_keyboard(rows[-1], "Keep the Other")
        wait_until(lambda: focused() is not None and focused().name == rows[-2], TIMEOUT,
                   message=f"the focus on {rows[-2]} (now on {focused() and focused().name})")
        # The rest: at last the page's text.
        for copy, _, _ in CASES:
            if self.row_of(window, copy):
                settle_by_keyboard(copy, "Keep the Other")
        wait_until(lambda: focused() is not None and focused().name.startswith("No conflicts."), TIMEOUT,
                   message=f"the focus on the page's text (now on {focused() and focused().name})")

    def test_an_original_that_cannot_go_to_the_trash_stays_with_its_copy(self):
        # A folder nothing can leave (its owner may not write it): the trash
        # cannot take the original, so nothing moves, and the page says why.
        if os.geteuid() == 0:
            docs = self.at("Docs")
            # root writes anywhere: a folder of its own, immutable, would need
            # chattr; an unwritable bind mount does the same.
            subprocess.run(["mount", "--bind", docs, docs], check=True)
            subprocess.run(["mount", "-o", "remount,bind,ro", docs], check=True)
            self.addCleanup(subprocess.run, ["umount", docs], check=True)
        else:
            os.chmod(self.at("Docs"), 0o555)
            self.addCleanup(os.chmod, self.at("Docs"), 0o755)
        window = self.open_page()
        copy, original, _ = CASES[0]
        row = wait_until(lambda: self.row_of(window, copy), TIMEOUT, message=f"the row of {copy}")
        press(find(row, "push button", "Keep This Copy"))
        wait_until(lambda: any(label.startswith(os.path.basename(copy) + " could not be settled.")
                               for label in texts(window)), TIMEOUT, message="the refusal said")
        self.assertEqual(self.read(original), "original of " + original)
        self.assertEqual(self.read(copy), "copy " + copy)
        self.assertEqual(trash_list(self.run.home), set())
        wait_until(lambda: self.row_of(window, copy), TIMEOUT, message=f"the row of {copy}, still there")


if __name__ == "__main__":
    unittest.main()
