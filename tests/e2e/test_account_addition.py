"""Adding a further account whose configuration directory already holds a
sign-in: the name is asked, then at once its folder. Only an account that
gets a folder stays: one whose window is closed at that step goes from the
settings again, and a folder another account syncs is refused with the
window kept open. A configuration folder set up by hand is used as it is
(its drive_id kept, no new sign-in); a SharePoint library is found by its
site's name and picked from the list the client prints, in either series."""
import os
import stat
import subprocess
import unittest

from harness import SandboxTestCase, activate_intent, wait_until
import library_support as lib
import signin_support as ui
from tray_support import NO_TRAY

TIMEOUT = 30
SYNCED = [{"on_sigterm": {"exit": 0}}, {"print": "Sync with Microsoft OneDrive is complete\n"}, {"wait": True}]
FOLDER_QUESTION = "The account is signed in. Its files are synced to this folder:"
NAME_QUESTION = "A name for the account, such as \u201cwork\u201d (letters, digits and hyphens):"


def continue_button(dialog):
    return ui.find(dialog, "push button", "_Continue") or ui.find(dialog, "push button", "Continue")


def cancel_button(dialog):
    return ui.find(dialog, "push button", "_Cancel") or ui.find(dialog, "push button", "Cancel")


def showing_entry(dialog):
    return next(n for n in ui._walk(dialog) if n.getRoleName() == "text" and ui._showing(n))


def labelled_by(node):
    """The names of the nodes that label `node`, as a screen reader finds them."""
    import pyatspi
    names = []
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            names += [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return names


def focused_in(node):
    import pyatspi
    return next((n for n in ui._walk(node) if n.getState().contains(pyatspi.STATE_FOCUSED)), None)


class AccountAdditionTest(SandboxTestCase):
    def start_with_work_signed_in(self):
        run = self.run_nimbrel(scenario={"runs": [{"when": ["--monitor"], "steps": SYNCED}],
                                         "default": {"steps": [{"wait": True}]}},
                               env={"NO_AT_BRIDGE": None})
        run.sign_in()
        self.folder = run.make_sync_dir(["Docs/"])
        run.write_settings({"sync_dir": self.folder, "sync_enabled": "true"})
        self.work_config = run.path(".config/onedrive-work")
        run.write_file(".config/onedrive-work/refresh_token", "work token", 0o600)
        run.start()
        self.addCleanup(run.kill_clients)
        run.stdout.wait_for(NO_TRAY, TIMEOUT)
        wait_until(lambda: run.monitor_starts(), TIMEOUT, message="the first account's monitor")
        return run

    def ask_folder(self, run):
        activate_intent("add-account")
        dialog = ui.wait_for_titled("Add Account", timeout=TIMEOUT)
        showing_entry(dialog).queryEditableText().setTextContents("work")
        ui.press(continue_button(dialog))
        dialog = ui.wait_for_window(lambda role, name, labels: FOLDER_QUESTION in labels, TIMEOUT,
                                    "the folder question")
        # Listed as soon as its name is taken.
        self.assertEqual(run.settings().get("accounts"), "work")
        return dialog

    def work_monitors(self, run):
        return [s for s in run.monitor_starts() if self.work_config in s["args"]]

    def assert_dropped(self, run):
        wait_until(lambda: not run.settings().get("accounts"), TIMEOUT, message="the half-added account gone")
        self.assertFalse(any(k.startswith("account.work.") for k in run.settings()), run.settings())
        self.assertEqual(self.work_monitors(run), [])

    def answer_folder_question(self, answer):
        """`answer`: "proposed" (Continue), "close" (Cancel), or "taken" (the
        first account's folder, then Cancel)."""
        run = self.start_with_work_signed_in()
        dialog = self.ask_folder(run)
        if answer == "taken":
            before = set(ui.texts(dialog))
            showing_entry(dialog).queryEditableText().setTextContents(self.folder)
            ui.press(continue_button(dialog))
            # Refused in the window, which stays for another answer.
            wait_until(lambda: set(ui.texts(dialog)) - before, TIMEOUT, message="the refusal")
            self.assertTrue(ui._showing(dialog))
            self.assertIn(FOLDER_QUESTION, ui.texts(dialog))
            self.assertEqual(run.settings().get("accounts"), "work")
            self.assertEqual(self.work_monitors(run), [])
        if answer == "proposed":
            ui.press(continue_button(dialog))
            monitor = wait_until(lambda: self.work_monitors(run), TIMEOUT, message="the work account's monitor")[0]
            args = monitor["args"]
            self.assertEqual(args[args.index("--syncdir") + 1], run.path("OneDrive - work"))
            self.assertEqual(run.settings().get("account.work.sync_dir"), run.path("OneDrive - work"))
        else:
            ui.press(cancel_button(dialog))
            self.assert_dropped(run)
        activate_intent("quit")
        self.assertEqual(run.wait_exit(TIMEOUT), 0, run.output())

    def test_the_proposed_folder_keeps_the_account_and_starts_its_client(self):
        self.answer_folder_question("proposed")

    def test_closing_at_the_folder_step_drops_the_account(self):
        self.answer_folder_question("close")

    def test_a_folder_another_account_syncs_is_refused_in_the_window(self):
        self.answer_folder_question("taken")

    def test_each_field_is_named_by_its_label_and_reached_by_its_letter(self):
        """Each step's field is labelled by its question (a screen reader reads
        the question with the field), the configuration folder by the choice
        it belongs to, and Alt with the question's underlined letter moves
        the focus to the field."""
        from test_file_list_accessible import press_key
        run = self.start_with_work_signed_in()
        activate_intent("add-account")
        dialog = ui.wait_for_titled("Add Account", timeout=TIMEOUT)
        wait_until(lambda: ui.visible_named("Add Account"), TIMEOUT, message="the X window")
        subprocess.run(["xdotool", "windowfocus", "--sync", str(ui.visible_named("Add Account")[0])], check=True)
        entry = showing_entry(dialog)
        self.assertEqual(labelled_by(entry), [NAME_QUESTION])
        folder = next(n for n in ui._walk(dialog) if "Use a client configuration folder set up by hand:" in
                      labelled_by(n))
        self.assertEqual((folder.getRoleName(), folder.name), ("text", "Configuration folder"))
        # From elsewhere in the window, Alt+N reaches the name.
        choice = ui.find(dialog, "radio button", "Sign in to the account")
        choice.queryComponent().grabFocus()
        wait_until(lambda: focused_in(dialog) is not None and focused_in(dialog).name == "Sign in to the account",
                   TIMEOUT, message="the choice focused")
        press_key(0x6e, alt=True)  # n
        wait_until(lambda: focused_in(dialog) is not None and labelled_by(focused_in(dialog)) == [NAME_QUESTION],
                   TIMEOUT, message=f"the name focused (now {focused_in(dialog) and focused_in(dialog).name})")
        entry.queryEditableText().setTextContents("work")
        ui.press(continue_button(dialog))
        dialog = ui.wait_for_window(lambda role, name, labels: FOLDER_QUESTION in labels, TIMEOUT,
                                    "the folder question")
        self.assertEqual(labelled_by(showing_entry(dialog)), [FOLDER_QUESTION])
        ui.press(cancel_button(dialog))
        self.assert_dropped(run)

def cmdline(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return f.read().decode("utf-8").split("\0")


def sign_in_processes():
    """Processes of the sign-in program (the namespace holds only the test's)."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/comm", encoding="utf-8") as f:
                    if f.read().strip() == "nimbrel-signin":
                        found.append(int(entry))
            except OSError:
                continue
    return found


class HandMadeFolderTest(SandboxTestCase):
    CONFIG = ('# Set up by hand for the team library\n'
              'drive_id = "b!6H_y8B-hand-made_xU5"\n'
              '; skip_dir = "Old"\n'
              'sync_dir = "~/Team Library"\n'
              'monitor_interval = "600"\n')

    def test_a_configuration_folder_set_up_by_hand_is_used_as_it_is(self):
        lib.install_standin(self)
        run = self.run_nimbrel(scenario=lib.scenario("2.5"), env={"NO_AT_BRIDGE": None})
        run.sign_in()
        run.write_settings({"sync_dir": run.make_sync_dir(["Docs/"]), "sync_enabled": "true"})
        folder = run.path("clients/team library")
        run.write_file("clients/team library/refresh_token", "team token", 0o600)
        config = run.write_file("clients/team library/config", self.CONFIG, 0o640)
        run.start()
        self.addCleanup(run.kill_clients)
        run.stdout.wait_for(NO_TRAY, lib.TIMEOUT)
        wait_until(lambda: run.monitor_starts(), lib.TIMEOUT, message="the first account's monitor")

        activate_intent("add-account")
        dialog = ui.wait_for_titled("Add Account", timeout=lib.TIMEOUT)
        lib.type_into(dialog, "team")
        lib.press_named(dialog, "radio button", "Use a client configuration folder set up by hand:")
        # Typed with a tilde, as a person may.
        lib.type_into(dialog, "~/clients/team library", "Configuration folder")
        lib.picture(dialog, "add-account-by-hand.png")
        lib.press_named(dialog, "push button", "Continue")
        dialog = lib.wait_for_step(lib.FOLDER_QUESTION)
        # The folder its configuration names is proposed.
        self.assertEqual(lib.showing_entry(dialog).queryText().getText(0, -1), run.path("Team Library"))
        lib.press_named(dialog, "push button", "Continue")

        monitor = wait_until(lambda: [s for s in run.monitor_starts() if folder in s["args"]], lib.TIMEOUT,
                             message="the account's monitor")[0]
        argv = cmdline(monitor["pid"])
        self.assertIn("--confdir", argv)
        self.assertEqual(argv[argv.index("--confdir") + 1], folder)
        self.assertEqual(argv[argv.index("--syncdir") + 1], run.path("Team Library"))
        self.assertEqual(run.settings().get("account.team.config_dir"), folder)
        # No sign-in: the token was there. (The first account's quota
        # query is a --display-quota too, in its own directory.)
        self.assertEqual([s for s in run.client_starts() if folder in s["args"] and
                          ("--display-quota" in s["args"] or "--reauth" in s["args"])], [])
        self.assertEqual(sign_in_processes(), [])
        self.assertFalse([w for w in ui.showing_windows() if w[1] != "Add Account" and "Sign" in (w[1] or "")])
        # The configuration is the user's, byte for byte, mode included.
        with open(config, encoding="utf-8") as f:
            self.assertEqual(f.read(), self.CONFIG)
        self.assertEqual(stat.S_IMODE(os.stat(config).st_mode), 0o640)
        activate_intent("quit")
        self.assertEqual(run.wait_exit(lib.TIMEOUT), 0, run.output())


class LibraryTest(SandboxTestCase):
    """The account's sign-in is in its default directory already, so the
    site is asked at once; the sign-in itself is test_net_accounts'."""

    def start(self, series, account="business"):
        lib.install_standin(self)
        run = self.run_nimbrel(scenario=lib.scenario(series, account), env={"NO_AT_BRIDGE": None})
        run.sign_in()
        run.write_settings({"sync_dir": run.make_sync_dir(["Docs/"]), "sync_enabled": "true"})
        self.work_config = run.path(".config/onedrive-work")
        run.write_file(".config/onedrive-work/refresh_token", "work token", 0o600)
        run.start()
        self.addCleanup(run.kill_clients)
        run.stdout.wait_for(NO_TRAY, lib.TIMEOUT)
        wait_until(lambda: run.monitor_starts(), lib.TIMEOUT, message="the first account's monitor")
        activate_intent("add-account")
        dialog = ui.wait_for_titled("Add Account", timeout=lib.TIMEOUT)
        lib.type_into(dialog, "work")
        lib.press_named(dialog, "radio button", lib.LIBRARY_CHOICE)
        lib.press_named(dialog, "push button", "Continue")
        return run, lib.wait_for_step(lib.SITE_QUESTION)

    def pick_a_library_after_a_wrong_name(self, series, option):
        run, dialog = self.start(series)
        # The question labels the site's field, for a screen reader.
        self.assertEqual(labelled_by(lib.showing_entry(dialog, "SharePoint site")), [lib.SITE_QUESTION])
        # The client matches the name exactly: the sites it returned are shown.
        before = lib.answer_site(dialog, "marketing")
        refusal = " ".join(lib.refusal_after(dialog, before))
        self.assertIn("\u201cmarketing\u201d", refusal)
        self.assertIn("Marketing, Engineering Team", refusal)
        self.assertIn(lib.SITE_QUESTION, ui.texts(dialog))
        lib.answer_site(dialog, "  Marketing ")
        dialog = lib.wait_for_step(lib.LIBRARY_QUESTION)
        self.assertEqual(lib.library_buttons(dialog), ["Documents", "Brand Assets"])
        self.assertIn("https://contoso.sharepoint.com/sites/Marketing/Brand Assets", ui.texts(dialog))
        lib.picture(dialog, "add-account-library.png")
        queries = lib.library_queries(run)
        self.assertEqual([q["args"] for q in queries],
                         [["--confdir", self.work_config, option + "=marketing"],
                          ["--confdir", self.work_config, option + "=Marketing"]])
        lib.press_named(dialog, "radio button", "Brand Assets")
        lib.press_named(dialog, "push button", "Continue")
        dialog = lib.wait_for_step(lib.FOLDER_QUESTION)
        config = os.path.join(self.work_config, "config")
        with open(config, encoding="utf-8") as f:
            self.assertEqual(f.read(), 'drive_id = "b!BBBB-brand_5678"\n')
        self.assertEqual(stat.S_IMODE(os.stat(config).st_mode), 0o600)
        lib.press_named(dialog, "push button", "Continue")
        monitor = wait_until(lambda: [s for s in run.monitor_starts() if self.work_config in s["args"]],
                             lib.TIMEOUT, message="the library's monitor")[0]
        self.assertEqual(monitor["args"][:2], ["--confdir", self.work_config])
        activate_intent("quit")
        self.assertEqual(run.wait_exit(lib.TIMEOUT), 0, run.output())

    def test_a_library_is_picked_from_what_2_5_lists(self):
        self.pick_a_library_after_a_wrong_name("2.5", "--get-sharepoint-drive-id")

    def test_a_library_is_picked_from_what_2_4_lists(self):
        self.pick_a_library_after_a_wrong_name("2.4", "--get-O365-drive-id")

    def personal_account_refused(self, series):
        run, dialog = self.start(series, account="personal")
        before = lib.answer_site(dialog, "Marketing")
        refusal = " ".join(lib.refusal_after(dialog, before))
        self.assertIn("personal Microsoft account", refusal)
        self.assertFalse(os.path.exists(os.path.join(self.work_config, "config")))
        # Closed at the site step: the account goes again.
        lib.press_named(dialog, "push button", "Cancel")
        wait_until(lambda: not run.settings().get("accounts"), lib.TIMEOUT, message="the half-added account gone")
        self.assertEqual([s for s in run.monitor_starts() if self.work_config in s["args"]], [])
        activate_intent("quit")
        self.assertEqual(run.wait_exit(lib.TIMEOUT), 0, run.output())

    def test_a_personal_account_is_told_it_has_no_libraries_by_2_5(self):
        self.personal_account_refused("2.5")

    def test_a_personal_account_is_told_it_has_no_libraries_by_2_4(self):
        # 2.4 says so on standard error only.
        self.personal_account_refused("2.4")


if __name__ == "__main__":
    unittest.main()
