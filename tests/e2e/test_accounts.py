"""Two OneDrive accounts in one Nimbrel, seen from outside: each runs its
own monitor with its own configuration directory and folder (read from
/proc), the tray shows the worst state and a section per account, a failure
or a pause stays with its account, and a restart brings both back."""
import os
import subprocess
import time
import unittest

from by_hand_support import alive
from harness import SandboxTestCase, activate_intent, screenshot, wait_until
from signin_support import find, showing_windows, texts, wait_for_window
from test_account_removal import FIRST_QUESTION, SECOND_QUESTION, click
from test_big_delete import HEADING, STOP_25
from test_quota import CRITICAL, NEARING, PASS_25
from tray_support import NO_TRAY, SniHost, SniItem, bus_call, visible_named

TIMEOUT = 30
SHOTS = os.path.join(os.environ.get("NIMBREL_BUILD_DIR", "/tmp"), "e2e-shots")
# Where scripts/take-screenshots collects the README's pictures, when it runs this.
PICTURES = os.environ.get("NIMBREL_SCREENSHOTS")


def shot(name):
    path = screenshot(os.path.join(SHOTS, name))
    if PICTURES:
        subprocess.run(["cp", path, os.path.join(PICTURES, name)], check=True)
STOP = {"on_sigterm": {"print": "Received termination signal\n", "exit": 0}}
SYNCED = [STOP, {"lines": ["Starting a sync with Microsoft OneDrive", "Sync with Microsoft OneDrive is complete"]},
          {"wait": True}]
FAILS = [{"print": "ERROR: The work account's service answered: access denied\n"}, {"exit": 1}]


def command_line(pid):
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        return [word.decode() for word in f.read().split(b"\0") if word]


def combo_name(window):
    from signin_support import _walk
    return next((n.name for n in _walk(window) if n.getRoleName() == "combo box"), "") or ""


def option(words, name):
    return words[words.index(name) + 1] if name in words else None


class AccountsTest(SandboxTestCase):
    def two_accounts(self, work_steps=SYNCED, env=None):
        run = self.run_nimbrel(env=dict({"XDG_RUNTIME_DIR": None}, **(env or {})))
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
        shot("accounts-tray-menu.png")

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

    def test_a_further_accounts_big_delete_stop_is_answered_in_its_own_window(self):
        # The work account's monitor stops before deleting; its one forced
        # run deletes; its monitor after it syncs. No tray and no
        # notifications: the window comes by itself.
        run = self.run_nimbrel(env={"NO_AT_BRIDGE": None})
        self.work_config = run.path(".config/onedrive-work")
        run.set_scenario({"runs": [
            {"when": ["--monitor", self.work_config], "times": 1, "steps": [{"lines": STOP_25}, {"exit": 1}]},
            {"when": ["--force", self.work_config], "steps": [
                {"lines": ["Deleting item from Microsoft OneDrive: Projects"]}, {"exit": 0}]},
            {"when": ["--monitor", self.work_config], "steps": SYNCED},
            {"when": ["--monitor"], "steps": SYNCED}]})
        run.sign_in()
        run.write_file(".config/onedrive-work/refresh_token", "work token", 0o600)
        run.write_file(".config/onedrive-work/items.sqlite3", "")
        self.folder = run.make_sync_dir(["Docs/"])
        self.work_folder = run.make_sync_dir(["Reports/"], name="OneDrive - work")
        run.write_settings({"sync_dir": self.folder, "sync_enabled": "true", "notifications_enabled": "false",
                            "accounts": "work", "account.work.config_dir": self.work_config,
                            "account.work.sync_dir": self.work_folder, "account.work.sync_enabled": "true"})
        self.addCleanup(run.kill_clients)
        run.start()
        run.stdout.wait_for(NO_TRAY, TIMEOUT)
        window = wait_for_window(lambda role, name, labels: name == "Sync stopped \u2014 work"
                                 and HEADING + " \u2014 work" in labels,
                                 TIMEOUT, "the work account's big-delete window")
        self.assertIn("The OneDrive client stopped before deleting 4 items online, to keep your data safe.",
                      texts(window))
        # Only the account that stopped asks: the first one has no such window.
        self.assertEqual([name for _, name, _ in showing_windows() if name.startswith("Sync stopped")],
                         ["Sync stopped \u2014 work"])
        first = wait_until(lambda: self.monitor(run, False), TIMEOUT, message="the first account's monitor")["pid"]
        first_words = command_line(first)
        time.sleep(0.5)  # drawn
        shot("accounts-big-delete.png")

        click(find(window, "push button", "Allow This Deletion"))
        question = wait_for_window(lambda role, name, labels: "Delete 4 items online?" in labels, TIMEOUT,
                                   "the second question")
        self.assertEqual(question.name, "Sync stopped \u2014 work")
        time.sleep(1)
        self.assertEqual([s for s in run.client_starts() if "--force" in s["args"]], [], "forced before the answer")
        click(find(question, "push button", "Delete Online"))

        # The work account's client alone runs again: once with --force in
        # its own directory and folder, then its monitor.
        monitor = wait_until(lambda: [s for s in run.monitor_starts() if self.work_config in s["args"]][1:],
                             TIMEOUT, message="the work account's monitor after the forced run")[0]
        forced = [s for s in run.client_starts() if "--force" in s["args"]]
        self.assertEqual(len(forced), 1, forced)
        self.assertEqual(option(forced[0]["args"], "--confdir"), self.work_config)
        self.assertEqual(option(forced[0]["args"], "--syncdir"), self.work_folder)
        wait_until(lambda: alive(monitor["pid"]), TIMEOUT, message="the work monitor running")
        work_words = command_line(monitor["pid"])
        self.assertEqual(option(work_words, "--confdir"), self.work_config)
        self.assertEqual(option(work_words, "--syncdir"), self.work_folder)
        self.assertNotIn("--force", work_words)
        # The first account's client is the one it was, untouched.
        self.assertTrue(alive(first) and not self.ended(run, first), "the first account's monitor was touched")
        self.assertEqual(command_line(first), first_words)
        self.assertEqual(len([s for s in run.client_starts() if self.work_config not in s["args"]
                              and "--monitor" in s["args"]]), 1, run.client_starts())
        wait_until(lambda: not any(name.startswith("Sync stopped") for _, name, _ in showing_windows()), TIMEOUT,
                   message="the big-delete window gone")
        activate_intent("quit")
        self.assertEqual(run.wait_exit(TIMEOUT), 0, run.output())

    def test_a_further_accounts_failed_sign_in_is_told_and_ends_nothing_else(self):
        # The work account's token is refused, and its sign-in fails before
        # any page: its error names it, and answering it leaves the program
        # and the first account's client running.
        refused = ("ERROR: You will need to issue a --reauth and re-authorise this client to obtain a fresh auth "
                   "token.")
        run = self.two_accounts(work_steps=[{"lines": [refused]}, {"exit": 1}], env={"NO_AT_BRIDGE": None})
        scenario = {"runs": [{"when": ["--reauth", self.work_config], "steps": [
            {"lines": ["ERROR: Unable to reach the sign-in service for this account"]}, {"exit": 1}]}]}
        scenario["runs"] += [{"when": ["--monitor", self.work_config], "steps": [{"lines": [refused]}, {"exit": 1}]},
                             {"when": ["--monitor"], "steps": SYNCED}]
        run.set_scenario(scenario)
        run.start()
        dialog = wait_for_window(lambda role, name, labels: name == "Login Error \u2014 work", TIMEOUT,
                                 "the work account's sign-in error")
        self.assertIn("Login Error", texts(dialog))
        first = wait_until(lambda: self.monitor(run, False), TIMEOUT, message="the first account's monitor")["pid"]
        click(find(dialog, "push button", "_OK") or find(dialog, "push button", "OK"))
        wait_until(lambda: not any(name.startswith("Login Error") for _, name, _ in showing_windows()), TIMEOUT,
                   message="the error answered")
        time.sleep(1)
        self.assertTrue(run.running(), "the program ended with the further account's sign-in")
        self.assertTrue(alive(first) and not self.ended(run, first), "the first account's monitor was touched")
        self.assertEqual(run.read_file(".config/onedrive-work/refresh_token"), "work token")
        self.assertEqual(len([s for s in run.client_starts() if "--reauth" in s["args"]]), 1, run.client_starts())
        activate_intent("quit")
        self.assertEqual(run.wait_exit(TIMEOUT), 0, run.output())

    def test_each_accounts_space_warning_is_in_its_own_section(self):
        host = SniHost()
        self.addCleanup(host.stop)
        # The work account's monitor warns at once; the first one's only
        # once the test creates ~/step-1.
        run = self.two_accounts()
        run.set_scenario({"runs": [
            {"when": ["--monitor", self.work_config], "steps": [STOP, {"lines": NEARING + PASS_25}, {"wait": True}]},
            {"when": ["--monitor"], "steps": [STOP, {"lines": PASS_25}, {"wait_for_file": "~/step-1"},
                                              {"lines": CRITICAL + PASS_25}, {"wait": True}]}]})
        run.start()
        item = SniItem(run)
        tooltip = ["OneDrive: Up to date", "work: Up to date", "work: OneDrive is nearly full"]
        wait_until(lambda: item.tooltip()[1] == "\n".join(tooltip), TIMEOUT,
                   message=f"the work account's warning named, last {item.tooltip()}")
        self.assertEqual(item.property("Status"), "NeedsAttention")
        labels = item.menu_labels()
        self.assertEqual(labels[:9], ["OneDrive: Up to date", "Pause Sync", "Open Sync Folder", "-",
                                      "work: Up to date", "work: OneDrive is nearly full", "Pause Sync",
                                      "Open Sync Folder", "-"], labels)

        run.write_file("step-1", "")
        tooltip.insert(1, "OneDrive: OneDrive is almost out of space")
        wait_until(lambda: item.tooltip()[1] == "\n".join(tooltip), TIMEOUT,
                   message=f"both accounts' warnings, each its own, last {item.tooltip()}")
        labels = item.menu_labels()
        self.assertEqual(labels[:5], ["OneDrive: Up to date", "OneDrive: OneDrive is almost out of space",
                                      "Pause Sync", "Open Sync Folder", "-"], labels)
        self.assertEqual(labels[5:7], ["work: Up to date", "work: OneDrive is nearly full"], labels)
        activate_intent("quit")
        self.assertEqual(run.wait_exit(TIMEOUT), 0, run.output())

    def answer(self, question, yes):
        dialog = wait_for_window(lambda role, name, labels: question in labels, TIMEOUT, question)
        button = find(dialog, "push button", "_Yes" if yes else "_No") or find(dialog, "push button",
                                                                              "Yes" if yes else "No")
        self.assertIsNotNone(button, texts(dialog))
        click(button)

    def test_the_window_shows_one_account_with_a_switcher_and_removing_one_leaves_the_other(self):
        # No tray: the first account's window shows itself.
        run = self.two_accounts(env={"NO_AT_BRIDGE": None})
        run.start()
        run.stdout.wait_for(NO_TRAY, TIMEOUT)
        self.wait_for_monitors(run)
        window = wait_for_window(lambda role, name, labels: "Account:" in labels, TIMEOUT, "the account switcher")
        # What a screen reader hears of the switcher: the account shown.
        wait_until(lambda: combo_name(window).startswith("OneDrive \u2014 Up to date"), TIMEOUT,
                   message=f"the first account's entry, last {combo_name(window)!r}")
        # Opened, as a user sees the accounts to choose from.
        from signin_support import _walk
        click(next(n for n in _walk(window) if n.getRoleName() == "combo box"))
        time.sleep(1)
        shot("accounts-switcher.png")
        subprocess.run(["xdotool", "key", "Escape"], check=True)
        first = self.monitor(run, False)["pid"]
        work = self.monitor(run, True)["pid"]

        # The work account's removal, asked over the bus: its window asks
        # the same two questions as ever.
        activate_intent("remove-account.work")
        self.answer(FIRST_QUESTION, yes=True)
        self.answer(SECOND_QUESTION, yes=True)
        wait_until(lambda: not os.path.exists(self.work_folder), TIMEOUT, message="the work folder deleted")
        wait_until(lambda: "accounts" not in run.settings(), TIMEOUT, message="the work account forgotten")
        self.assertTrue(self.ended(run, work))
        self.assertFalse(os.path.exists(os.path.join(self.work_config, "refresh_token")))
        self.assertTrue(run.running(), "the program ended with one account left")
        self.assertTrue(alive(first) and not self.ended(run, first), "the first account's monitor was touched")
        self.assertEqual(run.read_file(".config/onedrive/refresh_token"), "stand-in-refresh-token")
        self.assertTrue(os.path.isdir(os.path.join(self.folder, "Docs")))
        self.assertEqual(run.settings()["sync_dir"], self.folder)
        activate_intent("quit")
        self.assertEqual(run.wait_exit(TIMEOUT), 0, run.output())


if __name__ == "__main__":
    unittest.main()
