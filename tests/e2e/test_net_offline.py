"""Offline days, as a user lives them, in the sandbox's private network
namespace (only loopback, no default route, so GLib's network monitor says
"no network" until a test brings a route up).

The first class judges the stand-in client's offline wording against the real
clients (2.4.23 at /usr/bin/onedrive, 2.5.4 unpacked by
scripts/fetch-client-2.5) and the namespace against GLib's monitor. The
second drives the built program."""
import os
import signal
import subprocess
import tempfile
import time
import unittest

from harness import SCRATCH, SandboxTestCase, in_sandbox, wait_until
import offline_support as offline

REAL_24 = "/usr/bin/onedrive"
OFFLINE_STATE = "Offline — waiting for the network"
STARTING = "Sync: Starting..."
SIGN_IN_EXPLANATION = ("Nimbrel cannot reach Microsoft's sign-in service. It will try again when the network "
                       "is back.")


def in_private_network():
    return in_sandbox() and os.environ.get("NIMBREL_SANDBOX_NET") == "1"


def wording(steps):
    """The lines a stand-in's steps print, without the handle addresses."""
    lines = []
    for step in steps:
        for key in ("print", "stderr"):
            lines += [l for l in step.get(key, "").split("\n") if l.strip()]
        lines += step.get("lines", [])
    return [l.split(" on handle ")[0] for l in lines]


class RealClient:
    """One run of a real client with a HOME of its own and a saved sign-in."""

    def __init__(self, executable, args, home=None):
        self.home = home or tempfile.mkdtemp(prefix="client-", dir=SCRATCH)
        os.makedirs(os.path.join(self.home, ".config", "onedrive"), exist_ok=True)
        token = os.path.join(self.home, ".config", "onedrive", "refresh_token")
        with open(token, "w") as f:
            f.write("stand-in-refresh-token")
        os.chmod(token, 0o600)
        env = dict(os.environ, HOME=self.home)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "DBUS_SESSION_BUS_ADDRESS"):
            env.pop(name, None)
        self.process = subprocess.Popen([executable] + args + ["--syncdir", os.path.join(self.home, "OneDrive")],
                                        env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        stdin=subprocess.DEVNULL, text=True, errors="replace")

    def finish(self, timeout):
        """Its whole output and exit code; a client still running after
        `timeout` is ended with SIGTERM and reported as None."""
        try:
            out, _ = self.process.communicate(timeout=timeout)
            return out, self.process.returncode
        except subprocess.TimeoutExpired:
            self.process.send_signal(signal.SIGTERM)
            out, _ = self.process.communicate(timeout=10)
            return out, None


@unittest.skipUnless(in_private_network(), "runs in tests/support/sandbox --net")
class OfflineWorld(unittest.TestCase):
    def test_glib_monitor_follows_the_default_route(self):
        offline.switch_network("down")
        self.assertFalse(offline.monitor_says_available(), "only loopback: no network")
        try:
            offline.switch_network("up")
            self.assertTrue(offline.monitor_says_available(), "a default route: network")
        finally:
            offline.switch_network("down")
        self.assertFalse(offline.monitor_says_available())

    def assert_says(self, output, steps):
        for line in wording(steps):
            self.assertIn(line, output)

    @unittest.skipUnless(os.access(REAL_24, os.X_OK), "the real 2.4 client is not installed")
    def test_real_24_offline(self):
        # A one-off run (and a first sign-in) exits 1 with the phrases.
        out, code = RealClient(REAL_24, ["--display-sync-status"]).finish(20)
        self.assertEqual(code, 1, out)
        self.assert_says(out, offline.OFFLINE_24_EXIT)
        # The monitor does not exit: it tries again itself, every few seconds at first.
        out, code = RealClient(REAL_24, ["--monitor"]).finish(6)
        self.assertIsNone(code, out)
        self.assertIn(offline.OFFLINE_24_MONITOR_RETRY, out)
        self.assertGreaterEqual(out.count(offline.CANNOT_CONNECT), 2, out)
        self.assert_says(out, offline.OFFLINE_24_MONITOR_BLOCK)

    def test_real_25_offline(self):
        client = offline.client_25()
        if not client:
            self.skipTest("the real 2.5 client is not unpacked (scripts/fetch-client-2.5)")
        # A first run with a configuration it has not seen asks for a resync,
        # before any network test; from then on the network decides.
        first = RealClient(client, ["--monitor"])
        out, code = first.finish(20)
        self.assertEqual(code, 126, out)
        # A one-off run exits 1 within a second or so.
        out, code = RealClient(client, ["--display-sync-status"], home=first.home).finish(20)
        self.assertEqual(code, 1, out)
        self.assert_says(out, offline.OFFLINE_25_EXIT)
        # The monitor keeps running offline and tries again itself.
        out, code = RealClient(client, ["--monitor", "--resync", "--resync-auth"], home=first.home).finish(6)
        self.assertIsNone(code, out)
        self.assertIn(offline.OFFLINE_25_MONITOR_RETRY, out)
        self.assertGreaterEqual(out.count("Attempting to contact Microsoft OneDrive Login Service"), 2, out)
        self.assert_says(out, offline.OFFLINE_25_MONITOR_BLOCK)


def _a11y():
    import signin_support
    return signin_support


def shown_labels():
    ui = _a11y()
    try:
        return [label for _, _, node in ui.showing_windows() for label in ui.texts(node)]
    except Exception:  # the tree changes under our feet
        return None


def offline_state_shown():
    """The window's header and its status line both say offline, and nothing
    says it is starting."""
    labels = shown_labels()
    return labels is not None and labels.count(OFFLINE_STATE) >= 2 and STARTING not in labels


def offline_state_gone():
    labels = shown_labels()
    return labels is not None and not any(OFFLINE_STATE in label for label in labels)


def explanation_gone():
    labels = shown_labels()
    return labels is not None and SIGN_IN_EXPLANATION not in labels


def dialogs_shown():
    ui = _a11y()
    return [(role, name, ui.texts(node)) for role, name, node in ui.showing_windows() if role in ("alert", "dialog")]


@unittest.skipUnless(in_private_network(), "runs in tests/support/sandbox --net")
class OfflineProgram(SandboxTestCase):
    def setUp(self):
        super().setUp()
        offline.switch_network("down")
        self.addCleanup(offline.switch_network, "down")

    def start(self, scenario, signed_in=True, client=True):
        run = self.run_nimbrel(scenario=scenario, env={"NO_AT_BRIDGE": None}, client=client)
        if signed_in:
            run.sign_in()
            folder = run.make_sync_dir(["Docs/"])
            run.write_settings({"sync_dir": folder})
        self.addCleanup(run.kill_clients)
        return run.start()

    def assert_quietly_offline(self, run, timeout=15):
        wait_until(offline_state_shown, timeout=timeout, interval=0.2, message="the offline state")
        self.assertEqual(dialogs_shown(), [], run.output())

    def test_a_client_that_exits_offline_waits_and_resumes(self):
        run = self.start(offline.fails_offline_until_online(offline.OFFLINE_24_EXIT))
        run.wait_for_client_start(1, timeout=20)
        self.assert_quietly_offline(run)
        # No restart storm: one try after 30 s, the next a minute later.
        time.sleep(60)
        self.assertEqual(len(run.monitor_starts()), 2, run.monitor_starts())
        self.assertEqual(dialogs_shown(), [])
        self.assertTrue(offline_state_shown())
        before = len(run.monitor_starts())
        offline.network_up(run)
        started = time.monotonic()
        run.wait_for_client_start(before + 1, timeout=5)
        self.assertLess(time.monotonic() - started, 5)
        wait_until(offline_state_gone, timeout=10, message="the offline state to end")
        self.assertEqual(dialogs_shown(), [])

    def test_clients_that_keep_running_offline_show_the_state(self):
        cases = [
            ("2.5 monitor started offline", offline.keeps_retrying_until_online(
                offline.OFFLINE_25_MONITOR_BLOCK + [{"print": offline.OFFLINE_25_MONITOR_RETRY + "\n"}])),
            ("2.4 monitor started offline", offline.keeps_retrying_until_online(
                offline.OFFLINE_24_MONITOR_BLOCK,
                first=offline.OFFLINE_24_MONITOR_BLOCK + [{"stderr": offline.OFFLINE_24_MONITOR_RETRY + "\n"}])),
            ("2.5 losing the network while it works", offline.keeps_retrying_until_online(
                offline.INTERRUPTED_25, first=offline.ONLINE_MONITOR[:1])),
        ]
        for name, scenario in cases:
            with self.subTest(name):
                run = self.start(scenario)
                run.wait_for_client_start(1, timeout=20)
                self.assert_quietly_offline(run)
                time.sleep(3)
                self.assertEqual(len(run.monitor_starts()), 1, "a running client is left to retry")
                offline.network_up(run)
                wait_until(offline_state_gone, timeout=15, message="the offline state to end")
                self.assertEqual(dialogs_shown(), [])
                run.stop()
                offline.switch_network("down")

    @unittest.skipUnless(os.access(REAL_24, os.X_OK), "the real 2.4 client is not installed")
    def test_real_24_offline_gives_the_state(self):
        run = self.start({}, client=False)
        self.assert_quietly_offline(run, timeout=30)

    def test_real_25_monitor_offline_gives_the_state(self):
        client = offline.client_25()
        if not client:
            self.skipTest("the real 2.5 client is not unpacked (scripts/fetch-client-2.5)")
        run = self.run_nimbrel(env={"NO_AT_BRIDGE": None}, client=False)
        os.symlink(client, os.path.join(run.cwd, "onedrive-cli"))
        run.sign_in()
        run.write_settings({"sync_dir": run.make_sync_dir()})
        run.start()
        self.assert_quietly_offline(run, timeout=30)

    def test_first_sign_in_offline_explains_and_starts_by_itself(self):
        ui = _a11y()
        run = self.start(offline.fails_offline_until_online(
            [{"print": offline.CANNOT_CONNECT + "\n"}, {"exit": 1}],
            online_steps=[{"print": ui.sign_in_prompt(ui.CLIENT_AUTHORIZE_URL)}, {"read_line": True}],
            when=()), signed_in=False)
        window = ui.wait_for_label(SIGN_IN_EXPLANATION, timeout=30)
        self.assertEqual([d for d in dialogs_shown() if "Login Error" in str(d)], [])
        self.assertIsNotNone(ui.find(window, "toggle button", "Details") or ui.find(window, "push button", "Details"))
        starts = len(run.client_starts())
        ui.press(ui.find(window, "push button", "Try Again"))
        run.wait_for_client_start(starts + 1, timeout=10)
        ui.wait_for_label(SIGN_IN_EXPLANATION, timeout=30)
        self.assertTrue(run.running(), "no quit on its own")
        # The network comes back: the sign-in starts by itself.
        starts = len(run.client_starts())
        offline.network_up(run)
        run.wait_for_client_start(starts + 1, timeout=5)
        wait_until(explanation_gone, timeout=30, message="the explanation to go")
        self.assertEqual(dialogs_shown(), [])


if __name__ == "__main__":
    unittest.main()
