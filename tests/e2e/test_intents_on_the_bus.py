"""The program's intents as its application actions on the session bus: what
`gdbus` lists at the program's object path, and that activating one from
outside does what its menu entry or row button does (pause and resume,
sync an entry now, exclude and include)."""
import ast
import os
import subprocess
import unittest

from harness import SandboxTestCase, wait_until
from test_file_browser import REAL_CLIENT, CoveredClientRun

TIMEOUT = 60.0
LATER_CLIENT = os.path.join(os.environ.get("NIMBREL_BUILD_DIR", "build/asan"), "clients/2.5/root/usr/bin/onedrive")
BUS_NAME = "org.nimbrel"
OBJECT_PATH = "/org/nimbrel"
INTENTS = {"sync", "sync-entry", "exclude", "include", "show-entry", "show-in-window", "open-entry", "open-folder", "autostart", "notifications",
           "take-over-service", "sign-in", "show", "show-hide", "show-error", "about", "preferences", "remove-account", "quit"}
SCENARIO = {"runs": [
    {"when": ["--monitor"], "steps": [{"print": "Sync with Microsoft OneDrive is complete\n"}, {"wait": True}]},
    {"when": ["--version"], "steps": [{"print": "onedrive v2.5.11\n"}]},
    {"when": ["--single-directory"], "steps": [{"sleep": 0.5}]}]}


def gdbus(method, *arguments):
    """Calls org.gtk.Actions.`method` on the program; its answer as Python."""
    command = ["gdbus", "call", "--session", "--dest", BUS_NAME, "--object-path", OBJECT_PATH,
               "--method", "org.gtk.Actions." + method] + list(arguments)
    answer = subprocess.run(command, capture_output=True, text=True, timeout=30)
    if answer.returncode != 0:
        raise AssertionError(f"{' '.join(command)} failed: {answer.stderr}")
    return answer.stdout.strip()


def gvariant_string(text):
    """`text` as a GVariant text-format string literal."""
    return "'" + text.replace("\\", "\\\\").replace("'", "\\'") + "'"


def activate(name, path=None):
    gdbus("Activate", name, "[]" if path is None else f"[<{gvariant_string(path)}>]", "{}")


def describe(name):
    """(enabled, state) of the action `name`; the state is "true", "false" or None."""
    answer = gdbus("Describe", name)
    enabled = answer.startswith("((true,")
    state = None
    if "[<true>]" in answer:
        state = "true"
    elif "[<false>]" in answer:
        state = "false"
    return enabled, state


class IntentsOnTheBusTest(SandboxTestCase):
    def start_signed_in(self):
        run = CoveredClientRun(scenario=SCENARIO)
        self._runs.append(run)
        run.sign_in()
        run.folder = run.make_sync_dir(["Docs/", "Keep/", "notes.txt"])
        run.write_settings({"sync_dir": run.folder, "sync_enabled": "true", "notifications_enabled": "false"})
        run.write_file(".config/onedrive/config", "skip_dir = \"Old\"\n")
        run.start()
        wait_until(lambda: len(run.monitor_starts()) == 1, TIMEOUT, message="the monitor started")
        return run

    def monitor_running(self, run):
        """The process of the last monitor start is alive (a stand-in ended
        by SIGTERM logs no end of its own)."""
        starts = run.monitor_starts()
        if not starts:
            return False
        try:
            with open(f"/proc/{starts[-1]['pid']}/stat", encoding="utf-8") as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            return False

    def test_the_intents_are_listed_at_the_programs_path(self):
        run = self.start_signed_in()
        listed = set(ast.literal_eval(gdbus("List"))[0])
        self.assertTrue(INTENTS <= listed, f"missing: {sorted(INTENTS - listed)}")
        # Signed in with a folder: the switch is on, and nothing asks for a sign-in.
        self.assertEqual(describe("sync"), (True, "true"))
        self.assertEqual(describe("sign-in"), (False, None))
        self.assertTrue(run.running(), run.output())

    def test_pause_and_resume_from_outside(self):
        run = self.start_signed_in()
        wait_until(lambda: self.monitor_running(run), TIMEOUT, message="the monitor running")
        activate("sync")
        wait_until(lambda: not self.monitor_running(run), TIMEOUT, message="the monitor stopped")
        self.assertEqual(describe("sync"), (True, "false"))
        wait_until(lambda: run.settings().get("sync_enabled") == "false", TIMEOUT, message="sync_enabled=false")

        # The state can be asked for too, as a menu with a check would.
        gdbus("SetState", "sync", "<true>", "{}")
        wait_until(lambda: len(run.monitor_starts()) == 2 and self.monitor_running(run), TIMEOUT,
                   message="the monitor started again")
        self.assertEqual(describe("sync"), (True, "true"))
        self.assertEqual(run.settings().get("sync_enabled"), "true")
        self.assertTrue(run.running(), run.output())

    def test_sync_an_entry_now_from_outside(self):
        run = self.start_signed_in()
        wait_until(lambda: self.monitor_running(run), TIMEOUT, message="the monitor running")
        activate("sync-entry", os.path.join(run.folder, "Keep"))
        # The monitor makes way for the one-off run, and comes back after it.
        wait_until(lambda: any(s["args"] == ["--sync", "--single-directory", "Keep"] for s in run.client_starts()),
                   TIMEOUT, message="the one-off run of Keep")
        wait_until(lambda: len(run.monitor_starts()) == 2 and self.monitor_running(run), TIMEOUT,
                   message="the monitor started again")
        one_off = [s for s in run.client_starts() if "--single-directory" in s["args"]]
        self.assertEqual(len(one_off), 1, run.client_starts())

    def test_exclude_and_include_from_outside(self):
        run = self.start_signed_in()
        wait_until(lambda: self.monitor_running(run), TIMEOUT, message="the monitor running")
        config = ".config/onedrive/config"

        activate("exclude", os.path.join(run.folder, "Docs"))
        wait_until(lambda: run.read_file(config) == "skip_dir = \"Old|/Docs\"\n", TIMEOUT, message="Docs excluded")
        # The client reads its configuration only as it starts: it is restarted.
        wait_until(lambda: len(run.monitor_starts()) == 2 and self.monitor_running(run), TIMEOUT,
                   message="the monitor restarted")

        # A path relative to the sync folder is one of its entries too.
        activate("include", "Docs")
        wait_until(lambda: run.read_file(config) == "skip_dir = \"Old\"\n", TIMEOUT, message="Docs included")
        wait_until(lambda: len(run.monitor_starts()) == 3 and self.monitor_running(run), TIMEOUT,
                   message="the monitor restarted again")

        # Nothing outside the sync folder is touched, whoever asks.
        activate("exclude", run.home)
        activate("exclude", os.path.join(run.folder, "..", "elsewhere"))
        activate("exclude", run.folder)
        wait_until(lambda: run.stderr.find("Cannot toggle sync for root directory") >= 0, TIMEOUT,
                   message="the refusal of the folder itself")
        self.assertEqual(run.read_file(config), "skip_dir = \"Old\"\n")
        self.assertEqual(len(run.monitor_starts()), 3)

    def test_a_folder_deep_down_excluded_and_included_as_both_real_clients_read_it(self):
        """Documents/Old excluded from outside: both real clients read the
        rule for that folder alone; included again, the configuration is
        what it was, byte for byte. (Their dry runs against a stand-in Graph
        service are in tests/net/real_client_rules_test.cpp.)"""
        clients = [c for c in (REAL_CLIENT, LATER_CLIENT) if os.access(c, os.X_OK)]
        if not clients:
            self.skipTest("no real client")
        run = CoveredClientRun(scenario=SCENARIO)
        self._runs.append(run)
        run.sign_in()
        run.folder = run.make_sync_dir(["Documents/Old/a.txt", "Documents/New/b.txt", "notes.txt"])
        run.write_settings({"sync_dir": run.folder, "sync_enabled": "true", "notifications_enabled": "false"})
        config = ".config/onedrive/config"
        mine = "# my settings\r\nskip_file = \"~*|*.tmp\"\r\n\r\nskip_dir = \"Private\"\r\n"
        run.write_file(config, mine)
        run.start()
        wait_until(lambda: self.monitor_running(run), TIMEOUT, message="the monitor running")

        activate("exclude", "Documents/Old")
        wait_until(lambda: b"/Documents/Old" in raw(run, config), TIMEOUT, message="Documents/Old excluded")
        self.assertEqual(raw(run, config),
                         b"# my settings\r\nskip_file = \"~*|*.tmp\"\r\n\r\nskip_dir = \"Private|/Documents/Old\"\r\n")
        for client in clients:
            self.assertIn("= Private|/Documents/Old\n", display_config(client, run.home), client)

        activate("include", os.path.join(run.folder, "Documents", "Old"))
        wait_until(lambda: raw(run, config) == mine.encode(), TIMEOUT, message="Documents/Old included")
        for client in clients:
            report = display_config(client, run.home)
            self.assertRegex(report, r"Config option 'skip_dir' +=  ?Private\n", client)


def raw(run, name):
    """The bytes of the run's file `name`, line ends and all."""
    with open(run.path(name), "rb") as f:
        return f.read()


def display_config(client, home):
    """The client's own report of its configuration under `home`."""
    answer = subprocess.run([client, "--display-config"], capture_output=True, text=True, timeout=60,
                            env={"HOME": home, "PATH": "/usr/bin:/bin"})
    return answer.stdout + answer.stderr


if __name__ == "__main__":
    unittest.main()
