"""The continuous sync run, seen from outside: the built program signed in
with a sync folder starts the stand-in client in monitor mode and acts on
how it ends (a clean end, an error with its dialog, one automatic resync,
the hand-over to re-authorisation)."""
import os
import signal
import subprocess
import time
import unittest

from harness import RESYNC_ASKED, SandboxTestCase, answer_resync, processes_named, screenshot, wait_until

SHOTS = os.path.join(os.environ.get("NIMBREL_BUILD_DIR", "/tmp"), "e2e-shots")

CONFIG_CHANGE = "An application configuration change has been detected where a --resync is required"
CACHE_ISSUE = "An application cache state issue has been detected where a --resync is required"
REAUTH = ("AADSTS70000: The provided grant has expired due to it being revoked\n"
          "ERROR: You will need to issue a --reauth and re-authorise this client to obtain a fresh auth token.\n")
PROGRESS = "Uploading new file: Docs/report.txt ... done\n"
RESYNC_QUESTION = "The client needs to rebuild its record of the folder before it can sync again."


def monitor_args(folder, resync=False):
    args = ["--monitor", "--syncdir", folder]
    return args + ["--resync", "--resync-auth"] if resync else args


# ---- the accessibility tree: what a person sees of the program's dialogs

def _atspi():
    import pyatspi
    return pyatspi


def _walk(node, depth=0):
    if node is None or depth > 25:
        return
    yield node
    try:
        children = list(node)
    except Exception:  # a node that went away while walking
        return
    for child in children:
        yield from _walk(child, depth + 1)


def _program_nodes():
    pyatspi = _atspi()
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name == "nimbrel":
            yield from _walk(app)


NATIVE_CLIENT = "https://login.microsoftonline.com/common/oauth2/nativeclient"
SECRET_CODE = "M.C507_BAY.2.U.5ecretC0deF0rTheTest"

def error_dialogs():
    """The texts of every open "Sync Process Error" dialog, one string per
    dialog (all its labels joined by newlines)."""
    found = []
    for node in _program_nodes():
        try:
            if node.getRoleName() != "alert" or not node.getState().contains(_atspi().STATE_SHOWING):
                continue
            labels = [n.name for n in _walk(node) if n.getRoleName() == "label"]
        except Exception:
            continue
        if "Sync Process Error" in labels:
            found.append("\n".join(labels))
    return found


def press_ok(dialog_text_part):
    for node in _program_nodes():
        try:
            if node.getRoleName() != "alert":
                continue
            labels = [n.name for n in _walk(node) if n.getRoleName() == "label"]
            if not any(dialog_text_part in label for label in labels):
                continue
            for n in _walk(node):
                if n.getRoleName() == "push button" and n.name.replace("_", "") == "OK":
                    n.queryAction().doAction(0)
                    return True
        except Exception:
            continue
    return False


def process_gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


class SyncSupervisorTest(SandboxTestCase):
    def start_signed_in(self, monitor_steps, resync_steps=None, login_steps=None, extra_runs=(), a11y=False,
                        prepare=None, args=()):
        runs = list(extra_runs)
        if resync_steps is not None:
            runs.append({"when": ["--monitor", "--resync", "--resync-auth"], "steps": resync_steps})
        if login_steps is not None:
            runs.append({"when": ["--reauth"], "steps": login_steps})
        runs.append({"when": ["--monitor"], "steps": monitor_steps})
        env = {"NO_AT_BRIDGE": None} if a11y else None
        run = self.run_nimbrel(args=args, scenario={"runs": runs}, env=env)
        run.sign_in()
        # The client has a record of the folder: a resync asks first.
        run.write_file(".config/onedrive/items.sqlite3", "")
        self.folder = run.make_sync_dir(["Docs/"])
        run.write_settings({"sync_dir": self.folder})
        self.addCleanup(run.kill_clients)
        if prepare:
            prepare(run)
        return run.start()

    def wait_for_clean_end(self, run, timeout=30.0):
        """Waits for the run's clean end; fails at once on an error end."""
        def ended():
            if run.stderr.find("Sync process exited with code") != -1:
                self.fail("the run ended in an error:\n" + run.output())
            return run.stdout.find("OneDrive sync process exited cleanly.") != -1
        wait_until(ended, timeout=timeout, message="the clean end of the run")

    def wait_for_dialog(self, timeout=20.0):
        return wait_until(error_dialogs, timeout=timeout, interval=0.2, message="the sync error dialog")[0]

    # ---- the table of ends

    def test_clean_exit_is_reported_and_not_restarted(self):
        run = self.start_signed_in([{"print": PROGRESS}, {"print": "Sync with Microsoft OneDrive is complete\n"},
                                    {"exit": 0}], a11y=True)
        run.stdout.wait_for("OneDrive sync process exited cleanly.", timeout=30)
        self.assertEqual([s["args"] for s in run.monitor_starts()], [monitor_args(self.folder)])
        # The client's output was read: its upload is in the activity.
        from test_activity import activity_events, open_activity_page
        open_activity_page()
        wait_until(lambda: any("report.txt" in (text or "") for text in activity_events()), timeout=30,
                   message="the upload in the activity")
        self.assertEqual(run.stderr.find("Sync process exited with code"), -1, run.output())
        launching = run.stdout.find("Launching: ")
        self.assertIn("exec stdbuf -oL ", run.stdout.lines[launching])
        time.sleep(1)
        self.assertEqual(len(run.monitor_starts()), 1)

    def test_failures_open_one_dialog_with_the_code_and_the_output_as_text(self):
        cases = [
            ("exit 1 with output", [{"print": "ERROR: <b>not bold</b> & <i>x</i> 'q' \"d\"\n"}, {"exit": 1}], 1,
             "ERROR: <b>not bold</b> & <i>x</i> 'q' \"d\""),
            ("killed by a signal", [{"print": "Starting a sync with Microsoft OneDrive\n"}, {"signal": "KILL"}], -1,
             "Starting a sync with Microsoft OneDrive"),
            ("the last words of a big run", [{"repeat": PROGRESS, "count": 20000},
                                             {"print": "ERROR: the very last words\n"}, {"exit": 2}], 2,
             "ERROR: the very last words"),
            ("a sign-in code in the output", [{"print": f"ERROR: refused {NATIVE_CLIENT}?code={SECRET_CODE}\n"},
                                              {"exit": 1}], 1, f"ERROR: refused {NATIVE_CLIENT}?code=[hidden]"),
        ]
        for name, steps, code, shown in cases:
            with self.subTest(name):
                run = self.start_signed_in(steps, a11y=True)
                run.stderr.wait_for(f"Sync process exited with code {code}", timeout=30)
                text = self.wait_for_dialog()
                self.assertIn(f"Exit Code: {code}\nOutput:\n", text)
                self.assertIn(shown, text)
                self.assertNotIn(SECRET_CODE, text)
                self.assertIn("The OneDrive sync process terminated unexpectedly.", text)
                if name == "exit 1 with output":
                    screenshot(os.path.join(SHOTS, "sync-error-dialog.png"))
                self.assertEqual(len(error_dialogs()), 1)
                self.assertTrue(press_ok("Sync Process Error"))
                wait_until(lambda: not error_dialogs(), timeout=10, message="the dialog to close")
                self.assertEqual(len(run.monitor_starts()), 1)
                run.stop()

    def test_daemon_mode_shows_the_error_only_when_nothing_else_tells(self):
        # No tray here, and no window on screen: with notifications on, the
        # notification tells (its Show opens the dialog); with them off, the
        # dialog is the only way the user hears of it.
        for notifications, dialog in (("true", False), ("false", True)):
            with self.subTest(notifications=notifications):
                run = self.start_signed_in([{"print": "ERROR: daemon failure\n"}, {"exit": 4}], a11y=True,
                                           args=["--daemon"], prepare=lambda run: run.write_settings(
                                               {"sync_dir": self.folder, "notifications_enabled": notifications}))
                run.stderr.wait_for("Sync process exited with code 4", timeout=30)
                if dialog:
                    self.assertIn("ERROR: daemon failure", self.wait_for_dialog())
                else:
                    run.stdout.wait_for("The main window is hidden; the tray and the notification tell of "
                                        "the failure.", timeout=30)
                    time.sleep(1)
                    self.assertEqual(error_dialogs(), [])
                run.stop()

    def test_quitting_leaves_no_process_of_the_run(self):
        # Quit from the main window's File menu, opened from the tray as a
        # user does; the shutdown stops the client and its whole group.
        tray = subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                 "--height", "28"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(tray.wait)
        self.addCleanup(tray.terminate)
        cases = [
            ("a client that waits", [{"print": "running\n"}, {"wait": True}]),
            ("a client that ignores SIGTERM", [{"on_sigterm": "ignore"}, {"print": "running\n"}, {"wait": True}]),
            ("a client that started a child", [{"spawn_child": True}, {"print": "running\n"}, {"wait": True}]),
            # Ends at once, but its helper stays in its group, deaf to SIGTERM.
            ("a client that left a child deaf to SIGTERM",
             [{"spawn_child": "ignores_sigterm"}, {"print": "running\n"}, {"wait": True}]),
        ]
        for name, steps in cases:
            with self.subTest(name):
                run = self.start_signed_in(steps, a11y=True)
                wanted = 2 if "child" in name else 1
                pids = wait_until(lambda: len(run.client_starts()) + len(run.client_events("child")) >= wanted and
                                  [e["pid"] for e in run.client_starts()] +
                                  [e["child_pid"] for e in run.client_events("child")], timeout=30,
                                  message="the client and what it started")
                self.assertEqual(len(pids), wanted)
                self.open_main_window_from_tray(run)
                quit_item = wait_until(lambda: self.program_node("menu item", "Quit"), timeout=30,
                                       message="the Quit item")
                quit_item.queryAction().doAction(0)
                run.wait_exit(30)
                self.assertNotEqual(run.stdout.find("Application shutting down"), -1, run.output())
                for pid in pids:
                    wait_until(lambda: process_gone(pid), timeout=10, message=f"the end of process {pid}")
                self.assertEqual(run.stderr.find("Sync process exited with code"), -1, run.output())

    def open_main_window_from_tray(self, run):
        run.stdout.wait_for("Tray icon setup complete!", timeout=30)
        icon = wait_until(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(run.process.pid)],
                                                 capture_output=True, text=True).stdout.split(),
                          timeout=30, message="the tray icon")[0]
        subprocess.run(["xdotool", "mousemove", "--window", icon, "5", "5", "click", "1"], check=True)
        wait_until(lambda: self.program_node("frame", "Nimbrel"), timeout=30, message="the main window")

    def program_node(self, role, name):
        for node in _program_nodes():
            try:
                if node.getRoleName() == role and node.name == name:
                    return node
            except Exception:
                continue
        return None

    def test_client_not_found_reports_127(self):
        # An executable that cannot be run (its interpreter is missing): the
        # candidate is taken, and running it fails exactly like a missing one.
        def break_client(run):
            with open(os.path.join(run.cwd, "onedrive-cli"), "w") as f:
                f.write("#!/nonexistent/interpreter\n")

        run = self.start_signed_in([{"exit": 0}], a11y=True, prepare=break_client)
        run.stderr.wait_for("Sync process exited with code 127", timeout=30)
        self.assertNotEqual(run.stdout.find("onedrive-cli"), -1)
        self.assertIn("Exit Code: 127", self.wait_for_dialog())

    def test_resync_waits_for_the_user_and_the_resyncs_own_request_is_an_error(self):
        run = self.start_signed_in([{"print": PROGRESS + CONFIG_CHANGE + "\n"}, {"exit": 126}],
                                   resync_steps=[{"print": CONFIG_CHANGE + "\n"}, {"exit": 1}], a11y=True,
                                   prepare=lambda run: run.write_settings(
                                       {"sync_dir": self.folder, "notifications_enabled": "false"}))
        # With no tray and no notifications, the question shows itself.
        # A resync can bring back older versions of files: the question
        # comes first, and nothing runs until it is answered.
        from signin_support import wait_for_window
        question = wait_for_window(lambda role, name, labels: RESYNC_QUESTION in labels, 30, "the resync question")
        time.sleep(1)
        self.assertEqual(len(run.monitor_starts()), 1)
        answer = [n for n in _walk(question) if n.getRoleName() == "push button" and n.name == "Resync Now"]
        self.assertEqual(len(answer), 1)
        answer[0].queryAction().doAction(0)
        run.stderr.wait_for("Sync process exited with code 1", timeout=30)
        self.assertEqual([s["args"] for s in run.monitor_starts()],
                         [monitor_args(self.folder), monitor_args(self.folder, resync=True)])
        self.assertEqual(run.stdout.text().count(RESYNC_ASKED), 1)
        # The retry starts at once: no second look for leftovers.
        self.assertEqual(run.stdout.text().count("Looking for clients an earlier Nimbrel left running..."), 1)
        self.assertIn("Exit Code: 1", self.wait_for_dialog())
        time.sleep(1)
        self.assertEqual(len(run.monitor_starts()), 2)

    def test_resync_phrase_outcomes(self):
        cases = [
            ("exit 0 after a resync phrase still asks for it", [{"print": CACHE_ISSUE + "\n"}, {"exit": 0}]),
            ("resync comes before re-authorisation", [{"print": REAUTH + CONFIG_CHANGE + "\n"}, {"exit": 1}]),
        ]
        for name, steps in cases:
            with self.subTest(name):
                run = self.start_signed_in(steps, resync_steps=[{"print": PROGRESS}, {"exit": 0}],
                                           login_steps=[{"wait": True}])
                answer_resync(run)
                run.stdout.wait_for("OneDrive sync process exited cleanly.", timeout=30)
                self.assertEqual([s["args"] for s in run.monitor_starts()],
                                 [monitor_args(self.folder), monitor_args(self.folder, resync=True)])
                self.assertEqual(run.stdout.find("Reauth required"), -1, run.output())
                self.assertEqual(run.client_events("start")[-1]["args"][0], "--monitor")
                run.stop()

    def test_reauthorisation_hands_over_to_sign_in(self):
        cases = [("the client's own message", REAUTH), ("a bare AADSTS code", "AADSTS50173: grant revoked\n")]
        for name, text in cases:
            with self.subTest(name):
                run = self.start_signed_in([{"print": text}, {"exit": 1}], login_steps=[{"wait": True}])
                run.stdout.wait_for("Reauth required, starting login process.", timeout=30)
                login = wait_until(lambda: [s for s in run.client_starts() if "--reauth" in s["args"]],
                                   timeout=30, message="the login client")
                self.assertNotIn("--monitor", login[0]["args"])
                self.assertEqual(run.stderr.find("Sync process exited with code"), -1, run.output())
                self.assertEqual(len(run.monitor_starts()), 1)
                run.stop()

    def test_last_words_decide_however_the_exit_and_output_interleave(self):
        # The resync phrase is the end of one large write and the client exits
        # at once: the exit is known while most of the output is still in the
        # pipe. Every run must still be retried with the resync options.
        last_write = PROGRESS * 1300 + CONFIG_CHANGE + "\n"
        for attempt in range(8):
            with self.subTest(attempt=attempt):
                run = self.start_signed_in([{"print": last_write}, {"exit": 126}],
                                           resync_steps=[{"exit": 0}])
                answer_resync(run)
                self.wait_for_clean_end(run)
                self.assertEqual(len(run.monitor_starts()), 2, run.output())
                self.assertIn("--resync", run.monitor_starts()[1]["args"])
                run.stop()

    def test_the_lock_file_is_cleared_and_processes_not_started_here_are_left_alone(self):
        sleeper = subprocess.Popen(["sleep", "1000"])
        self.addCleanup(sleeper.wait)
        self.addCleanup(sleeper.kill)
        others = []

        def leave_others(run):
            run.write_file(".config/onedrive/.lock", "")
            # Named like the client, and no sync of this account: a report.
            proc = subprocess.Popen([run.cwd + "/onedrive-cli", "--display-sync-status", "--stray"], env=run.env)
            others.append(proc)
            self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
            wait_until(lambda: proc.pid in processes_named("onedrive-cli"), message="the other client")

        run = self.start_signed_in([{"print": PROGRESS}, {"wait": True}],
                                   extra_runs=[{"when": ["--stray"], "steps": [{"wait": True}]}], prepare=leave_others)
        wait_until(run.monitor_starts, timeout=30, message="the monitor")
        self.assertFalse(os.path.exists(run.path(".config/onedrive/.lock")))
        run.stop()
        self.assertIsNone(others[0].poll(), "a client Nimbrel did not start was ended")
        self.assertIsNone(sleeper.poll())

if __name__ == "__main__":
    unittest.main()
