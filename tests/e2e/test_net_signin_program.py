"""The sign-in program (nimbrel-signin) on its own, as Nimbrel runs it: the
authorize address as its one argument, the redirect back as one line on its
standard output (or, asked on its standard input, the code exchanged and the
token saved by the program itself), its exit status for how the window ended,
against the stand-in identity platform at the real login address."""
import codecs
import os
import stat
import subprocess
import tempfile
import threading
import unittest

from harness import SCRATCH, SOURCE_DIR, SandboxTestCase, wait_until, children_of
from identity_platform import SESSION_COOKIE, for_test_module
import signin_support as ui

PROGRAM = os.environ.get("NIMBREL_SIGNIN_BINARY", os.path.join(SOURCE_DIR, "build", "asan", "nimbrel-signin"))
AUTHORIZE = ui.CLIENT_AUTHORIZE_URL
REDIRECT = ui.REDIRECT_URI
CAPTURED, CLOSED, FAILED = 0, 1, 2
VERIFIER = "stand-in-verifier-dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"
EXCHANGE_REQUEST = f"exchange\t{VERIFIER}\t{ui.CLIENT_ID}\t{REDIRECT}\n".encode("ascii")


def answers(out):
    """The program's answer lines, each as its fields with C escapes undone."""
    return [[codecs.decode(field, "unicode_escape") for field in line.split("\t")] for line in out.splitlines()]
PLATFORM = None


def setUpModule():
    global PLATFORM
    PLATFORM = for_test_module()


def tearDownModule():
    if PLATFORM:
        PLATFORM.stop()


def holders_of(pipe):
    """Every process but this one with a descriptor on the pipe that `pipe`
    (a file object of ours) is one end of."""
    wanted = f"pipe:[{os.fstat(pipe.fileno()).st_ino}]"
    found = set()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        if int(pid) == os.getpid():
            continue
        try:
            fds = os.listdir(f"/proc/{pid}/fd")
        except OSError:
            continue
        for fd in fds:
            try:
                if os.readlink(f"/proc/{pid}/fd/{fd}") == wanted:
                    found.add(int(pid))
            except OSError:
                continue
    return found


class SignIn:
    """One run of the sign-in program with a HOME of its own, its input a
    pipe held open by the test as Nimbrel holds it."""

    def __init__(self, args, env=None):
        self.home = tempfile.mkdtemp(prefix="signin-home-", dir=SCRATCH)
        environment = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") or k == "XDG_RUNTIME_DIR"}
        environment.update({"HOME": self.home, "NO_AT_BRIDGE": "1", "G_MESSAGES_DEBUG": "Nimbrel"})
        for key, value in (env or {}).items():
            if value is None:
                environment.pop(key, None)
            else:
                environment[key] = value
        self.process = subprocess.Popen([PROGRAM, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=environment)
        self._stderr = []
        self._reader = threading.Thread(target=lambda: self._stderr.append(self.process.stderr.read()), daemon=True)
        self._reader.start()

    def finish(self, timeout=60):
        """Exit status, standard output, standard error."""
        code = self.process.wait(timeout)
        out = self.process.stdout.read().decode("utf-8")
        self._reader.join(10)
        return code, out, b"".join(self._stderr).decode("utf-8", "replace")

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            stream.close()

    def files_left_in_home(self):
        left = [os.path.relpath(os.path.join(root, name), self.home)
                for root, dirs, files in os.walk(self.home) for name in dirs + files]
        # Where IBus is installed (GNOME Shell brings it), GTK's input method
        # module makes the folder it watches for the IBus daemon's address,
        # as in every GTK program of the session: the desktop's, not the
        # sign-in's.
        left = [path for path in left if path != ".config/ibus" and not path.startswith(".config/ibus/")]
        if left == [".config"]:
            left = []
        return left


class SignInProgramTest(SandboxTestCase):
    def setUp(self):
        super().setUp()
        if PLATFORM is None:
            self.skipTest("needs the private network namespace of test_net_*.py")
        PLATFORM.reset()

    def sign_in(self, args=(AUTHORIZE,), env=None):
        run = SignIn(list(args), env)
        self.addCleanup(run.stop)
        return run

    def wait_for_page(self, run):
        PLATFORM.wait_for_request("/common/static/painted")
        wait_until(lambda: ui.visible_named("OneDrive Login"), message="the sign-in window")

    def test_answers_the_redirect_on_one_line_without_loading_it(self):
        for name, error in (("code", False), ("error", True)):
            with self.subTest(name):
                PLATFORM.reset()
                PLATFORM.redirect_error = error
                code, out, err = self.sign_in().finish()
                query = "error=access_denied&error_description=The+user+has+denied+access+to+the+scope+requested." \
                    if error else "code=" + PLATFORM.code
                self.assertEqual((code, out), (CAPTURED, REDIRECT + "?" + query + "\n"), err)
                self.assertEqual(PLATFORM.requests_to("/common/oauth2/nativeclient"), [], "the redirect was loaded")
                self.assertIn(": Captured valid Redirect URI: " + REDIRECT + "\n", err)
                self.assertNotIn(PLATFORM.code, err, "the code reached the log")

    def test_asked_to_it_exchanges_the_code_and_saves_the_token_itself(self):
        refused = '{"error":"invalid_grant","error_description":"AADSTS70000: The code is not valid."}'
        cases = [
            ("saved", {}, [["exchanging", REDIRECT], ["token-saved"]], True),
            ("refused", {"token_status": 400, "token_body": refused},
             [["exchanging", REDIRECT],
              ["exchange-failed", "Token exchange failed (HTTP 400).\n\nServer response:\n" + refused]], False),
            ("tokens hidden", {"token_body": '{"access_token":"EwB4A8l6BAAU-stand-in-access-token"}'},
             [["exchanging", REDIRECT],
              ["exchange-failed", 'Token exchange failed (HTTP 200).\n\nServer response:\n{"access_token":"[hidden]"}']],
             False),
            ("no code", {"redirect_error": True},
             [["exchange-failed", "Could not extract authorization code from redirect URL."]], False),
        ]
        # The exchange's TLS handshake runs on one of GLib's worker threads,
        # in the TLS module GIO loads, whose thread-local storage GCC 12's
        # LeakSanitizer misreads under glibc 2.36: at exit its tracer crashes
        # on it now and then (2 runs in 40 under load) and the program aborts.
        # These runs go without the leak check; unit.token_exchange_test
        # checks the exchange's own code for leaks.
        without_leak_check = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "").replace("detect_leaks=1",
                                                                                           "detect_leaks=0")}
        for name, platform, expected, saved in cases:
            with self.subTest(name):
                PLATFORM.reset()
                for key, value in platform.items():
                    setattr(PLATFORM, key, value)
                run = self.sign_in(env=without_leak_check)
                run.process.stdin.write(EXCHANGE_REQUEST)
                run.process.stdin.flush()
                code, out, err = run.finish()
                self.assertEqual((code, answers(out)), (CAPTURED, expected), err)
                token = os.path.join(run.home, ".config", "onedrive", "refresh_token")
                self.assertEqual(os.path.exists(token), saved, err)
                if saved:
                    with open(token, encoding="utf-8") as f:
                        self.assertEqual(f.read(), PLATFORM.refresh_token)
                    self.assertEqual(stat.S_IMODE(os.stat(token).st_mode), 0o600)
                requests = PLATFORM.requests_to("/common/oauth2/v2.0/token", "POST")
                if name == "no code":
                    self.assertEqual(requests, [], "a request without a code")
                else:
                    body = requests[0][3]
                    self.assertIn("code=" + PLATFORM.code, body)
                    self.assertIn("&code_verifier=" + VERIFIER, body)
                    self.assertIn("client_id=" + ui.CLIENT_ID, body)
                for secret in (PLATFORM.code, PLATFORM.refresh_token, VERIFIER, "stand-in-access-token"):
                    self.assertNotIn(secret, out + err, "a secret reached the output")

    def test_closing_the_window_answers_nothing(self):
        PLATFORM.delay_ms = None
        run = self.sign_in()
        self.wait_for_page(run)
        ui.close_window("OneDrive Login")
        code, out, err = run.finish()
        self.assertEqual((code, out), (CLOSED, ""), err)

    def test_starts_no_graphics_driver_of_its_own(self):
        # A login form needs no GPU: without one, Mesa's llvmpipe started a
        # thread per core in the program (44 threads in all on 16 cores,
        # against 11 without it).
        PLATFORM.delay_ms = None
        run = self.sign_in()
        self.wait_for_page(run)
        threads = []
        for task in os.listdir(f"/proc/{run.process.pid}/task"):
            with open(f"/proc/{run.process.pid}/task/{task}/comm") as comm:
                threads.append(comm.read().strip())
        self.assertEqual([t for t in threads if t.startswith("llvmpipe")], [], threads)
        self.assertLess(len(threads), 30, threads)

    def test_ends_its_window_when_its_input_ends(self):
        # Nimbrel closes its end to close the window, and a Nimbrel that is
        # gone closes it all the same.
        PLATFORM.delay_ms = None
        run = self.sign_in()
        self.wait_for_page(run)
        run.process.stdin.close()
        code, out, err = run.finish()
        self.assertEqual((code, out), (CLOSED, ""), err)
        self.assertEqual(ui.visible_named("OneDrive Login"), [])

    def test_its_pipes_reach_no_other_process(self):
        # WebKit's web and network processes inherit the standard streams:
        # the answer (which carries the code) must not go through them, and
        # the end of the program must be the end of its answer.
        PLATFORM.delay_ms = None
        run = self.sign_in()
        self.wait_for_page(run)
        helpers = children_of(run.process.pid)
        self.assertTrue(helpers, "no web process to inherit anything")
        self.assertEqual(holders_of(run.process.stdout), {run.process.pid})
        self.assertEqual(holders_of(run.process.stdin), {run.process.pid})

    def test_keeps_no_cookie_or_file_from_one_sign_in_to_the_next(self):
        runs = []
        for _ in range(2):
            run = self.sign_in()
            code, out, err = run.finish()
            self.assertEqual(code, CAPTURED, err)
            runs.append(run)
        # Within a sign-in the platform's session cookie is sent back, so the
        # page works as it should; the next sign-in starts without it.
        continued = PLATFORM.cookies_to("/common/login/continue")
        self.assertEqual(len(continued), 2)
        self.assertIn(SESSION_COOKIE, continued[0] or "")
        self.assertEqual(PLATFORM.cookies_to("/common/oauth2/v2.0/authorize"), [None, None])
        for run in runs:
            self.assertEqual(run.files_left_in_home(), [], "the sign-in left files in its home")

    def test_refuses_wrong_arguments_and_a_missing_display(self):
        cases = [
            ("no address", [], None, "usage: nimbrel-signin AUTHORIZE-URL"),
            ("an address, an account and more", [AUTHORIZE, "work", AUTHORIZE], None,
             "usage: nimbrel-signin AUTHORIZE-URL [ACCOUNT]"),
            ("empty address", [""], None, "usage: nimbrel-signin AUTHORIZE-URL"),
            ("no display", [AUTHORIZE], {"DISPLAY": None, "WAYLAND_DISPLAY": None},
             "nimbrel-signin: cannot open the display"),
        ]
        for name, args, env, message in cases:
            with self.subTest(name):
                code, out, err = self.sign_in(args, env).finish()
                self.assertEqual((code, out), (FAILED, ""), err)
                self.assertIn(message, err)

    def test_an_address_is_never_taken_for_a_toolkit_option(self):
        # GTK would open this display (and fail) if it read the arguments.
        PLATFORM.delay_ms = None
        run = self.sign_in(["--display=:99"])
        wait_until(lambda: ui.visible_named("OneDrive Login"), message="the sign-in window")
        run.process.stdin.close()
        code, out, err = run.finish()
        self.assertEqual((code, out), (CLOSED, ""), err)

    def test_the_window_names_the_account_it_signs_in(self):
        PLATFORM.delay_ms = None
        run = self.sign_in([AUTHORIZE, "work"])
        wait_until(lambda: ui.visible_named("OneDrive Login \u2014 work"), message="the named sign-in window")
        run.process.stdin.close()
        code, out, err = run.finish()
        self.assertEqual((code, out), (CLOSED, ""), err)


if __name__ == "__main__":
    unittest.main()
