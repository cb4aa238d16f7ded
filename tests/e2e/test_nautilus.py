"""Nimbrel in the real Nautilus 43 under Xvfb, with the stand-in client:
the emblems of a pass in both series' wording (read off screenshots), the
context menu's entries running the program's intents (an exclusion judged
by the real client), a Nautilus started before Nimbrel getting its emblems
once Nimbrel starts, and none with Nimbrel gone, and no error; a further
account's folder with its own emblems, and both accounts in the sidebar."""
import os
import shutil
import subprocess
import unittest

from file_manager_support import TIMEOUT, open_gate, start_nimbrel, start_two_accounts, states_served
from harness import SandboxTestCase, screenshot, wait_until
from nautilus_support import Nautilus, cells, emblems_in, words_on
from test_file_browser import REAL_CLIENT
from tray_support import save_screenshot

SOURCE_DIR = os.environ.get("NIMBREL_SOURCE_DIR", "")


def sidebar_words(png):
    """The words read in the sidebar (the left of the window, below its
    header bar, which names the folder too)."""
    crop = png + ".sidebar.png"
    subprocess.run(["convert", png, "-crop", "240x480+0+60", "+repage", crop], check=True)
    return set(words_on(crop))

# The top of the sync folder, in Nautilus's order: folders first.
ENTRIES = ["Docs/", "Docs/Reports/", "Docs/Reports/q1.odt", "Private/", "Private/diary.txt", "photo.jpg"]
DOCS, PRIVATE, PHOTO = "Docs", "Private", "photo.jpg"


class NautilusTest(SandboxTestCase):
    def setUp(self):
        super().setUp()
        if not shutil.which("nautilus"):
            self.skipTest("Nautilus is not installed")
        if not os.access(REAL_CLIENT, os.X_OK):
            self.skipTest("the real client is not installed (it reads the exclusions)")
        self.shots = os.environ.get("NIMBREL_KEEP_SHOTS") or os.environ.get("NIMBREL_SANDBOX_SCRATCH", "/tmp")

    def nautilus(self, run, env=None):
        nautilus = Nautilus(run, run.folder, env)
        self.addCleanup(nautilus.stop)
        self.nautilus_run = nautilus
        shot = os.path.join(self.shots, "nautilus-items.png")
        wait_until(lambda: all(name in words_on(screenshot(shot)) for name in (DOCS, PRIVATE, PHOTO)), TIMEOUT,
                   interval=0.3, message="Nautilus listing the sync folder")
        self.cells = cells(shot, (DOCS, PRIVATE, PHOTO))
        return nautilus

    def wait_emblems(self, expected, message):
        """Waits until every item shows its expected emblems; the last
        screenshot's path."""
        seen = {}
        shot = os.path.join(self.shots, "nautilus.png")

        def matches():
            screenshot(shot)
            for name in expected:
                seen[name] = emblems_in(shot, self.cells[name])
            return seen == expected
        try:
            wait_until(matches, TIMEOUT, interval=0.2, message=message)
        except AssertionError as error:
            raise AssertionError(f"{error}: {seen} (see {shot})\nNautilus:\n{self.nautilus_run.output()[-3000:]}") from None
        return shot

    def test_emblems_of_a_pass_in_both_wordings_and_after_nimbrel_starts_and_ends(self):
        for wording in ("2.4", "2.5"):
            with self.subTest(wording=wording):
                # Without a tray in the sandbox, only a daemon start leaves Nautilus's
                # window in view.
                run = start_nimbrel(self, wording, entries=ENTRIES, start=False, args=["--daemon"])
                # Nautilus first: no emblem, and no error for want of Nimbrel.
                nautilus = self.nautilus(run)
                self.wait_emblems({DOCS: set(), PRIVATE: set(), PHOTO: set()}, "no emblem without Nimbrel")
                run.start()
                wait_until(states_served, TIMEOUT, message="the states interface answered")
                self.wait_emblems({DOCS: {"syncing"}, PRIVATE: {"skipped"}, PHOTO: {"pending"}},
                                  "the upload under way")
                if wording == "2.5":
                    save_screenshot("nautilus-emblems.png", "890x550+0+0")
                open_gate(run, "go-done")
                open_gate(run, "go-complete")
                self.wait_emblems({DOCS: {"synced"}, PRIVATE: {"skipped"}, PHOTO: {"synced"}}, "the pass completed")
                run.stop()
                self._runs.remove(run)
                self.wait_emblems({DOCS: set(), PRIVATE: set(), PHOTO: set()}, "the emblems gone with Nimbrel")
                log = nautilus.output()
                # Nothing of the extension's: no exception, no word of the
                # bus name gone.
                for word in ("Traceback", "nimbrel_states", "nimbrel-nautilus", "org.nimbrel"):
                    self.assertNotIn(word, log)
                nautilus.stop()

    def test_the_context_menu_runs_the_intents(self):
        run = start_nimbrel(self, "2.5", entries=ENTRIES, args=["--daemon"])
        wait_until(states_served, TIMEOUT, message="the states interface answered")
        open_gate(run, "go-done")
        open_gate(run, "go-complete")
        self.nautilus(run)
        self.wait_emblems({DOCS: {"synced"}, PRIVATE: {"skipped"}}, "the pass completed")

        menu = self.open_menu(DOCS)
        for word in ("Exclude", "Show", "Nimbrel"):
            self.assertIn(word, menu, f"{word} in the Docs folder's menu")
        save_screenshot("nautilus-menu.png", "890x550+0+0")
        self.click(menu["Exclude"])
        wait_until(lambda: "Docs" in self.display_config(run), TIMEOUT,
                   message="the exclusion in the client's configuration")
        self.wait_emblems({DOCS: {"skipped"}}, "the excluded folder skipped")

        menu = self.open_menu(DOCS)
        self.assertIn("Include", menu, "an excluded folder's menu includes it again")
        subprocess.run(["xdotool", "key", "Escape"], check=True)

        menu = self.open_menu(PHOTO)
        # "Sync Now" is the entry above "Exclude from Sync" (tesseract
        # misreads the short words now and then).
        self.click((menu["Exclude"][0], menu["Exclude"][1] - (menu["Show"][1] - menu["Exclude"][1])))
        wait_until(lambda: any("--single-directory" in start["args"] for start in run.client_starts()), TIMEOUT,
                   message="the one-off sync of photo.jpg")

    def test_the_sidebar_shows_the_account(self):
        run = start_nimbrel(self, "2.5", entries=ENTRIES, args=["--daemon"])
        share = os.path.join(run.root, "share")
        os.makedirs(os.path.join(share, "cloud-providers"))
        shutil.copy(os.path.join(SOURCE_DIR, "data", "file-manager", "org.nimbrel.ini"),
                    os.path.join(share, "cloud-providers"))
        wait_until(states_served, TIMEOUT, message="Nimbrel on the bus")
        self.nautilus(run, {"XDG_DATA_DIRS": share + ":/usr/share"})
        shot = os.path.join(self.shots, "nautilus-sidebar.png")
        # The account below the places, by its name, with the sync's icon.
        wait_until(lambda: "OneDrive" in sidebar_words(screenshot(shot)), TIMEOUT, interval=0.3,
                   message="the OneDrive account in the sidebar")
        open_gate(run, "go-done")
        open_gate(run, "go-complete")
        self.wait_emblems({DOCS: {"synced"}}, "the pass completed")
        save_screenshot("nautilus-sidebar.png", "890x550+0+0")

    def test_a_further_accounts_folder_and_both_accounts_in_the_sidebar(self):
        run = start_two_accounts(self, args=["--daemon"], start=False)
        self.addCleanup(run.kill_clients)
        share = os.path.join(run.root, "share")
        os.makedirs(os.path.join(share, "cloud-providers"))
        shutil.copy(os.path.join(SOURCE_DIR, "data", "file-manager", "org.nimbrel.ini"),
                    os.path.join(share, "cloud-providers"))
        run.start()
        wait_until(states_served, TIMEOUT, message="Nimbrel on the bus")
        nautilus = Nautilus(run, run.work_folder, {"XDG_DATA_DIRS": share + ":/usr/share"})
        self.addCleanup(nautilus.stop)
        self.nautilus_run = nautilus
        shot = os.path.join(self.shots, "nautilus-work.png")
        names = ("Reports", "Drafts", "plan.txt")
        wait_until(lambda: all(name in words_on(screenshot(shot)) for name in names), TIMEOUT, interval=0.3,
                   message="Nautilus listing the work account's folder")
        self.cells = cells(shot, names)
        # The work account's own states: its pass completed, its own exclusion.
        self.wait_emblems({"Reports": {"synced"}, "Drafts": {"skipped"}, "plan.txt": {"synced"}},
                          "the work account's emblems")
        # Both accounts below the places: "OneDrive" and "OneDrive — work".
        wait_until(lambda: {"OneDrive", "work"} <= sidebar_words(screenshot(shot)), TIMEOUT, interval=0.3,
                   message="both accounts in the sidebar")
        save_screenshot("nautilus-sidebar-accounts.png", "890x550+0+0")

    def open_menu(self, name):
        x, y, width, height = self.cells[name]
        subprocess.run(["xdotool", "mousemove", str(x + width // 2), str(y + height // 2), "click", "3"], check=True)
        shot = os.path.join(self.shots, "nautilus-menu.png")
        words = {}

        def menu_shown():
            nonlocal words
            words = words_on(screenshot(shot))
            return "Nimbrel" in words
        wait_until(menu_shown, TIMEOUT, interval=0.3, message="the context menu with Nimbrel's entries")
        return words

    def click(self, point):
        subprocess.run(["xdotool", "mousemove", str(point[0]), str(point[1]), "click", "1"], check=True)

    def display_config(self, run):
        answer = subprocess.run([REAL_CLIENT, "--display-config"], capture_output=True, text=True, timeout=60,
                                env=dict(os.environ, HOME=run.home))
        return "\n".join(line for line in answer.stdout.splitlines() if "skip_dir" in line)


if __name__ == "__main__":
    unittest.main()
