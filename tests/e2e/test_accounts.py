"""Two OneDrive accounts in one Nimbrel, seen from outside: each runs its
own monitor with its own configuration directory and folder (read from
/proc), the tray shows the worst state and a section per account, a failure
or a pause stays with its account, and a restart brings both back."""
import os
import time
import unittest

from by_hand_support import alive
from harness import SandboxTestCase, activate_intent, screenshot, wait_until
from tray_support import SniHost, SniItem, bus_call

TIMEOUT = 30
DOCS = os.path.join(os.environ.get("NIMBREL_SOURCE_DIR", "/tmp"), "docs")
STOP = {"on_sigterm": {"print": "Received termination signal\n", "exit": 0}}
SYNCED = [STOP, {"lines": ["Starting a sync with Microsoft OneDrive", "Sync with Microsoft OneDrive is complete"]},
          {"wait": True}]
FAILS = [{"print": "ERROR: The work account's service answered: access denied\n"}, {"exit": 1}]


def command_line(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return [word.decode() for word in f.read().split(b"\0") if word]


def option(words, name):
    return words[words.index(name) + 1] if name in words else None


class AccountsTest(SandboxTestCase):
    def two_accounts(self, work_steps=SYNCED):
        run = self.run_nimbrel(env={"XDG_RUNTIME_DIR": None})
        run.env["XDG_RUNTIME_DIR"] = os.path.join(run.root, "runtime")
        os.makedirs(run.env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        self.work_config = run.path(".config/onedrive-work")
        run.set_scenario({"runs": [{"when": ["--monitor", self.work_config], "steps": work_steps},
                                   {"when": ["--monitor"], "steps": SYNCED}]})
        run.sign_in()
        run.write_file(".config/onedrive-work/refresh_token", "work token", 0o600)
        self.folder = run.make_sync_dir(["Docs/"])
        self.work_folder = run.make_sync_dir(["Reports/"], name="OneDrive - work")
        run.write_settings({"sync_dir": self.folder, "sync_enabled": "true", "accounts": "work",
                            "account.work.config_dir": self.work_config,
                            "account.work.sync_dir": self.work_folder, "account.work.sync_enabled": "true"})
        self.addCleanup(run.kill_clients)
        return run

    def monitor(self, run, work):
        """The latest monitor start of the first account or of the work one."""
        starts = [s for s in run.monitor_starts() if (self.work_config in s["args"]) == work]
        return starts[-1] if starts else None

    def wait_for_monitors(self, run, count=1):
        return wait_until(lambda: len([s for s in run.monitor_starts() if self.work_config in s["args"]]) >= count
                          and len([s for s in run.monitor_starts() if self.work_config not in s["args"]]) >= count,
                          TIMEOUT, message=f"both accounts' monitors (start {count})")

    def ended(self, run, pid):
        return any(e["pid"] == pid for e in run.client_events("exit"))

    def test_both_accounts_run_side_by_side_pause_apart_and_come_back_after_a_restart(self):
        host = SniHost()
        self.addCleanup(host.stop)
        run = self.two_accounts()
        run.start()
        self.wait_for_monitors(run)
        first, work = self.monitor(run, False)["pid"], self.monitor(run, True)["pid"]
        first_words, work_words = command_line(first), command_line(work)
        self.assertIsNone(option(first_words, "--confdir"), first_words)
        self.assertEqual(option(first_words, "--syncdir"), self.folder)
        self.assertEqual(option(work_words, "--confdir"), self.work_config)
        self.assertEqual(option(work_words, "--syncdir"), self.work_folder)

        item = SniItem(run)
        wait_until(lambda: item.tooltip()[1] == "OneDrive: Up to date\nwork: Up to date", TIMEOUT,
                   message=f"a tooltip line per account, last {item.tooltip()}")
        labels = item.menu_labels()
        self.assertEqual(labels[:8], ["OneDrive: Up to date", "Pause Sync", "Open Sync Folder", "-",
                                      "work: Up to date", "Pause Sync", "Open Sync Folder", "-"], labels)
        self.assertIn("Exit", labels)

        # The tray menu as Nimbrel draws it where a host draws none.
        bus_call(item.name, SniItem.PATH, SniItem.INTERFACE, "ContextMenu", "(ii)", (40, 40))
        time.sleep(1.5)
        screenshot(os.path.join(DOCS, "accounts-tray-menu.png"))

        # The work account's own Pause, as its tray entry activates it.
        activate_intent("sync.work")
        wait_until(lambda: self.ended(run, work), TIMEOUT, message="the work monitor's end")
        wait_until(lambda: item.tooltip()[1] == "OneDrive: Up to date\nwork: Paused", TIMEOUT,
                   message=f"the work account paused, last {item.tooltip()}")
        self.assertTrue(alive(first), "the first account's monitor went with the other's pause")
        self.assertEqual(run.settings()["account.work.sync_enabled"], "false")
        self.assertEqual(run.settings()["sync_enabled"], "true")
        activate_intent("sync.work")
        self.wait_for_monitors(run, 1)
        wait_until(lambda: not self.ended(run, self.monitor(run, True)["pid"])
                   and self.monitor(run, True)["pid"] != work, TIMEOUT, message="the work monitor again")

        activate_intent("quit")
        self.assertEqual(run.wait_exit(TIMEOUT), 0, run.output())
        for start in run.monitor_starts():
            self.assertTrue(self.ended(run, start["pid"]), start)

        before = len(run.monitor_starts())
        run.start()
        wait_until(lambda: len(run.monitor_starts()) >= before + 2, TIMEOUT, message="both monitors after a restart")
        again = run.monitor_starts()[before:]
        self.assertEqual(sorted(self.work_config in s["args"] for s in again), [False, True], again)
        activate_intent("quit")
        self.assertEqual(run.wait_exit(TIMEOUT), 0, run.output())

    def test_a_failure_in_one_shows_in_the_tray_while_the_other_keeps_syncing(self):
        host = SniHost()
        self.addCleanup(host.stop)
        run = self.two_accounts(work_steps=FAILS)
        run.start()
        item = SniItem(run)
        wait_until(lambda: item.property("Status") == "NeedsAttention", TIMEOUT,
                   message="the tray asking for attention")
        tooltip = item.tooltip()[1].split("\n")
        self.assertEqual(tooltip[0], "OneDrive: Up to date", tooltip)
        self.assertTrue(tooltip[1].startswith("work: Sync stopped"), tooltip)
        self.assertTrue(item.menu_labels()[4].startswith("work: Sync stopped"), item.menu_labels())
        self.assertEqual(item.menu_labels()[5], "Resume Sync")
        first = self.monitor(run, False)["pid"]
        time.sleep(1)
        self.assertTrue(alive(first) and not self.ended(run, first), "the first account's monitor ended")
        activate_intent("quit")
        self.assertEqual(run.wait_exit(TIMEOUT), 0, run.output())


if __name__ == "__main__":
    unittest.main()
