"""The program's intents as its application actions on the session bus: what
`gdbus` lists at the program's object path, and that activating one from
outside does what its menu entry or row button does (pause and resume,
sync an entry now, exclude and include)."""
import ast
import os
import subprocess
import unittest

from harness import SandboxTestCase, wait_until
from test_file_browser import CoveredClientRun

TIMEOUT = 60.0
BUS_NAME = "org.nimbrel"
OBJECT_PATH = "/org/nimbrel"
INTENTS = {"sync", "sync-entry", "exclude", "include", "show-entry", "open-entry", "open-folder", "autostart", "notifications",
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
        wait_until(lambda: run.read_file(config) == "skip_dir = \"Old|Docs\"\n", TIMEOUT, message="Docs excluded")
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


if __name__ == "__main__":
    unittest.main()
