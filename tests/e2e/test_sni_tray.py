"""The real program in a StatusNotifierItem tray (gtk-sni-tray-standalone,
a real host, with the watcher of the same project), signed in, with the stand-in client: the
icon is drawn and a real click on it shows and hides the main window; the
item's icon, status, tooltip and menu follow a pass, a failure and a pause;
the failure is told once through the desktop's notifications, whose "Show"
button brings the window up."""
import glob
import os
import shutil
import subprocess
import time
import unittest

from harness import SCRATCH, SOURCE_DIR, SandboxTestCase, wait_until
from lifecycle_support import SHUTDOWN
from tray_support import (TIMEOUT, CLOUD_BLUE, COMPLETE, CREATED, STARTED, STOP, NO_TRAY, NotificationDaemon, SniHost,
                          SniItem, locate_colour, visible_named)

# GTK's default, with room to spare.
DOUBLE_CLICK_TIME = 0.4 + 0.3
# The first monitor run uploads a file, completes its pass and then fails
# (each once the test says so); the next one completes a pass and goes on.
SCENARIO = {"runs": [
    {"when": ["--monitor"], "times": 1, "steps": [
        STOP, {"lines": STARTED}, {"wait_for_file": "~/pass-done"}, {"lines": COMPLETE},
        {"wait_for_file": "~/fail"}, {"lines": ["ERROR: stand-in failure"]}, {"exit": 1}]},
    {"when": ["--monitor"], "steps": [STOP, {"lines": STARTED + COMPLETE}, {"wait": True}]},
]}
# Why sync stopped, with the client's own words.
REASON = "the client exited with code 1 — stand-in failure"
MENU_AFTER_STATE = ["-", "Show/Hide", "Pause Sync", "Open Sync Folder", "Preferences", "-", "About", "Exit"]


class SniTrayTest(SandboxTestCase):
    def setUp(self):
        super().setUp()
        self.daemon = NotificationDaemon()
        self.addCleanup(self.daemon.stop)
        # Nimbrel's icons installed into a data directory that the desktop
        # (the tray) and the program both read, as a package installs them:
        # the tray then gets them by theme name.
        share = os.path.join(SCRATCH, "sni-share")
        icons = os.path.join(share, "icons", "hicolor", "scalable", "apps")
        os.makedirs(icons, exist_ok=True)
        for svg in glob.glob(os.path.join(SOURCE_DIR, "data", "icons", "nimbrel-*.svg")):
            shutil.copy(svg, icons)
        self.data_dirs = share + ":" + os.environ.get("XDG_DATA_DIRS", "/usr/local/share:/usr/share")
        self.host = SniHost(env=dict(os.environ, XDG_DATA_DIRS=self.data_dirs))
        self.addCleanup(self.host.stop)

    last_click = 0.0

    def start_program(self):
        run = self.run_nimbrel(scenario=SCENARIO, env={"XDG_DATA_DIRS": self.data_dirs})
        run.sign_in()
        folder = run.make_sync_dir(["Documents/report.odt"])
        run.write_settings({"sync_dir": folder, "sync_enabled": "true", "notifications_enabled": "true"})
        return run.start()

    def main_window_visible(self):
        return bool(visible_named("Nimbrel"))

    def click_icon(self):
        """A real left click on the cloud the tray drew."""
        width = int(subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True,
                                   check=True).stdout.split()[0])
        x, y = wait_until(lambda: locate_colour(CLOUD_BLUE, (0, 0, width, SniHost.BAR_HEIGHT)), TIMEOUT,
                          message="the cloud drawn in the tray")
        # Two clicks within the double-click time reach this tray as a press
        # and a double press, each an Activate: click as a person does, not
        # as fast as the display can take it.
        pause = self.last_click + DOUBLE_CLICK_TIME - time.monotonic()
        if pause > 0:
            time.sleep(pause)
        # From elsewhere, as a hand does: the tray's button takes a click
        # only after the pointer has come in over it.
        subprocess.run(["xdotool", "mousemove", "--sync", str(width // 2), "700", "mousemove", "--sync", str(x),
                        str(y), "click", "1"], check=True)
        self.last_click = time.monotonic()

    def sync_stopped_notifications(self):
        return [n for n in self.daemon.notifications() if n["summary"] == "Sync stopped"]

    def test_icon_clicks_menu_and_state_through_pass_failure_and_pause(self):
        run = self.start_program()
        item = SniItem(run)

        item.wait_for({"Status": "Active", "IconName": "nimbrel-syncing", "menu": "Syncing Documents/report.odt"})
        self.assertEqual(item.tooltip(), ("Nimbrel", "Syncing Documents/report.odt"))
        self.assertEqual(item.property("Title"), "Nimbrel")
        # One icon: the item, and no XEmbed icon beside it; no window popping up.
        self.assertEqual(run.stdout.find(CREATED), -1, run.output())
        self.assertEqual(run.stdout.find(NO_TRAY), -1, run.output())
        self.assertFalse(self.main_window_visible())

        self.click_icon()
        wait_until(self.main_window_visible, TIMEOUT, message="the main window shown by a left click")
        # The display has no window manager to keep the window clear of the bar.
        for window in visible_named("Nimbrel"):
            subprocess.run(["xdotool", "windowmove", "--sync", str(window), "0", str(2 * SniHost.BAR_HEIGHT)],
                           check=True)
        self.click_icon()
        wait_until(lambda: not self.main_window_visible(), TIMEOUT, message="the main window hidden by a click")
        self.assertTrue(run.running())

        # A completed pass.
        run.write_file("pass-done", "")
        item.wait_for({"Status": "Active", "IconName": "nimbrel-up-to-date", "menu": "Up to date"})
        title, text = item.tooltip()
        self.assertRegex(text, r"^Up to date\nLast sync at \d\d:\d\d$")
        menu = item.menu()
        self.assertEqual([label for _, label, _ in menu], ["Up to date"] + MENU_AFTER_STATE)
        self.assertFalse(menu[0][2], "the state line is no action")

        # The client fails: the item asks for attention, and one notification says so.
        run.write_file("fail", "")
        item.wait_for({"Status": "NeedsAttention", "IconName": "nimbrel-error",
                       "menu": "Sync stopped: " + REASON})
        self.assertIn("Resume Sync", item.menu_labels())
        self.assertEqual(item.tooltip()[1].split("\n")[0], "Sync stopped: " + REASON)
        sent = wait_until(self.sync_stopped_notifications, TIMEOUT, message="the error notification")
        self.assertEqual(len(sent), 1, sent)
        self.assertEqual(sent[0]["body"], REASON)
        self.assertIn(("app.show-error", "Show"), sent[0]["actions"])
        # Its button brings up the window (with the error dialog).
        self.assertFalse(self.main_window_visible())
        self.daemon.invoke(sent[0]["id"], "app.show-error")
        wait_until(self.main_window_visible, TIMEOUT, message="the main window shown by the notification")

        # Resumed from the menu: the next pass completes; the error is not told again.
        item.click_menu("Resume Sync")
        item.wait_for({"Status": "Active", "IconName": "nimbrel-up-to-date", "menu": "Up to date"})
        self.assertEqual(len(run.wait_for_client_start(2)), len([s for s in run.client_starts()]))

        # Paused from the menu.
        item.click_menu("Pause Sync")
        item.wait_for({"Status": "Active", "IconName": "nimbrel-paused", "menu": "Paused"})
        self.assertIn("Resume Sync", item.menu_labels())
        self.assertEqual(item.tooltip()[1].split("\n")[0], "Paused")
        wait_until(lambda: [e for e in run.client_events("exit") if e.get("reason") == "sigterm"], TIMEOUT,
                   message="the client stopped by the pause")
        self.assertEqual(len(self.sync_stopped_notifications()), 1, self.daemon.notifications())

        item.click_menu("Exit")
        self.assertEqual(run.wait_exit(TIMEOUT), 0, run.output())
        self.assertNotEqual(run.stdout.find(SHUTDOWN), -1)


if __name__ == "__main__":
    unittest.main()
