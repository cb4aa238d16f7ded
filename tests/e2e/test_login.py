"""The login conversation with the client when no sign-in page is shown: the
client's end is judged on all it printed, one retry with --reauth, and the
failure dialog. (The sign-in page itself: test_net_login.py.)"""
import os
import unittest

from harness import SandboxTestCase, wait_until
import signin_support as ui

REFUSED = "An empty or invalid response uri was entered\n"
EXPIRED = ("AADSTS50173: The provided grant has expired due to it being revoked.\n"
           "ERROR: You will need to issue a --reauth and re-authorise this client to obtain a fresh auth token.\n")
REAUTH_FAILED = ("Deleting the saved authentication status ... re-authentication requested\n"
                 "AADSTS70000: The provided value for the input parameter 'code' is not valid.\n")


def failure_text(code, output):
    return "Login failed.\n\nExit Code: %d\n\nClient Output:\n%s" % (code, output)


class LoginFlowTest(SandboxTestCase):
    def start(self, scenario):
        run = self.run_nimbrel(scenario=scenario, env={"NO_AT_BRIDGE": None})
        return run.start()

    def answer_failure(self, run, expected):
        labels, ok = ui.wait_for_dialog()
        self.assertIn("Login Error", labels)
        self.assertIn(expected, labels)
        ok()
        self.assertEqual(run.wait_exit(60), 0, run.output())

    def test_failed_client_is_reported_with_everything_it_printed(self):
        # A burst of output right before the end: the last words must still be judged and shown.
        chatter = "Fetching items from the OneDrive API for Drive ID: b!stand-in ....\n"
        cases = [
            # Offline is no failure any more (it waits for the network); a
            # refused sign-in after the same burst is.
            ("burst, then refused", [{"repeat": chatter, "count": 1500}, {"print": REFUSED}, {"exit": 1}],
             failure_text(1, chatter * 1500 + REFUSED)),
            ("exit 0 without a token file", [{"print": "Nothing to do\n"}, {"exit": 0}],
             failure_text(0, "Nothing to do\n")),
            ("killed", [{"print": "Starting\n"}, {"signal": "KILL"}], failure_text(-1, "Starting\n")),
        ]
        for name, steps, expected in cases:
            with self.subTest(name):
                run = self.start({"runs": [{"when": ["--display-quota"], "steps": steps}]})
                self.answer_failure(run, expected)
                self.assertEqual(len(run.client_starts()), 1)

    def test_reauth_phrase_retries_once_with_reauth(self):
        run = self.start({"runs": [
            {"when": ["--display-quota"], "steps": [{"print": EXPIRED}, {"exit": 1}]},
            {"when": ["--reauth"], "steps": [{"print": REAUTH_FAILED}, {"exit": 1}]}]})
        # The retry's output alone: the first attempt's words are not mixed in.
        self.answer_failure(run, failure_text(1, REAUTH_FAILED))
        self.assertEqual([s["args"] for s in run.client_starts()],
                         [["--display-quota", "--verbose"], ["--reauth", "--verbose"]])
        run.stdout.wait_for("Login failed with reauth requirement. Retrying with --reauth...")

    def test_client_that_signs_in_by_itself_leads_to_the_first_run_window(self):
        run = self.start({"runs": [
            {"when": ["--display-quota"], "steps": [{"print": EXPIRED}, {"exit": 1}]},
            {"when": ["--reauth"], "steps": [
                {"write_file": "~/.config/onedrive/refresh_token", "content": "token", "mode": "0600"},
                {"print": "The application has been successfully authorised, but no extra command options have "
                          "been specified.\n"},
                {"exit": 0}]}]})
        ui.wait_for_titled("Configure Sync Directory")
        # Signed in is the client's token; the program keeps no flag of its own.
        self.assertTrue(os.path.exists(run.path(".config/onedrive/refresh_token")))
        self.assertNotIn("is_logged_in", run.settings())
        self.assertEqual([name for _, name, _ in ui.showing_windows()], ["Configure Sync Directory"])


if __name__ == "__main__":
    unittest.main()
