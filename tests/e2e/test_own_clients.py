"""Which clients Nimbrel ends, seen from outside: only those it started
itself. Clients the user runs by hand are stand-ins started by the test
(named onedrive-cli, as the real client may be): another account's
(another configuration directory) is never touched, through a start, a
pause and resume and a quit; one syncing this account is shown and left
alone until the user asks Nimbrel to stop it. A record of an earlier run
whose process id now names an unrelated process is never signalled; a
client left by a Nimbrel that was SIGKILLed gets SIGTERM from its
parent-death signal, and one that outlives even that is ended (SIGTERM,
then SIGKILL) by the next start. SIGTERM, SIGINT and SIGHUP, and the
display's end, quit as Quit does."""
import os
import signal
import subprocess
import time
import unittest

from by_hand_support import BY_HAND, ByHand, alive, start_time
from harness import SandboxTestCase, catches_signal, screenshot, wait_until
from lifecycle_support import MAIN_WINDOW_CREATED, SHUTDOWN
from tray_support import SniHost, SniItem
import signin_support as ui

TIMEOUT = 30
SHOTS = os.path.join(os.environ.get("NIMBREL_BUILD_DIR", "/tmp"), "e2e-shots")
OTHER_CLIENT_TEXT = "Another OneDrive client is syncing this account"
TAKE_OVER = "Stop the other client and let Nimbrel run it"
# What the real client (2.5) does on SIGTERM.
STOP = {"on_sigterm": {"print": "Received termination signal\n", "exit": 0}}
MONITOR_LINES = ["OneDrive synchronisation interval (seconds): 300", "Starting a sync with Microsoft OneDrive",
                 "Sync with Microsoft OneDrive is complete"]
SCENARIO = {"runs": [
    {"when": [BY_HAND, "--sync"], "steps": [STOP, {"lines": ["Starting a sync with Microsoft OneDrive"]},
                                            {"wait_for_file": "~/by-hand-sync-done"}, {"exit": 0}]},
    {"when": [BY_HAND], "steps": [STOP, {"lines": MONITOR_LINES}, {"wait": True}]},
    {"when": ["--monitor"], "steps": [STOP, {"lines": MONITOR_LINES}, {"wait": True}]},
]}


class OwnClientsTest(SandboxTestCase):
    def signed_in(self, env=None, scenario=SCENARIO):
        environment = {"NO_AT_BRIDGE": None}
        environment.update(env or {})
        run = self.run_nimbrel(scenario=scenario, env=environment)
        # A runtime directory of the run's own: the records of one test's
        # runs are not another test's leftovers.
        if "XDG_RUNTIME_DIR" not in environment:
            run.env["XDG_RUNTIME_DIR"] = os.path.join(run.root, "runtime")
        os.makedirs(run.env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        run.sign_in()
        self.folder = run.make_sync_dir(["Docs/"])
        run.write_settings({"sync_dir": self.folder, "sync_enabled": "true"})
        self.addCleanup(run.kill_clients)
        return run

    @staticmethod
    def own_monitors(run):
        return [s for s in run.monitor_starts() if BY_HAND not in s["args"]]

    def wait_for_own_monitor(self, run, count=1):
        return wait_until(lambda: len(self.own_monitors(run)) >= count and self.own_monitors(run), TIMEOUT,
                          message=f"Nimbrel's monitor number {count}")

    # ---- another account's clients are never touched

    def test_another_accounts_clients_survive_a_start_a_pause_and_a_quit(self):
        host = SniHost()
        self.addCleanup(host.stop)
        run = self.signed_in()
        work = run.path(".config/onedrive-work")
        others = [
            ByHand(self, run, ["--confdir", work, "--monitor"]),
            # "~" is the client's to expand: its own HOME.
            ByHand(self, run, ["--confdir=~/.config/onedrive-work", "--monitor"]),
            ByHand(self, run, ["--monitor"], env={"XDG_CONFIG_HOME": run.path(".config-work")}),
            ByHand(self, run, ["--confdir", "work-account", "--sync"], cwd=run.path(".config")),
        ]
        run.start()
        item = SniItem(run)
        self.wait_for_own_monitor(run)
        item.wait_for({"menu": "Up to date"})
        item.click_menu("Pause Sync")
        wait_until(lambda: [e for e in run.client_events("exit") if e.get("reason") == "sigterm"
                            and e["pid"] == self.own_monitors(run)[0]["pid"]], TIMEOUT,
                   message="Nimbrel's monitor stopped by the pause")
        item.wait_for({"menu": "Paused"})
        item.click_menu("Resume Sync")
        self.wait_for_own_monitor(run, 2)
        item.wait_for({"menu": "Up to date"})
        item.click_menu("Exit")
        self.assertEqual(run.wait_exit(TIMEOUT), 0, run.output())
        for other in others:
            self.assertTrue(alive(other.pid), f"{other.events('start')[0]['args']} was ended")
            self.assertEqual(other.signalled(), [], other.events("start")[0]["args"])
        self.assertEqual(run.stdout.find("Another OneDrive client"), -1, run.output())

    # ---- a client syncing this account is shown, and left alone

    def test_a_client_syncing_this_account_is_shown_and_stopped_only_on_request(self):
        cases = [
            ("a monitor with the default directory", ["--monitor"]),
            ("a sync naming the directory", ["--confdir", "~/.config/onedrive/", "--sync"]),
        ]
        for name, args in cases:
            with self.subTest(name):
                run = self.signed_in()
                other = ByHand(self, run, args)
                run.start()
                window = ui.wait_for_label(OTHER_CLIENT_TEXT, timeout=TIMEOUT)
                run.stdout.wait_for("Another client syncs this account", timeout=TIMEOUT)
                if name.startswith("a monitor"):
                    screenshot(os.path.join(SHOTS, "other-client.png"))
                # Nothing marks the moment a start or a kill would have
                # happened; the own monitor comes within a second otherwise.
                time.sleep(3)
                self.assertTrue(alive(other.pid), "the user's client was ended")
                self.assertEqual(other.signalled(), [])
                self.assertEqual(self.own_monitors(run), [])
                self.assertIn("Sync: Run by another OneDrive client", ui.texts(window))

                if name.startswith("a monitor"):
                    ui.press(ui.find(window, "push button", TAKE_OVER))
                    wait_until(lambda: other.process.poll() is not None, TIMEOUT, message="the other client's end")
                    self.assertEqual(other.signalled(), ["sigterm"], "stopped gracefully, and only then")
                else:
                    # A sync that ends by itself hands over without a word.
                    run.write_file("by-hand-sync-done", "")
                    other.process.wait(TIMEOUT)
                    self.assertEqual(other.signalled(), [])
                self.wait_for_own_monitor(run)
                wait_until(lambda: OTHER_CLIENT_TEXT not in ui.texts(window), TIMEOUT,
                           message="the text to go")
                self.assertEqual(len(self.own_monitors(run)), 1)
                run.stop()

    # ---- records of earlier runs

    def write_record(self, run, pid, start, owner, owner_start, boot_id=None):
        directory = os.path.join(run.env["XDG_RUNTIME_DIR"], "nimbrel", "clients")
        os.makedirs(directory, mode=0o700, exist_ok=True)
        if boot_id is None:
            with open("/proc/sys/kernel/random/boot_id") as f:
                boot_id = f.read().strip()
        path = os.path.join(directory, f"client-{pid}")
        with open(path, "w") as f:
            f.write(f"[client]\npid={pid}\nstart_time={start}\nconfig_dir={run.path('.config/onedrive')}\n"
                    f"owner={owner}\nowner_start_time={owner_start}\nboot_id={boot_id}\n")
        return path

    def test_a_record_whose_id_now_names_another_process_is_never_signalled(self):
        # The record's owner: a run that has ended.
        gone = subprocess.Popen(["true"])
        gone.wait()
        cases = [
            ("the start time differs", lambda pid: (start_time(pid) + 1, None)),
            ("another boot", lambda pid: (start_time(pid), "00000000-0000-0000-0000-000000000000")),
        ]
        for name, record in cases:
            with self.subTest(name):
                run = self.signed_in()
                # Unrelated, yet named like a client and not syncing: only the
                # record could make Nimbrel signal it.
                unrelated = ByHand(self, run, ["--display-sync-status", "--wait-here"])
                start, boot = record(unrelated.pid)
                path = self.write_record(run, unrelated.pid, start, gone.pid, 1, boot)
                run.start()
                self.wait_for_own_monitor(run)
                self.assertFalse(os.path.exists(path), "the stale record was kept")
                self.assertTrue(alive(unrelated.pid))
                self.assertEqual(unrelated.signalled(), [])
                run.stop()
                self.assertEqual(unrelated.signalled(), [], "signalled on quitting")

    def test_a_client_left_by_a_killed_nimbrel_ends(self):
        cases = [
            # The parent-death signal: the client stops as on a quit.
            ("it honours SIGTERM", [STOP], False),
            # Deaf to it, it is the next start's leftover: SIGTERM, then SIGKILL.
            ("it only logs SIGTERM", [{"on_sigterm": "log"}], True),
        ]
        for name, first_steps, outlives in cases:
            with self.subTest(name):
                scenario = {"runs": [{"when": ["--monitor"], "times": 1,
                                      "steps": first_steps + [{"lines": MONITOR_LINES}, {"wait": True}]},
                                     {"when": ["--monitor"], "steps": [STOP, {"lines": MONITOR_LINES},
                                                                       {"wait": True}]}]}
                run = self.signed_in(scenario=scenario)
                run.start()
                first = self.wait_for_own_monitor(run)[0]["pid"]
                # The client has printed all it prints and waits: the window
                # tells of its complete pass (a kill mid-print would end it
                # on a broken pipe instead).
                ui.wait_for_window(lambda role, name, labels: any(t.startswith("Up to date") for t in labels),
                                   timeout=TIMEOUT, message="the header saying up to date")
                run.process.send_signal(signal.SIGKILL)
                run.process.wait(TIMEOUT)
                wait_until(lambda: [e for e in run.client_events() if e["pid"] == first
                                    and (e.get("reason") == "sigterm" or e["event"] == "sigterm")], TIMEOUT,
                           message="the parent-death signal")
                if not outlives:
                    wait_until(lambda: not alive(first), TIMEOUT, message="the client's end")
                    continue
                self.assertTrue(alive(first))
                # The kernel sends the death signal again as the child passes
                # from one dying thread of the program to the next: at least one.
                time.sleep(0.5)
                at_death = len([e for e in run.client_events("sigterm") if e["pid"] == first])
                again = self.run_nimbrel(scenario=scenario, home=run.home, cwd=run.cwd,
                                         env={"XDG_RUNTIME_DIR": run.env["XDG_RUNTIME_DIR"]})
                again.client_log = run.client_log
                again.env["NIMBREL_STANDIN_LOG"] = run.client_log
                again.env["NIMBREL_STANDIN_SCENARIO"] = run.scenario_path
                asked = time.monotonic()
                again.start()
                again.stdout.wait_for(f"Ending the client an earlier Nimbrel left running (process {first})",
                                      timeout=TIMEOUT)
                wait_until(lambda: not alive(first), TIMEOUT, message="the leftover's end")
                self.assertGreaterEqual(time.monotonic() - asked, 2.5, "SIGKILL came before the grace")
                sigterms = [e for e in run.client_events("sigterm") if e["pid"] == first]
                self.assertEqual(len(sigterms), at_death + 1, "one SIGTERM from the next start, then SIGKILL")
                # The new monitor only once the leftover has gone.
                wait_until(lambda: len(self.own_monitors(run)) == 2, TIMEOUT, message="the next start's monitor")
                again.stop()

    # ---- the session's ways of ending the program

    def test_signals_quit_as_quit_does(self):
        for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal.Signals(number).name):
                run = self.signed_in()
                run.start()
                client = self.wait_for_own_monitor(run)[0]["pid"]
                wait_until(lambda: catches_signal(client, signal.SIGTERM), TIMEOUT, message="the client's handler")
                run.process.send_signal(number)
                self.assertEqual(run.wait_exit(TIMEOUT), 0, run.output())
                self.assertNotEqual(run.stdout.find(SHUTDOWN), -1, run.output())
                self.assertEqual([e.get("reason") for e in run.client_events("exit") if e["pid"] == client],
                                 ["sigterm"])
                self.assertFalse(alive(client))

    def test_losing_the_display_quits_as_quit_does(self):
        cases = [
            # It ends on SIGTERM, as on a quit.
            ("it honours SIGTERM", STOP, False),
            # Deaf to it: SIGKILL after the grace, as on a quit.
            ("it only logs SIGTERM", {"on_sigterm": "log"}, True),
        ]
        for name, on_sigterm, deaf in cases:
            with self.subTest(name):
                self.lose_the_display_under(on_sigterm, deaf)

    def lose_the_display_under(self, on_sigterm, deaf):
        # A display of the test's own, to end under the program.
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp",
                                 "-nolock", "-noreset"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                stdin=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: xvfb.poll() is None and (xvfb.kill(), xvfb.wait()))
        number = xvfb.stdout.readline().strip()
        self.assertTrue(number.isdigit(), number)
        scenario = {"runs": [{"when": ["--monitor"], "steps": [on_sigterm, {"lines": MONITOR_LINES}, {"wait": True}]}]}
        run = self.signed_in(env={"DISPLAY": f":{number}", "NO_AT_BRIDGE": "1"}, scenario=scenario)
        run.start()
        client = self.wait_for_own_monitor(run)[0]["pid"]
        run.stdout.wait_for(MAIN_WINDOW_CREATED, timeout=TIMEOUT)
        wait_until(lambda: catches_signal(client, signal.SIGTERM), TIMEOUT, message="the client's handler")
        # Killed while the window is still being drawn, often enough: the
        # program must never draw on, or read from, the dead display.
        xvfb.terminate()
        xvfb.wait(TIMEOUT)
        run.wait_exit(TIMEOUT)
        self.assertNotEqual(run.stderr.find("The connection to the display was lost."), -1, run.output())
        self.assertNotEqual(run.stdout.find(SHUTDOWN), -1, run.output())
        if deaf:
            self.assertEqual(len([e for e in run.client_events("sigterm") if e["pid"] == client]), 1)
        else:
            self.assertEqual([e.get("reason") for e in run.client_events("exit") if e["pid"] == client],
                             ["sigterm"])
        # Ended before the program was: nothing is left for the next start.
        self.assertFalse(alive(client))

if __name__ == "__main__":
    unittest.main()
