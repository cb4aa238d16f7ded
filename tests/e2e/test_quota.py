"""The account's space as the real program shows it, with the stand-in
client speaking each series' lines: 2.5's `--display-quota` asked beside the
running monitor after its pass (the line at the window's foot), the
warnings of both series as the StatusNotifierItem's attention state in a
real tray host, and one notification each time the level rises."""
import os
import shutil
import subprocess
import time
import unittest

from harness import SCRATCH, SandboxTestCase, STANDIN, activate_intent, wait_until
from signin_support import find, texts, visible_named, wait_for_window
from tray_support import TIMEOUT, STOP, NotificationDaemon, SniHost, SniItem, save_screenshot

# What the real 2.5.4 printed for `--display-quota --verbose` against a
# stand-in Graph service (a business drive of 1 TB); it exited 0.
DISPLAY_QUOTA_25 = [
    "Opening the item database ...",
    "Application Version:  onedrive v2.5.4-1",
    "Account Type:         business",
    "Default Drive ID:     a1b2c3d4e5f60718",
    "Default Root ID:      A1B2C3D4E5F60718!101",
    "Remaining Free Space: 919.82 GB (987654321000 bytes)",
    "Sync Engine Initialised with new Onedrive API instance",
    "Microsoft OneDrive quota information as reported for this Drive ID: a1b2c3d4e5f60718",
    "",
    "Deleted:   0.00 GB (1024 bytes)",
    "Remaining: 919.82 GB (987654321000 bytes)",
    "State:     normal",
    "Total:     931.32 GB (1000000000000 bytes)",
    "Used:      11.50 GB (12345679000 bytes)",
]
# 2.5.4's warnings, as it printed them with the stand-in's quota at 95%,
# 99.5% and 100%.
NEARING = ["WARNING: Your Microsoft OneDrive storage is nearing capacity, with less than 10% of your available space "
           "remaining."]
CRITICAL = ["WARNING: Your Microsoft OneDrive storage is critically low, with less than 1% of your available space "
            "remaining.",
            "         Delete unneeded files or upgrade your storage plan now, as further uploads will not be possible "
            "once storage is exceeded"]
EXCEEDED = ["ERROR: OneDrive account currently has zero space available. Please free up some space online or purchase "
            "additional capacity.",
            "",
            "****************************************",
            "CRITICAL: Your Microsoft OneDrive storage limit has been exceeded. You can no longer upload new content "
            "to Microsoft OneDrive.",
            "****************************************"]
# 2.4.23's (strings of the installed binary).
ZERO_SPACE_24 = ["ERROR: OneDrive account currently has zero space available. Please free up some space online."]
PASS_25 = ["Starting a sync with Microsoft OneDrive", "Sync with Microsoft OneDrive is complete"]
PASS_24 = ["Starting a sync with OneDrive", "Sync with OneDrive is complete"]
TITLES = {"nearing": "OneDrive is nearly full", "critical": "OneDrive is almost out of space",
          "exceeded": "OneDrive is full"}
# What the pointer finds in the line's tooltip, and a screen reader in its description.
ADVICE = {"nearing": "Less than a tenth of your OneDrive space is left.",
          "exceeded": "Files no longer upload to OneDrive. Free some space online, or get more."}
LINE_25 = "Business · 12.3 GB of 1 TB used · 987.7 GB left"


def scenario(version, pass_lines, warnings):
    """The monitor completes a pass, then prints each step's lines once the
    test creates ~/step-N; every other run answers as `version` would."""
    steps = [STOP, {"lines": pass_lines}]
    for number, lines in enumerate(warnings, 1):
        steps += [{"wait_for_file": f"~/step-{number}"}, {"lines": lines + pass_lines}]
    steps.append({"wait": True})
    runs = [{"when": ["--version"], "steps": [{"lines": [f"onedrive {version}"]}]},
            {"when": ["--monitor"], "steps": steps}]
    if version.startswith("v2.5"):
        runs.append({"when": ["--display-quota"], "steps": [{"lines": DISPLAY_QUOTA_25}]})
    else:
        runs.append({"when": ["--display-quota"], "steps": [
            {"stderr": "Unrecognized option --display-quota\nTry 'onedrive -h' for more information\n"},
            {"exit": 1}]})
    return {"runs": runs}


class QuotaTest(SandboxTestCase):
    def setUp(self):
        super().setUp()
        # The program runs the client's one-off commands (the reports, the
        # version, the quota) from the system's directories only: in the
        # sandbox's mount namespace the stand-in takes /usr/bin/onedrive's place.
        copy = os.path.join(SCRATCH, "onedrive")
        shutil.copy(STANDIN, copy)
        os.chmod(copy, 0o755)
        subprocess.run(["mount", "--bind", copy, "/usr/bin/onedrive"], check=True)
        self.addCleanup(subprocess.run, ["umount", "/usr/bin/onedrive"], check=True)
        self.daemon = NotificationDaemon()
        self.addCleanup(self.daemon.stop)
        self.host = SniHost()
        self.addCleanup(self.host.stop)

    def start(self, version, pass_lines, warnings):
        run = self.run_nimbrel(scenario=scenario(version, pass_lines, warnings), env={"NO_AT_BRIDGE": None})
        run.sign_in()
        run.write_settings({"sync_dir": run.make_sync_dir(["notes.txt"]), "sync_enabled": "true",
                            "notifications_enabled": "true"})
        run.start()
        return run, SniItem(run)

    def quota_notifications(self):
        return [n["summary"] for n in self.daemon.notifications() if n["summary"] in TITLES.values()]

    def step(self, run, number, item, status, told):
        run.write_file(f"step-{number}", "")
        item.wait_for({"Status": status})
        wait_until(lambda: self.quota_notifications() == told, TIMEOUT,
                   message=f"the notifications {told} (sent: {self.quota_notifications()})")

    def window_labels(self):
        activate_intent("show")
        window = wait_for_window(lambda role, name, labels: name == "Nimbrel", TIMEOUT, "the main window")
        return window

    def assert_advice_reachable(self, window, line, advice):
        """The warned line takes the keyboard's focus, and a screen reader
        reads the advice with it."""
        import pyatspi
        label = wait_until(lambda: find(window, "label", line), TIMEOUT, message=f"the line {line}")
        self.assertEqual(label.description, advice)
        self.assertTrue(label.getState().contains(pyatspi.STATE_FOCUSABLE), "the warned line focusable")
        label.queryComponent().grabFocus()
        wait_until(lambda: label.getState().contains(pyatspi.STATE_FOCUSED), TIMEOUT, message="the line focused")

    def test_newer_client_quota_line_and_each_rise_told_once(self):
        run, item = self.start("v2.5.4-1", PASS_25, [NEARING, NEARING, CRITICAL, EXCEEDED])
        window = self.window_labels()
        wait_until(lambda: LINE_25 in texts(window), TIMEOUT, message="the quota line")
        queries = [s for s in run.client_starts() if "--display-quota" in s["args"]]
        self.assertEqual(len(queries), 1, run.client_starts())
        # Beside the monitor, which went on running: one monitor start.
        self.assertEqual(len(run.monitor_starts()), 1)
        self.assertNotIn("--monitor", queries[0]["args"])
        self.assertNotIn("--sync", queries[0]["args"])
        item.wait_for({"Status": "Active"})
        self.assertEqual(self.quota_notifications(), [])

        self.step(run, 1, item, "NeedsAttention", [TITLES["nearing"]])
        wait_until(lambda: f"{TITLES['nearing']} · {LINE_25}" in texts(window), TIMEOUT,
                   message="the warning on the quota line")
        wait_until(lambda: TITLES["nearing"] in item.tooltip()[1].split("\n"), TIMEOUT,
                   message="the warning in the tooltip")
        self.assert_advice_reachable(window, f"{TITLES['nearing']} · {LINE_25}", ADVICE["nearing"])
        for shown in visible_named("Nimbrel"):
            subprocess.run(["xdotool", "windowmove", "--sync", str(shown), "0", str(2 * SniHost.BAR_HEIGHT)],
                           check=True)
        time.sleep(1)  # drawn where it moved
        save_screenshot("quota-line.png", crop=f"600x60+0+{2 * SniHost.BAR_HEIGHT + 345}")
        # The same level again is not told again; each rise is.
        self.step(run, 2, item, "NeedsAttention", [TITLES["nearing"]])
        time.sleep(1)
        self.assertEqual(self.quota_notifications(), [TITLES["nearing"]])
        self.step(run, 3, item, "NeedsAttention", [TITLES["nearing"], TITLES["critical"]])
        self.step(run, 4, item, "NeedsAttention", [TITLES["nearing"], TITLES["critical"], TITLES["exceeded"]])
        wait_until(lambda: TITLES["exceeded"] in item.tooltip()[1].split("\n"), TIMEOUT,
                   message="the warning in the tooltip")
        # Within ten minutes of the first, the passes asked no more.
        self.assertEqual(len([s for s in run.client_starts() if "--display-quota" in s["args"]]), 1)
        self.assertEqual(len(run.monitor_starts()), 1)

    def test_older_client_warning_from_the_monitor_alone(self):
        run, item = self.start("v2.4.23-1", PASS_24, [ZERO_SPACE_24])
        item.wait_for({"Status": "Active"})
        self.step(run, 1, item, "NeedsAttention", [TITLES["exceeded"]])
        window = self.window_labels()
        wait_until(lambda: TITLES["exceeded"] in texts(window), TIMEOUT, message="the warning on the quota line")
        self.assert_advice_reachable(window, TITLES["exceeded"], ADVICE["exceeded"])
        # 2.4 has no --display-quota: never asked of it.
        self.assertEqual([s for s in run.client_starts() if "--display-quota" in s["args"]], [])


if __name__ == "__main__":
    unittest.main()
