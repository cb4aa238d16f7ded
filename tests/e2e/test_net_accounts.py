"""Adding a second account through the whole sign-in, against the stand-in
identity platform at the real login address: the window asks the name, the
sign-in page signs in into the account's own configuration directory (the
token 0600 there, nothing written into the first account's), the window
asks the sync folder, and the account's client starts beside the first's.
A SharePoint library is added the same way, with the site's name and the
library asked between the sign-in and the folder."""
import os
import stat
import unittest

from harness import SandboxTestCase, activate_intent, wait_until
from identity_platform import for_test_module
import library_support as lib
import signin_support as ui
from tray_support import NO_TRAY

PLATFORM = None
TIMEOUT = 60
SYNCED = [{"on_sigterm": {"exit": 0}}, {"print": "Sync with Microsoft OneDrive is complete\n"}, {"wait": True}]


def setUpModule():
    global PLATFORM
    PLATFORM = for_test_module()


def tearDownModule():
    if PLATFORM:
        PLATFORM.stop()


def files_below(directory):
    """Every file below `directory` by its inode and mode. The installed
    client answers the first account's own status report: it makes its
    database there and, with the stand-in platform answering it too, writes
    its refreshed token into the same file. Nimbrel replaces a token as a
    new file, so a file that is still the same one was not Nimbrel's doing."""
    found = {}
    for root, _, names in os.walk(directory):
        for name in names:
            if name.startswith("items.sqlite3"):
                continue
            path = os.path.join(root, name)
            info = os.stat(path)
            found[path] = (info.st_ino, stat.S_IMODE(info.st_mode))
    return found


class NetAccountsTest(SandboxTestCase):
    def setUp(self):
        super().setUp()
        if PLATFORM is None:
            self.skipTest("needs the private network namespace of test_net_*.py")
        PLATFORM.reset()

    def test_adding_an_account_signs_in_into_its_own_directory_then_asks_its_folder(self):
        PLATFORM.delay_ms = 300
        # The new account's client signs in (the program's own challenge,
        # so the page exchanges the code); every monitor syncs.
        scenario = {"runs": [
            {"when": ["--display-quota"], "steps": [
                {"on_sigterm": {"exit": 0}}, {"print": ui.sign_in_prompt(ui.CLIENT_AUTHORIZE_URL)},
                {"read_line": True}]},
            {"when": ["--monitor"], "steps": SYNCED},
        ], "default": {"steps": [{"wait": True}]}}
        run = self.run_nimbrel(scenario=scenario, env={"NO_AT_BRIDGE": None})
        run.sign_in()
        folder = run.make_sync_dir(["Docs/"])
        run.write_settings({"sync_dir": folder, "sync_enabled": "true"})
        first_files = files_below(run.path(".config/onedrive"))
        run.start()
        self.addCleanup(run.kill_clients)
        run.stdout.wait_for(NO_TRAY, TIMEOUT)
        wait_until(lambda: run.monitor_starts(), TIMEOUT, message="the first account's monitor")

        activate_intent("add-account")
        dialog = ui.wait_for_titled("Add Account", timeout=TIMEOUT)
        entry = next(n for n in ui._walk(dialog) if n.getRoleName() == "text")
        entry.queryEditableText().setTextContents("work")
        ui.press(ui.find(dialog, "push button", "_Continue") or ui.find(dialog, "push button", "Continue"))

        work_config = run.path(".config/onedrive-work")
        token = os.path.join(work_config, "refresh_token")
        wait_until(lambda: os.path.exists(token), TIMEOUT, message="the work account's token")
        with open(token, encoding="utf-8") as f:
            self.assertEqual(f.read(), PLATFORM.refresh_token)
        self.assertEqual(stat.S_IMODE(os.stat(token).st_mode), 0o600)
        login = [s for s in run.client_starts() if "--display-quota" in s["args"] or "--reauth" in s["args"]]
        self.assertTrue(login and all(work_config in s["args"] for s in login), login)

        # Then its folder, proposed as ~/OneDrive - work.
        dialog = ui.wait_for_window(
            lambda role, name, labels: "The account is signed in. Its files are synced to this folder:" in labels,
            TIMEOUT, "the folder question")
        ui.press(ui.find(dialog, "push button", "_Continue") or ui.find(dialog, "push button", "Continue"))
        work_folder = run.path("OneDrive - work")
        monitor = wait_until(lambda: [s for s in run.monitor_starts() if work_config in s["args"]], TIMEOUT,
                             message="the work account's monitor")[0]
        args = monitor["args"]
        self.assertEqual(args[args.index("--syncdir") + 1], work_folder)
        self.assertTrue(os.path.isdir(work_folder))
        settings = run.settings()
        self.assertEqual(settings["accounts"], "work")
        self.assertEqual(settings["account.work.config_dir"], work_config)
        self.assertEqual(settings["account.work.sync_dir"], work_folder)
        self.assertEqual(settings["sync_dir"], folder)
        # Nothing of the new account went into the first one's directory.
        self.assertEqual(files_below(run.path(".config/onedrive")), first_files)
        first = [s for s in run.monitor_starts() if work_config not in s["args"]][0]
        self.assertFalse(any(e["pid"] == first["pid"] for e in run.client_events("exit")),
                         "the first account's monitor ended")
        activate_intent("quit")
        self.assertEqual(run.wait_exit(TIMEOUT), 0, run.output())

    def test_a_sharepoint_library_is_chosen_after_the_sign_in(self):
        PLATFORM.delay_ms = 300
        lib.install_standin(self)
        run = self.run_nimbrel(env={"NO_AT_BRIDGE": None})
        work_config = run.path(".config/onedrive-work")
        # The new account's client signs in; the installed one answers the
        # version and the libraries' query as 2.5.4 does.
        run.set_scenario(lib.scenario("2.5", extra_runs=[
            {"when": ["--display-quota", work_config], "steps": [
                {"on_sigterm": {"exit": 0}}, {"print": ui.sign_in_prompt(ui.CLIENT_AUTHORIZE_URL)},
                {"read_line": True}]}]))
        run.sign_in()
        run.write_settings({"sync_dir": run.make_sync_dir(["Docs/"]), "sync_enabled": "true"})
        first_files = files_below(run.path(".config/onedrive"))
        run.start()
        self.addCleanup(run.kill_clients)
        run.stdout.wait_for(NO_TRAY, TIMEOUT)
        wait_until(lambda: run.monitor_starts(), TIMEOUT, message="the first account's monitor")

        activate_intent("add-account")
        dialog = ui.wait_for_titled("Add Account", timeout=TIMEOUT)
        lib.type_into(dialog, "work")
        lib.press_named(dialog, "radio button", lib.LIBRARY_CHOICE)
        lib.press_named(dialog, "push button", "Continue")
        token = os.path.join(work_config, "refresh_token")
        wait_until(lambda: os.path.exists(token), TIMEOUT, message="the work account's token")
        self.assertEqual(stat.S_IMODE(os.stat(token).st_mode), 0o600)

        # Asked only once the sign-in is there, and in its directory.
        dialog = lib.wait_for_step(lib.SITE_QUESTION)
        self.assertEqual(lib.library_queries(run), [])
        lib.answer_site(dialog, "Marketing")
        dialog = lib.wait_for_step(lib.LIBRARY_QUESTION)
        self.assertEqual([q["args"] for q in lib.library_queries(run)],
                         [["--confdir", work_config, "--get-sharepoint-drive-id=Marketing"]])
        self.assertEqual(lib.library_buttons(dialog), ["Documents", "Brand Assets"])
        lib.picture(dialog, "add-account-library.png")
        lib.press_named(dialog, "radio button", "Brand Assets")
        lib.press_named(dialog, "push button", "Continue")

        dialog = lib.wait_for_step(lib.FOLDER_QUESTION)
        lib.press_named(dialog, "push button", "Continue")
        monitor = wait_until(lambda: [s for s in run.monitor_starts() if work_config in s["args"]], TIMEOUT,
                             message="the library's monitor")[0]
        self.assertEqual(monitor["args"][monitor["args"].index("--syncdir") + 1], run.path("OneDrive - work"))
        with open(os.path.join(work_config, "config"), encoding="utf-8") as f:
            self.assertEqual(f.read(), 'drive_id = "b!BBBB-brand_5678"\n')
        self.assertEqual(run.settings()["account.work.config_dir"], work_config)
        self.assertEqual(files_below(run.path(".config/onedrive")), first_files)
        activate_intent("quit")
        self.assertEqual(run.wait_exit(TIMEOUT), 0, run.output())


if __name__ == "__main__":
    unittest.main()
