"""Adding a further account whose configuration directory already holds a
sign-in: the name is asked, then at once its folder. Only an account that
gets a folder stays: one whose window is closed at that step goes from the
settings again, and a folder another account syncs is refused with the
window kept open."""
import os
import subprocess
import unittest

from harness import SandboxTestCase, activate_intent, wait_until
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
        it as the field's name), the folder button by the choice it belongs
        to, and Alt with the question's underlined letter moves the focus to
        the field."""
        from test_file_list_accessible import press_key
        run = self.start_with_work_signed_in()
        activate_intent("add-account")
        dialog = ui.wait_for_titled("Add Account", timeout=TIMEOUT)
        wait_until(lambda: ui.visible_named("Add Account"), TIMEOUT, message="the X window")
        subprocess.run(["xdotool", "windowfocus", "--sync", str(ui.visible_named("Add Account")[0])], check=True)
        entry = showing_entry(dialog)
        self.assertEqual(labelled_by(entry), [NAME_QUESTION])
        chooser = next(n for n in ui._walk(dialog) if "Use a client configuration folder set up by hand:" in
                       labelled_by(n))
        self.assertNotEqual(chooser.getRoleName(), "radio button")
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

if __name__ == "__main__":
    unittest.main()
