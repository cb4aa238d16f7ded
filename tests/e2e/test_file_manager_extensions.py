"""Nimbrel's extension for each file manager Debian ships, loaded under that
file manager's real Python bindings, against the running program: emblems
that follow a pass without the folder being listed again, none outside the
sync folder, the context menu's entries running the program's intents (an
exclusion judged by the real client), none of it without the program, and
the emblems once the program starts after the file manager."""
import json
import os
import subprocess
import sys
import unittest

from file_manager_support import TIMEOUT, get_states, open_gate, start_nimbrel, states_served, wait_shown_with_cursor
from harness import SandboxTestCase, activate_intent, wait_until
from test_file_browser import REAL_CLIENT

BUILD_DIR = os.environ.get("NIMBREL_BUILD_DIR", "")
DRIVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "extension_driver.py")
FILE_MANAGERS = ("nautilus", "nemo", "caja")
# Nautilus's is a C module; Nemo's and Caja's the shared Python one.
EXTENSIONS = {"nautilus": "nautilus/libnimbrel-nautilus.so", "nemo": "nemo/nimbrel-nemo.py",
              "caja": "caja/nimbrel-caja.py"}
SYNCED = ["emblem-nimbrel-synced"]
SYNCING = ["emblem-nimbrel-syncing"]
PENDING = ["emblem-nimbrel-pending"]
SKIPPED = ["emblem-nimbrel-skipped"]


class Driver:
    """The file manager's part, played in a process of its own (each file
    manager's bindings want their own GTK)."""

    def __init__(self, name):
        extension = os.path.join(BUILD_DIR, "data", "file-manager", EXTENSIONS[name])
        self.process = subprocess.Popen([sys.executable, DRIVER, name, extension], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def ask(self, **command):
        self.process.stdin.write(json.dumps(command) + "\n")
        self.process.stdin.flush()
        line = self.process.stdout.readline()
        if not line:
            raise AssertionError("the driver ended: " + self.process.stderr.read())
        return json.loads(line)

    def wait_emblems(self, expected, message):
        last = {}

        def matches():
            nonlocal last
            last = self.ask(emblems=list(expected), settle=0.1)
            return last == expected
        try:
            wait_until(matches, TIMEOUT, interval=0, message=message)
        except AssertionError as error:
            raise AssertionError(f"{error}: {last}") from None

    def close(self):
        """Ends the driver; what it wrote to standard error."""
        self.process.stdin.close()
        self.process.wait(timeout=30)
        errors = self.process.stderr.read()
        self.process.stdout.close()
        self.process.stderr.close()
        return errors


class FileManagerExtensionsTest(SandboxTestCase):
    def setUp(self):
        super().setUp()
        if not os.access(REAL_CLIENT, os.X_OK):
            self.skipTest("the real client is not installed (it reads the exclusions)")

    def driver(self, name):
        driver = Driver(name)
        self.addCleanup(lambda: driver.process.poll() is None and driver.close())
        return driver

    def paths(self, run, *relatives):
        return {relative: os.path.join(run.folder, relative) for relative in relatives}

    def test_emblems_follow_a_pass_and_the_menu_runs_the_intents(self):
        for name in FILE_MANAGERS:
            with self.subTest(file_manager=name):
                run = start_nimbrel(self)
                wait_until(states_served, TIMEOUT, message="the states interface answered")
                driver = self.driver(name)
                p = self.paths(run, "Docs", "Docs/Reports", "Docs/Reports/q1.odt", "Private", "photo.jpg")
                outside = run.path("elsewhere.txt")
                open(outside, "w").close()
                # A link in the sync folder to a file outside it is outside.
                link_out = os.path.join(run.folder, "link-out.txt")
                if not os.path.islink(link_out):
                    os.symlink(outside, link_out)
                driver.ask(show=list(p.values()) + [outside, link_out, run.folder])
                driver.wait_emblems({p["Docs/Reports/q1.odt"]: SYNCING, p["Docs"]: SYNCING, p["Private"]: SKIPPED,
                                     outside: [], link_out: []}, "the upload's emblems")
                open_gate(run, "go-done")
                driver.wait_emblems({p["Docs/Reports/q1.odt"]: SYNCED, p["photo.jpg"]: PENDING},
                                    "the upload done")
                open_gate(run, "go-complete")
                driver.wait_emblems({p["Docs"]: SYNCED, p["photo.jpg"]: SYNCED, run.folder: SYNCED,
                                     p["Private"]: SKIPPED, outside: [], link_out: []}, "the pass completed")

                self.assertEqual(driver.ask(menu=[p["Docs/Reports"]]),
                                 [["Sync Now", True], ["Exclude from Sync", True], ["Show in Nimbrel", True]])
                self.assertEqual(driver.ask(menu=[p["Private"]])[1], ["Include in Sync", True])
                self.assertEqual(driver.ask(menu=[run.folder]), [["Show in Nimbrel", True]])
                self.assertEqual(driver.ask(menu=[outside]), [])
                self.assertEqual(driver.ask(menu=[link_out]), [])
                self.assertEqual(driver.ask(menu=[p["photo.jpg"], outside]), [])

                self.assertTrue(driver.ask(activate=[p["Docs/Reports"]], label="Exclude from Sync"))
                wait_until(lambda: "Docs/Reports" in self.display_config(run), TIMEOUT,
                           message="the exclusion in the client's configuration")
                self.assertTrue(driver.ask(activate=[p["photo.jpg"]], label="Sync Now"))
                wait_until(lambda: any("--single-directory" in start["args"] for start in run.client_starts()),
                           TIMEOUT, message="the one-off sync of the entry")

                run.stop()
                self._runs.remove(run)
                driver.wait_emblems({p["Docs"]: [], p["photo.jpg"]: [], p["Private"]: []},
                                    "the emblems gone with the program")
                self.assertEqual(driver.ask(menu=[p["Docs"]]), [])
                self.assertEqual(driver.close(), "", "the extension says nothing without the program")

    def test_show_in_nimbrel_brings_the_window_up_on_the_entry(self):
        """The user is in the file manager already: Show in Nimbrel brings
        Nimbrel's window up on the entry's folder with the entry's row under
        the keyboard cursor, as a screen reader reads it, and asks the
        desktop's file manager for nothing."""
        from signin_support import visible_named
        from test_file_list_accessible import FILE_MANAGER
        run = start_nimbrel(self, env={"NO_AT_BRIDGE": None})
        shown_log = os.path.join(run.root, "shown.log")
        file_manager = subprocess.Popen([sys.executable, "-c", FILE_MANAGER, shown_log], stdout=subprocess.PIPE,
                                        text=True)
        self.addCleanup(lambda: (file_manager.terminate(), file_manager.wait(), file_manager.stdout.close()))
        self.assertEqual(file_manager.stdout.readline().strip(), "ready")
        wait_until(states_served, TIMEOUT, message="the states interface answered")

        # Each file manager's entry shows another folder than the one before.
        cases = [("nautilus", "Docs/notes.txt", ["Reports", "notes.txt"], "notes.txt"),
                 ("nemo", "", ["Docs", "Private", "photo.jpg"], "Docs"),
                 ("caja", "Docs/Reports/q1.odt", ["q1.odt"], "q1.odt")]
        for name, entry, rows, cursor in cases:
            with self.subTest(file_manager=name):
                if visible_named("Nimbrel"):
                    activate_intent("show-hide")
                wait_until(lambda: not visible_named("Nimbrel"), TIMEOUT, message="the window hidden")
                driver = self.driver(name)
                path = os.path.join(run.folder, entry) if entry else run.folder
                driver.ask(show=[path])
                wait_until(lambda: ["Show in Nimbrel", True] in driver.ask(menu=[path]), TIMEOUT,
                           message="the menu's Show in Nimbrel")
                self.assertTrue(driver.ask(activate=[path], label="Show in Nimbrel"))
                wait_shown_with_cursor(rows, cursor, f"{entry or 'the top'} shown")
                self.assertEqual(driver.close(), "")
        self.assertFalse(os.path.exists(shown_log) and open(shown_log).read(), "the file manager was asked")

    def test_a_file_manager_started_first_gets_its_emblems_once_nimbrel_starts(self):
        for name in FILE_MANAGERS:
            with self.subTest(file_manager=name):
                driver = self.driver(name)
                run = start_nimbrel(self, skip_dir="Private")
                # Shown before the program answers: nothing yet, and no error.
                docs = os.path.join(run.folder, "Docs")
                private = os.path.join(run.folder, "Private")
                driver.ask(show=[docs, private])
                wait_until(states_served, TIMEOUT, message="the states interface answered")
                driver.wait_emblems({docs: SYNCING, private: SKIPPED}, "the emblems after the program started")
                run.stop()
                self._runs.remove(run)
                self.assertEqual(driver.close(), "")

    def test_a_folder_is_drawn_once_with_its_emblems(self):
        # The first draw of a folder's entries carries their emblems: the
        # folder's states are asked for at once, not each entry's afterwards;
        # also when the folder is listed as the file manager starts, before
        # its watch of Nimbrel's name has spoken.
        for name in FILE_MANAGERS:
            for listed_at_start in (True, False):
                with self.subTest(file_manager=name, listed_at_start=listed_at_start):
                    self.check_drawn_once(name, listed_at_start)

    def check_drawn_once(self, name, listed_at_start):
        run = start_nimbrel(self)
        try:
            p = self.paths(run, "Docs", "Private", "Docs/Reports", "Docs/Reports/q1.odt")
            states = {p["Docs"]: "syncing", p["Private"]: "skipped", p["Docs/Reports"]: "syncing",
                      p["Docs/Reports/q1.odt"]: "syncing-up"}
            wait_until(lambda: states_served() and get_states(states) == states, TIMEOUT,
                       message="the upload under way")
            driver = self.driver(name)
            if not listed_at_start:
                driver.ask(emblems=[], settle=0.5)
            driver.ask(show=list(p.values()), at_once=listed_at_start)
            first = {p["Docs"]: [SYNCING, 1], p["Private"]: [SKIPPED, 1],
                     p["Docs/Reports"]: [SYNCING, 1], p["Docs/Reports/q1.odt"]: [SYNCING, 1]}
            # The Python extensions answer at once; Nautilus's module once
            # the folder's states came. Either way, once, with the emblems.
            wait_until(lambda: all(updates for _emblems, updates in driver.ask(drawn=list(p.values())).values()),
                       TIMEOUT, interval=0, message="each entry answered")
            self.assertEqual(driver.ask(drawn=list(p.values()), at_once=True), first, "drawn once, with the emblems")
            driver.ask(emblems=[], settle=0.5)
            self.assertEqual(driver.ask(drawn=list(p.values())), first, "and not drawn again")
            open_gate(run, "go-done")
            driver.wait_emblems({p["Docs/Reports/q1.odt"]: SYNCED}, "a change still drawn again")
        finally:
            # The next case's program takes the bus name.
            run.stop()
            self._runs.remove(run)
        self.assertEqual(driver.close(), "")

    def test_nautilus_answers_no_entry_it_cancelled_while_the_folder_was_asked_for(self):
        # Nautilus's module answers a folder's entries once the folder's
        # states come; an entry Nautilus gave up meanwhile (the folder closed,
        # also from within another entry's completion) is never completed:
        # Nautilus has freed what the completion would name.
        run = start_nimbrel(self)
        wait_until(states_served, TIMEOUT, message="the states interface answered")
        p = self.paths(run, "Docs", "Private", "photo.jpg", "Docs/Reports", "Docs/notes.txt")
        driver = self.driver("nautilus")
        driver.ask(emblems=[], settle=0.5)
        # Nothing is answered before the commands that follow at once.
        driver.ask(show=list(p.values()), at_once=True)
        driver.ask(cancel=[p["Private"]], at_once=True)
        driver.ask(cancel_when_completed={p["Docs"]: p["photo.jpg"], p["Docs/Reports"]: p["Docs/notes.txt"]},
                   at_once=True)
        wait_until(lambda: driver.ask(drawn=[p["Docs"], p["Docs/Reports"]]) ==
                   {p["Docs"]: [SYNCING, 1], p["Docs/Reports"]: [SYNCING, 1]}, TIMEOUT, interval=0,
                   message="the entries not cancelled answered")
        driver.ask(emblems=[], settle=0.5)
        self.assertEqual(driver.ask(drawn=[p["Private"], p["photo.jpg"], p["Docs/notes.txt"]]),
                         {p["Private"]: [[], 0], p["photo.jpg"]: [[], 0], p["Docs/notes.txt"]: [[], 0]})
        self.assertEqual(driver.close(), "")

    def test_files_nautilus_let_go_of_are_asked_for_again_when_listed_again(self):
        # Nautilus frees a folder's files once no window shows it; the module
        # holds them weakly, draws nothing for them meanwhile, and asks for
        # the folder again (one answer, with the emblem) when it is listed
        # again.
        run = start_nimbrel(self)
        wait_until(states_served, TIMEOUT, message="the states interface answered")
        p = self.paths(run, "Docs/Reports/q1.odt", "Docs/notes.txt")
        driver = self.driver("nautilus")
        driver.ask(show=list(p.values()))
        driver.wait_emblems({p["Docs/Reports/q1.odt"]: SYNCING}, "the upload's emblem")
        driver.ask(forget=[p["Docs/Reports/q1.odt"]])
        open_gate(run, "go-done")
        driver.wait_emblems({p["Docs/notes.txt"]: PENDING}, "the upload done")
        driver.ask(show=[p["Docs/Reports/q1.odt"]])
        wait_until(lambda: driver.ask(drawn=[p["Docs/Reports/q1.odt"]])[p["Docs/Reports/q1.odt"]][1], TIMEOUT,
                   interval=0, message="the file listed again answered")
        driver.ask(emblems=[], settle=0.5)
        self.assertEqual(driver.ask(drawn=[p["Docs/Reports/q1.odt"]]), {p["Docs/Reports/q1.odt"]: [SYNCED, 1]})
        self.assertEqual(driver.close(), "")

    def display_config(self, run):
        """The real client's own reading of the run's configuration."""
        answer = subprocess.run([REAL_CLIENT, "--display-config"], capture_output=True, text=True, timeout=60,
                                env=dict(os.environ, HOME=run.home))
        return "\n".join(line for line in answer.stdout.splitlines() if "skip_dir" in line)


if __name__ == "__main__":
    unittest.main()
