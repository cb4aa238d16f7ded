"""Two accounts as the file managers see them: each sync folder's paths
answered with its own account's states, the extension's emblems and menu
under both folders (the menu activating the account's own actions, an
exclusion judged by the real client with that account's --confdir), one
sidebar account each read back through libcloudproviders' collector (a
pause changes only its own), and an account removed while running: its
paths answer "unknown", its emblems and its sidebar account go."""
import os
import select
import shutil
import subprocess
import sys
import tempfile
import unittest

from file_manager_support import (BUS_NAME, STATES_INTERFACE, STATES_PATH, TIMEOUT, get_folder_states, get_states,
                                  start_two_accounts, states_served, wait_shown_with_cursor)
from harness import SCRATCH, SandboxTestCase, activate_intent, wait_until
from signin_support import find, wait_for_window
from test_account_removal import FIRST_QUESTION, SECOND_QUESTION, click
from test_file_browser import REAL_CLIENT
from test_file_manager_extensions import FILE_MANAGERS, SKIPPED, SYNCED, SYNCING, Driver
from test_sidebar_account import SOURCE_DIR, menu_labels


def next_line(stream):
    """The next line a process prints, or "" when it prints none in time."""
    readable, _, _ = select.select([stream], [], [], TIMEOUT)
    return stream.readline() if readable else ""


class FileManagerAccountsTest(SandboxTestCase):
    def setUp(self):
        super().setUp()
        if not os.access(REAL_CLIENT, os.X_OK):
            self.skipTest("the real client is not installed (it reads the exclusions)")

    def two_accounts(self, args=(), env=None):
        run = start_two_accounts(self, args=args, env=env, start=False)
        self.addCleanup(run.kill_clients)
        return run

    def first(self, run, relative):
        return os.path.join(run.folder, relative) if relative else run.folder

    def work(self, run, relative):
        return os.path.join(run.work_folder, relative) if relative else run.work_folder

    def wait_states(self, run, expected, message):
        try:
            wait_until(lambda: get_states(expected) == expected, TIMEOUT, message=message)
        except AssertionError:
            self.fail(f"{message}: {get_states(expected)}\n{run.output()}")

    def both_under_way(self, run):
        """Waits for each account's own states: the first uploading, the
        work account's pass completed."""
        wait_until(states_served, TIMEOUT, message="the states interface answered")
        self.wait_states(run, {
            self.first(run, "Docs/Reports/q1.odt"): "syncing-up", self.first(run, "Docs"): "syncing",
            self.first(run, ""): "syncing", self.first(run, "Private"): "skipped",
            self.first(run, "photo.jpg"): "pending",
            self.work(run, "Reports/r1.txt"): "synced", self.work(run, "Reports"): "synced",
            self.work(run, "plan.txt"): "synced", self.work(run, ""): "synced",
            self.work(run, "Drafts"): "skipped", self.work(run, "Drafts/idea.txt"): "skipped",
        }, "each account's own states")

    def display_config(self, run, config=None):
        """The skip_dir lines of the real client's own reading of an
        account's configuration."""
        command = [REAL_CLIENT] + (["--confdir", config] if config else []) + ["--display-config"]
        answer = subprocess.run(command, capture_output=True, text=True, timeout=60, env=dict(os.environ, HOME=run.home))
        return "\n".join(line for line in answer.stdout.splitlines() if "skip_dir" in line)

    def test_each_folder_answers_with_its_own_accounts_states(self):
        run = self.two_accounts()
        run.start()
        self.both_under_way(run)

        from gi.repository import Gio, GLib
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

        def read(name):
            answer = bus.call_sync(BUS_NAME, STATES_PATH, "org.freedesktop.DBus.Properties", "Get",
                                   GLib.Variant("(ss)", (STATES_INTERFACE, name)), GLib.VariantType("(v)"),
                                   Gio.DBusCallFlags.NONE, 30000, None)
            return answer.unpack()[0]
        self.assertEqual(read("SyncFolders"), [("", run.folder), ("work", run.work_folder)])
        self.assertEqual(read("SyncFolder"), run.folder, "an older extension still finds the first account")

        # A name that only starts like another folder's belongs to neither.
        outside = {run.folder + "2/x": "unknown", run.path("OneDrive - work2/plan.txt"): "unknown",
                   run.path("elsewhere.txt"): "unknown",
                   os.path.join(run.work_folder, "..", "OneDrive", "photo.jpg"): "pending"}
        self.assertEqual(get_states(outside), outside)
        self.assertEqual(get_folder_states(run.work_folder), {
            self.work(run, "Drafts"): "skipped", self.work(run, "Reports"): "synced",
            self.work(run, "plan.txt"): "synced"})


    def test_the_menu_under_each_folder_runs_that_accounts_intents_in_every_file_manager(self):
        for name in FILE_MANAGERS:
            with self.subTest(file_manager=name):
                run = self.two_accounts()
                run.start()
                self.both_under_way(run)
                self.check_menus(run, name)
                run.stop()
                self._runs.remove(run)
                wait_until(lambda: not states_served(), TIMEOUT, message="the interface gone with the program")

    def check_menus(self, run, name):
        driver = Driver(name)
        self.addCleanup(lambda: driver.process.poll() is None and driver.close())
        docs, reports = self.first(run, "Docs"), self.work(run, "Reports")
        drafts, plan = self.work(run, "Drafts"), self.work(run, "plan.txt")
        driver.ask(show=[docs, self.first(run, "Private"), reports, drafts, plan])
        driver.wait_emblems({docs: SYNCING, self.first(run, "Private"): SKIPPED, reports: SYNCED, drafts: SKIPPED,
                             plan: SYNCED}, "the emblems of both accounts")

        entries = [["Sync Now", True], ["Exclude from Sync", True], ["Show in Nimbrel", True]]
        self.assertEqual(driver.ask(menu=[reports]), entries)
        self.assertEqual(driver.ask(menu=[drafts])[1], ["Include in Sync", True])
        self.assertEqual(driver.ask(menu=[run.work_folder]), [["Show in Nimbrel", True]])
        self.assertEqual(driver.ask(menu=[docs, reports]), [], "a selection across two accounts")

        # The work account's exclusion goes into its own configuration.
        self.assertTrue(driver.ask(activate=[reports], label="Exclude from Sync"))
        wait_until(lambda: "Reports" in self.display_config(run, run.work_config), TIMEOUT,
                   message="the exclusion in the work account's configuration")
        self.assertNotIn("Reports", self.display_config(run), "the first account's configuration changed")
        driver.wait_emblems({reports: SKIPPED, docs: SYNCING}, "the work folder's exclusion on its emblem")

        self.assertTrue(driver.ask(activate=[plan], label="Sync Now"))
        wait_until(lambda: any("--single-directory" in s["args"] and run.work_config in s["args"]
                               for s in run.client_starts()), TIMEOUT, message="the work account's one-off sync")
        self.assertEqual(driver.close(), "")

    def test_show_in_nimbrel_under_the_work_folder_brings_up_the_work_accounts_window(self):
        # No tray: the first account's window shows itself; the work
        # account's takes its place on the work folder's entry.
        run = self.two_accounts(env={"NO_AT_BRIDGE": None})
        run.start()
        self.both_under_way(run)
        cases = [("nautilus", "Drafts/idea.txt", ["idea.txt"], "idea.txt"),
                 ("nemo", "plan.txt", ["Drafts", "Reports", "plan.txt"], "plan.txt"),
                 ("caja", "Reports/r1.txt", ["r1.txt"], "r1.txt")]
        for name, entry, rows, cursor in cases:
            with self.subTest(file_manager=name):
                driver = Driver(name)
                self.addCleanup(lambda driver=driver: driver.process.poll() is None and driver.close())
                path = self.work(run, entry)
                driver.ask(show=[path])
                wait_until(lambda: ["Show in Nimbrel", True] in driver.ask(menu=[path]), TIMEOUT,
                           message="the menu's Show in Nimbrel")
                self.assertTrue(driver.ask(activate=[path], label="Show in Nimbrel"))
                wait_shown_with_cursor(rows, cursor, f"{entry} in the work account's window")
                self.assertEqual(driver.close(), "")

    def test_the_sidebar_lists_both_a_pause_stays_with_its_own_and_a_removed_account_goes(self):
        # No tray: the first account's window shows itself, and the removal's
        # questions are answered through the accessibility tree.
        run = self.two_accounts(env={"NO_AT_BRIDGE": None})
        share = os.path.join(run.root, "share", "cloud-providers")
        os.makedirs(share)
        shutil.copy(os.path.join(SOURCE_DIR, "data", "file-manager", "org.nimbrel.ini"), share)
        self.addCleanup(os.environ.__setitem__, "XDG_DATA_DIRS", os.environ.get("XDG_DATA_DIRS", "/usr/share"))
        os.environ["XDG_DATA_DIRS"] = os.path.join(run.root, "share") + ":/usr/share"
        run.start()
        self.both_under_way(run)

        import gi
        gi.require_version("CloudProviders", "0.3")
        from gi.repository import CloudProviders, GLib
        collector = CloudProviders.Collector.dup_singleton()
        context = GLib.MainContext.default()
        seen = {}

        def accounts():
            while context.iteration(False):
                pass
            found = {}
            for provider in collector.get_providers():
                for account in provider.get_accounts():
                    menu = account.get_menu_model()
                    found[account.get_name()] = {
                        "path": account.get_path(), "status": account.get_status().value_nick,
                        "details": account.get_status_details(), "menu": menu_labels(menu, GLib) if menu else []}
            return found

        def shows(expected, message):
            def matches():
                seen.clear()
                seen.update(accounts())
                return seen == expected
            try:
                wait_until(matches, TIMEOUT, interval=0.05, message=message)
            except AssertionError as error:
                raise AssertionError(f"{error}; last seen {seen}\n{run.output()}") from None

        first = {"path": run.folder, "status": "syncing", "details": "Syncing Docs/Reports/q1.odt",
                 "menu": ["Syncing Docs/Reports/q1.odt", "Pause Sync", "Open Nimbrel"]}
        work = {"path": run.work_folder, "status": "idle", "details": "Up to date",
                "menu": ["Up to date", "Pause Sync", "Open Nimbrel"]}
        shows({"OneDrive": first, "OneDrive \u2014 work": work}, "both accounts in the sidebar")

        # The work account's own Pause Sync, through its sidebar menu's
        # action group as the file manager activates it.
        work_account = next(account for provider in collector.get_providers()
                            for account in provider.get_accounts() if account.get_name() == "OneDrive \u2014 work")
        group = work_account.get_action_group()
        group.list_actions()

        def listed():
            while context.iteration(False):
                pass
            return group.has_action("sync") and group.has_action("show")
        wait_until(listed, TIMEOUT, message="the work account's actions behind its menu")
        group.activate_action("sync", None)
        paused = dict(work, details="Paused", menu=["Paused", "Resume Sync", "Open Nimbrel"])
        shows({"OneDrive": first, "OneDrive \u2014 work": paused}, "the work account paused alone")

        # Removed while running, its files kept.
        driver = Driver("nautilus")
        self.addCleanup(lambda: driver.process.poll() is None and driver.close())
        reports, docs = self.work(run, "Reports"), self.first(run, "Docs")
        driver.ask(show=[reports, docs])
        driver.wait_emblems({reports: SYNCED, docs: SYNCING}, "both accounts' emblems before the removal")
        activate_intent("remove-account.work")
        self.answer(FIRST_QUESTION, yes=True)
        self.answer(SECOND_QUESTION, yes=False)
        shows({"OneDrive": first}, "the work account gone from the sidebar")
        gone = {reports: "unknown", self.work(run, ""): "unknown", self.work(run, "plan.txt"): "unknown",
                docs: "syncing"}
        self.wait_states(run, gone, "the removed account's paths unknown")
        self.assertEqual(get_folder_states(run.work_folder), {})
        driver.wait_emblems({reports: [], docs: SYNCING}, "the removed account's emblems gone")
        self.assertEqual(driver.ask(menu=[reports]), [])
        self.assertTrue(os.path.isdir(reports), "the work account's files were kept")
        self.assertEqual(driver.close(), "")

    def test_an_earlier_nimbrel_of_one_folder_still_gets_emblems_and_its_menu(self):
        # A Nimbrel that tells SyncFolder alone and has no GetFolderStates:
        # its one folder is the first account's, its intents carry no suffix.
        root = tempfile.mkdtemp(dir=SCRATCH)
        self.addCleanup(shutil.rmtree, root)
        folder = os.path.join(root, "OneDrive")
        docs, photo = os.path.join(folder, "Docs"), os.path.join(folder, "photo.jpg")
        # A sibling whose name only starts like the folder's is outside it.
        outside = os.path.join(root, "OneDrive2", "x.txt")
        for made in (docs, os.path.dirname(outside)):
            os.makedirs(made)
        for written in (photo, outside):
            open(written, "w").close()
        nimbrel = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(__file__), "one_folder_nimbrel.py"),
                                    folder], stdout=subprocess.PIPE, text=True)
        self.addCleanup(lambda: (nimbrel.terminate(), nimbrel.wait(), nimbrel.stdout.close()))
        self.assertEqual(next_line(nimbrel.stdout), "ready\n")
        for name in FILE_MANAGERS:
            with self.subTest(file_manager=name):
                driver = Driver(name)
                self.addCleanup(lambda driver=driver: driver.process.poll() is None and driver.close())
                driver.ask(show=[docs, photo, folder, outside])
                driver.wait_emblems({docs: SYNCED, photo: SYNCED, folder: SYNCED, outside: []},
                                    "the emblems of the one folder")
                # It has no show-in-window: no Show in Nimbrel that would
                # open another file manager's window instead.
                self.assertEqual(driver.ask(menu=[docs, photo]), [["Sync Now", True], ["Exclude from Sync", True]])
                self.assertEqual(driver.ask(menu=[folder]), [])
                self.assertEqual(driver.ask(menu=[outside]), [])
                self.assertEqual(driver.ask(menu=[photo, outside]), [])
                self.assertTrue(driver.ask(activate=[docs], label="Exclude from Sync"))
                self.assertEqual(next_line(nimbrel.stdout), f"exclude {docs}\n")
                self.assertEqual(driver.close(), "")

    def answer(self, question, yes):
        dialog = wait_for_window(lambda role, name, labels: question in labels, TIMEOUT, question)
        button = find(dialog, "push button", "_Yes" if yes else "_No") or find(dialog, "push button",
                                                                              "Yes" if yes else "No")
        self.assertIsNotNone(button, question)
        click(button)


if __name__ == "__main__":
    unittest.main()
