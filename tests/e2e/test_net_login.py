"""The whole sign-in as a user lives it, against a stand-in identity platform
served at the real login address on loopback: the real program, its real
WebKit sign-in window, and stand-in clients that speak like the real one."""
import base64
import hashlib
import os
import stat
import tempfile
import unittest
import urllib.parse

from harness import SCRATCH, SandboxTestCase, processes_named, screenshot, wait_until, in_sandbox
from identity_platform import IdentityPlatform
import signin_support as ui

PLATFORM = None
SCREENSHOTS = os.environ.get("NIMBREL_SCREENSHOT_DIR")
CLIENT_PKCE_URL = ui.CLIENT_AUTHORIZE_URL + "&code_challenge=Q2xpZW50T3duQ2hhbGxlbmdlLXN0YW5kLWluLXRleHQ&code_challenge_method=S256"


def setUpModule():
    global PLATFORM
    if in_sandbox() and os.environ.get("NIMBREL_SANDBOX_NET") == "1":
        PLATFORM = IdentityPlatform().start()


def tearDownModule():
    if PLATFORM:
        PLATFORM.stop()


def s256(verifier):
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).decode("ascii").rstrip("=")


def waiting_client(url=ui.CLIENT_AUTHORIZE_URL, then=(), gate=None):
    """A login client that prints the URL (once `gate` exists, if given), reads
    the redirect and goes on with `then`; SIGTERM ends it with status 0, as it
    does the real 2.5 client."""
    return {"runs": [{"when": ["--display-quota"], "steps": [
        {"on_sigterm": {"exit": 0}},
        {"print": "Reading configuration file: /home/user/.config/onedrive/config\n"},
        *([{"wait_for_file": gate}] if gate else []),
        {"print": ui.sign_in_prompt(url)},
        {"read_line": True},
        *then,
    ]}], "default": {"steps": [{"wait": True}]}}


class NetLoginTest(SandboxTestCase):
    def setUp(self):
        super().setUp()
        if PLATFORM is None:
            self.skipTest("needs the private network namespace of test_net_*.py")
        PLATFORM.reset()

    def start(self, scenario):
        run = self.run_nimbrel(scenario=scenario, env={"NO_AT_BRIDGE": None})
        run.start()
        self.addCleanup(self.assert_no_secret_printed, run)
        return run

    def assert_no_secret_printed(self, run):
        run.stop()
        for secret in (PLATFORM.code, PLATFORM.refresh_token, "stand-in-access-token"):
            self.assertNotIn(secret, run.stdout.text(), "a secret reached standard output")
            self.assertNotIn(secret, run.stderr.text(), "a secret reached standard error")

    def shot(self, name):
        """A screenshot for docs/, when asked for; the web view paints a moment
        after the page says it is shown, so a blank screen is taken again."""
        if not SCREENSHOTS:
            return
        path = os.path.join(SCREENSHOTS, name)
        wait_until(lambda: os.path.getsize(screenshot(path)) > 1500, timeout=30, interval=0.2,
                   message="a painted screen")

    def assert_client_had_no_session(self, run):
        env = run.client_starts()[0]["env"]
        self.assertEqual((env["DISPLAY"], env["WAYLAND_DISPLAY"], env["XDG_SESSION_TYPE"]), (None, None, None))

    def assert_signed_in(self, run, token):
        path = run.path(".config/onedrive/refresh_token")
        wait_until(lambda: os.path.exists(path), timeout=60, message="the token file")
        with open(path, encoding="utf-8") as f:
            self.assertEqual(f.read(), token)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        wait_until(lambda: run.settings().get("is_logged_in") == "true", message="is_logged_in=true")

    def start_sync_from_first_run_window(self, run):
        window = ui.wait_for_titled("Configure Sync Directory")
        self.assertEqual([name for _, name, _ in ui.showing_windows()], ["Configure Sync Directory"],
                         "the sign-in's windows are gone")
        self.assertIn("Please confirm the location to sync your OneDrive files.", ui.texts(window))
        self.shot("first-run-window.png")
        ui.press(ui.find(window, "push button", "Start Sync"))
        starts = run.wait_for_client_start(count=2, timeout=60)
        self.assertIn("--monitor", starts[-1]["args"])

    def test_own_pkce_exchange_signs_in_and_ends_the_waiting_client(self):
        PLATFORM.delay_ms = 300
        PLATFORM.token_delay_s = 2
        gate = tempfile.mktemp(prefix="gate-", dir=SCRATCH)
        run = self.start(waiting_client(gate=gate))
        ui.wait_for_label("Processing login...")
        self.shot("startup-window.png")
        open(gate, "w").close()

        # While the program's own exchange runs, a window says so.
        ui.wait_for_label("Completing login, please wait...")
        self.assert_signed_in(run, PLATFORM.refresh_token)
        wait_until(lambda: run.client_events("exit"), message="the login client's end")
        self.assertEqual(run.client_events("exit")[0].get("reason"), "sigterm")
        self.assertEqual(run.client_events("stdin"), [], "the redirect went to the program, not to the client")
        self.assert_client_had_no_session(run)

        # The authorize request carried our challenge; the token request proves the matching verifier.
        authorize = urllib.parse.parse_qs(PLATFORM.requests_to("/common/oauth2/v2.0/authorize")[0][2])
        self.assertEqual(authorize["code_challenge_method"], ["S256"])
        self.assertEqual(authorize["client_id"], [ui.CLIENT_ID])
        (_, _, _, body), = PLATFORM.requests_to("/common/oauth2/v2.0/token", "POST")
        fields = [field.split("=", 1) for field in body.split("&")]
        self.assertEqual([name for name, _ in fields],
                         ["client_id", "grant_type", "code", "redirect_uri", "code_verifier"])
        values = {name: urllib.parse.unquote(value) for name, value in fields}
        self.assertEqual(values["client_id"], ui.CLIENT_ID)
        self.assertEqual(values["grant_type"], "authorization_code")
        self.assertEqual(values["code"], PLATFORM.code)
        self.assertEqual(values["redirect_uri"], ui.REDIRECT_URI)
        self.assertEqual(s256(values["code_verifier"]), authorize["code_challenge"][0])
        self.assertEqual(PLATFORM.content_types, ["application/x-www-form-urlencoded"])
        self.assertEqual(PLATFORM.requests_to("/common/oauth2/nativeclient"), [], "the redirect page was loaded")
        run.stdout.wait_for("DEBUG: Captured Redirect URI: " + ui.REDIRECT_URI)

        self.start_sync_from_first_run_window(run)

    def test_client_pkce_gets_the_redirect_on_its_standard_input(self):
        run = self.start(waiting_client(CLIENT_PKCE_URL, then=[
            {"sleep": 2},
            {"write_file": "~/.config/onedrive/refresh_token", "content": "client-saved-token", "mode": "0600"},
            {"print": "The application has been successfully authorised, but no extra command options have been "
                      "specified.\n"},
            {"exit": 0}]))
        ui.wait_for_label("Finalizing login, please wait...")
        self.assert_signed_in(run, "client-saved-token")
        stdin = run.client_events("stdin")
        self.assertEqual([e["data"] for e in stdin],
                         ["https://login.microsoftonline.com/common/oauth2/nativeclient?code=" + PLATFORM.code + "\n"])
        (_, _, query, _), = PLATFORM.requests_to("/common/oauth2/v2.0/authorize")
        self.assertEqual("https://login.microsoftonline.com/common/oauth2/v2.0/authorize?" + query, CLIENT_PKCE_URL,
                         "a URL with the client's own challenge is shown unchanged")
        self.assertEqual(PLATFORM.requests_to("/common/oauth2/v2.0/token"), [])
        self.assert_client_had_no_session(run)
        self.start_sync_from_first_run_window(run)

    def test_closing_the_sign_in_window_quits_and_ends_the_client(self):
        PLATFORM.delay_ms = None
        run = self.start(waiting_client())
        ui.wait_for_titled("OneDrive Login")
        PLATFORM.wait_for_request("/common/static/painted")
        self.shot("sign-in-window.png")
        client = run.client_starts()[0]["pid"]
        ui.close_window("OneDrive Login")
        self.assertEqual(run.wait_exit(60), 0, run.output())
        wait_until(lambda: client not in processes_named("onedrive-cli"), message="the login client's end")
        self.assertNotIn("Login Error", run.stdout.text() + run.stderr.text())
        self.assertFalse(os.path.exists(run.path(".config/onedrive/refresh_token")))

    def test_error_redirect_reports_the_missing_code(self):
        PLATFORM.redirect_error = True
        run = self.start(waiting_client())
        labels, ok = ui.wait_for_dialog()
        self.assertIn("Login Error", labels)
        self.assertIn("Could not extract authorization code from redirect URL.", labels)
        ok()
        self.assertEqual(run.wait_exit(60), 0, run.output())
        self.assertEqual(PLATFORM.requests_to("/common/oauth2/v2.0/token"), [], "no request without a code")
        self.assertFalse(os.path.exists(run.path(".config/onedrive/refresh_token")))

    def test_token_endpoint_error_is_shown_and_ends_the_program(self):
        PLATFORM.token_status = 400
        PLATFORM.token_body = ('{"error":"invalid_grant","error_description":"AADSTS70000: The provided value for the '
                               'input parameter \'code\' is not valid.","error_codes":[70000]}')
        run = self.start(waiting_client())
        labels, ok = ui.wait_for_dialog()
        self.assertIn("Login Error", labels)
        self.assertIn("Token exchange failed (HTTP 400).\n\nServer response:\n" + PLATFORM.token_body, labels)
        ok()
        self.assertEqual(run.wait_exit(60), 0, run.output())
        self.assertFalse(os.path.exists(run.path(".config/onedrive/refresh_token")))

    def test_tokens_in_an_unusable_response_are_hidden_in_the_dialog(self):
        PLATFORM.token_body = '{"token_type":"Bearer","access_token":"EwB4A8l6BAAU-stand-in-access-token"}'
        run = self.start(waiting_client())
        labels, ok = ui.wait_for_dialog()
        self.assertIn('Token exchange failed (HTTP 200).\n\nServer response:\n'
                      '{"token_type":"Bearer","access_token":"[hidden]"}', labels)
        ok()
        self.assertEqual(run.wait_exit(60), 0, run.output())


if __name__ == "__main__":
    unittest.main()
