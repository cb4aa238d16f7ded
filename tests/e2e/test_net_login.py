"""The whole sign-in as a user lives it, against a stand-in identity platform
served at the real login address on loopback: the real program, its real
WebKit sign-in window, and stand-in clients that speak like the real one."""
import base64
import errno
import hashlib
import os
import stat
import subprocess
import tempfile
import unittest
import urllib.parse

from harness import SCRATCH, SandboxTestCase, processes_named, screenshot, wait_until, children_of
from identity_platform import for_test_module
import signin_support as ui

PLATFORM = None
REAL_CLIENT = "/usr/bin/onedrive"
SCREENSHOTS = os.environ.get("NIMBREL_SCREENSHOT_DIR")
CLIENT_PKCE_URL = ui.CLIENT_AUTHORIZE_URL + "&code_challenge=Q2xpZW50T3duQ2hhbGxlbmdlLXN0YW5kLWluLXRleHQ&code_challenge_method=S256"


def setUpModule():
    global PLATFORM
    PLATFORM = for_test_module()


def tearDownModule():
    if PLATFORM:
        PLATFORM.stop()


def _is_zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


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

    def start(self, scenario, client=True, before_start=None):
        run = self.run_nimbrel(scenario=scenario, env={"NO_AT_BRIDGE": None}, client=client)
        if before_start:
            before_start(run)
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
        # Only the window: the bare root window around it is trimmed away.
        subprocess.run(["convert", path, "-trim", "+repage", path], check=True)

    def assert_client_had_no_session(self, run):
        env = run.client_starts()[0]["env"]
        self.assertEqual((env["DISPLAY"], env["WAYLAND_DISPLAY"], env["XDG_SESSION_TYPE"]), (None, None, None))

    def assert_signed_in(self, run, token):
        path = run.path(".config/onedrive/refresh_token")
        wait_until(lambda: os.path.exists(path), timeout=60, message="the token file")
        with open(path, encoding="utf-8") as f:
            self.assertEqual(f.read(), token)
        self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o600)
        # The token is the sign-in: the program keeps no flag of its own.
        self.assertNotIn("is_logged_in", run.settings())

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
        # (The main window's own client runs may refresh the token later: only the exchange counts here.)
        body, = [r[3] for r in PLATFORM.requests_to("/common/oauth2/v2.0/token", "POST")
                 if "grant_type=authorization_code" in r[3]]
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
        run.stdout.wait_for("Captured Redirect URI: " + ui.REDIRECT_URI)

        self.start_sync_from_first_run_window(run)

    def test_sign_in_on_a_bare_home_survives_a_restart(self):
        # A new account's home holds nothing, not even ~/.config; with
        # XDG_CONFIG_HOME set, everything belongs below it instead.
        for name, config_home_below in (("bare home", None), ("XDG_CONFIG_HOME", "x/conf")):
            with self.subTest(name):
                started = []
                try:
                    self.sign_in_then_restart(config_home_below, started)
                finally:
                    # One Nimbrel per session bus: a run left over by a failed
                    # case would take the next case's starts for second starts.
                    for run in started:
                        run.stop()

    def sign_in_then_restart(self, config_home_below, started):
        PLATFORM.reset()
        home = tempfile.mkdtemp(prefix="bare-home-", dir=SCRATCH)
        config_home = os.path.join(home, config_home_below or ".config")
        env = {"NO_AT_BRIDGE": None, "XDG_CONFIG_HOME": config_home if config_home_below else None}
        made = [os.path.join(home, ".config")] if not config_home_below else [os.path.join(home, "x"), config_home]
        made += [os.path.join(config_home, "onedrive"), os.path.join(config_home, "nimbrel")]

        run = self.run_nimbrel(scenario=waiting_client(), env=env, home=home)
        started.append(run)
        run.start()
        self.addCleanup(self.assert_no_secret_printed, run)
        token = os.path.join(config_home, "onedrive", "refresh_token")
        wait_until(lambda: os.path.exists(token), timeout=60, message="the token file")
        ui.wait_for_titled("Configure Sync Directory")
        self.assertEqual(read_text(token), PLATFORM.refresh_token)
        self.assertEqual(stat.S_IMODE(os.stat(token).st_mode), 0o600)
        for directory in made:
            self.assertEqual(stat.S_IMODE(os.stat(directory).st_mode), 0o700, directory)
        self.assertNotIn("Error", run.stderr.text())
        self.start_sync_from_first_run_window(run)
        settings = os.path.join(config_home, "nimbrel", "config")
        wait_until(lambda: "sync_dir=" + run.path("OneDrive") in read_text(settings), message="sync_dir saved")
        run.stop()

        # The restart presses nothing: no accessibility bridge, which only
        # slows a start down.
        again = self.run_nimbrel(scenario={"default": {"steps": [{"wait": True}]}},
                                 env=dict(env, NO_AT_BRIDGE="1"), home=home)
        started.append(again)
        again.start()
        again.stdout.wait_for("User is logged in.", timeout=60)
        try:
            starts = again.wait_for_client_start(timeout=60)
        except AssertionError as error:
            raise AssertionError(f"{error}\n{again.output()}\nsettings: {read_text(settings)!r}\n"
                                 f"first run:\n{run.output()}") from None
        self.assertIn("--monitor", starts[0]["args"])
        self.assertEqual(again.stdout.find("Starting login process"), -1, again.output())

    @unittest.skipUnless(os.access(REAL_CLIENT, os.X_OK), "the real client is not installed")
    def test_real_client_is_signed_in_by_the_program(self):
        # No stand-in: the program finds Debian's client (2.4.23) itself. That
        # version refuses --display-quota; the retry with --reauth asks for the
        # redirect the way every version does without a desktop.
        run = self.start({}, client=False)
        run.stdout.wait_for("Login failed with reauth requirement. Retrying with --reauth...", timeout=60)
        # Why it retried: this version of the client refuses the option.
        refused = subprocess.run([REAL_CLIENT, "--display-quota"], env=run.env, capture_output=True, text=True,
                                 timeout=60)
        self.assertIn("Unrecognized option --display-quota", refused.stdout + refused.stderr)
        # The client asked for the redirect: the sign-in page is up.
        run.stdout.wait_for("Sign-in window started (", timeout=60)
        client, = [pid for pid in children_of(run.process.pid) if pid in processes_named("onedrive")]
        ui.wait_for_titled("Configure Sync Directory", timeout=90)
        self.assert_signed_in(run, PLATFORM.refresh_token)
        body, = [r[3] for r in PLATFORM.requests_to("/common/oauth2/v2.0/token", "POST")
                 if "grant_type=authorization_code" in r[3]]
        self.assertIn("&code=" + urllib.parse.quote(PLATFORM.code, safe=""), body)
        wait_until(lambda: client not in processes_named("onedrive"), message="the real client's end")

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
        scenario = waiting_client()
        scenario["runs"][0]["steps"].insert(0, {"spawn_child": True})
        run = self.start(scenario)
        ui.wait_for_titled("OneDrive Login")
        PLATFORM.wait_for_request("/common/static/painted")
        self.shot("sign-in-window.png")
        client = run.client_starts()[0]["pid"]
        helper = run.client_events("child")[0]["child_pid"]
        ui.close_window("OneDrive Login")
        self.assertEqual(run.wait_exit(60), 0, run.output())
        # The whole process group hears it: what the client started ends too.
        wait_until(lambda: client not in processes_named("onedrive-cli"), message="the login client's end")
        wait_until(lambda: not os.path.exists(f"/proc/{helper}") or _is_zombie(helper),
                   message="the end of the client's own child")
        self.assertNotIn("Login Error", run.stdout.text() + run.stderr.text())
        self.assertFalse(os.path.exists(run.path(".config/onedrive/refresh_token")))

    def test_client_that_asks_for_reauth_while_the_page_shows_ends_the_program(self):
        PLATFORM.delay_ms = None
        gate = tempfile.mktemp(prefix="gate-", dir=SCRATCH)
        expired = ("ERROR: You will need to issue a --reauth and re-authorise this client to obtain a fresh auth "
                   "token.\n")
        run = self.start({"runs": [{"when": ["--display-quota"], "steps": [
            {"print": ui.sign_in_prompt(ui.CLIENT_AUTHORIZE_URL)}, {"wait_for_file": gate},
            {"print": expired}, {"exit": 1}]}], "default": {"steps": [{"wait": True}]}})
        PLATFORM.wait_for_request("/common/static/painted")
        open(gate, "w").close()
        # The window goes with the client, and that counts as giving up the sign-in.
        self.assertEqual(run.wait_exit(60), 0, run.output())
        self.assertFalse(os.path.exists(run.path(".config/onedrive/refresh_token")))

    def test_client_gone_before_the_redirect_is_written_is_a_failure_not_a_crash(self):
        gate = tempfile.mktemp(prefix="gate-", dir=SCRATCH)
        run = self.start({"runs": [{"when": ["--display-quota"], "steps": [
            {"print": ui.sign_in_prompt(CLIENT_PKCE_URL)}, {"wait_for_file": gate},
            {"print": "An empty or invalid response uri was entered\n"}, {"exit": 1}]}]})
        # The program pauses before it writes; the client ends in that pause.
        run.stdout.wait_for("Sending Redirect URI to CLI stdin.", timeout=60)
        open(gate, "w").close()
        labels, ok = ui.wait_for_dialog()
        self.assertIn("Login failed.\n\nExit Code: 1\n\nClient Output:\n" + ui.sign_in_prompt(CLIENT_PKCE_URL) +
                      "An empty or invalid response uri was entered\n", labels)
        ok()
        self.assertEqual(run.wait_exit(60), 0, run.output())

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

    def full_config_directory(self, run):
        """The client's configuration directory as a small tmpfs of its own
        (this test's mount namespace), filled up."""
        directory = run.path(".config/onedrive")
        os.makedirs(directory, mode=0o700)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k,mode=0700", "tmpfs", directory], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", directory])
        with open(os.path.join(directory, "filler"), "wb", buffering=0) as filler:
            try:
                while True:
                    filler.write(b"\0" * 4096)
            except OSError as error:
                self.assertEqual(error.errno, errno.ENOSPC)
        return directory

    def test_token_on_a_full_disk_is_a_failed_sign_in(self):
        # (That an old token stays as it was is the unit test's: with one in
        # place the program would not sign in.)
        run = self.run_nimbrel(scenario=waiting_client(), env={"NO_AT_BRIDGE": None})
        directory = self.full_config_directory(run)
        run.start()
        self.addCleanup(self.assert_no_secret_printed, run)
        labels, ok = ui.wait_for_dialog()
        self.assertIn("Login Error", labels)
        self.assertIn("Login failed.\n\nThe refresh token could not be saved: " +
                      os.path.join(directory, "refresh_token") + ": No space left on device", labels)
        self.assertEqual(os.listdir(directory), ["filler"], "no empty token file, no temporary file")
        self.assertEqual(run.stdout.find("Refresh token saved"), -1)
        self.assertNotIn("Configure Sync Directory", [name for _, name, _ in ui.showing_windows()])
        ok()
        self.assertEqual(run.wait_exit(60), 0, run.output())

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
