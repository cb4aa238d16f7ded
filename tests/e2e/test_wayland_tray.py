"""The real program on a real Wayland desktop (sway 1.7): in swaybar's tray,
whose right click asks the item for its menu (ContextMenu) instead of
drawing the exported one, the menu is Nimbrel's own popup at the icon and
each entry works under a real pointer; with no bar at all, the window is
on screen as soon as the bus has said there is no tray, with no attempt at
an XEmbed icon (X11's alone) and nothing printed by GTK."""
import os
import subprocess
import unittest

from harness import SandboxTestCase, wait_until
from lifecycle_support import MAIN_WINDOW_CREATED, SHUTDOWN
from tray_support import TIMEOUT, CLOUD_BLUE, CREATED, NO_TRAY, NO_XEMBED, RETRYING, SniItem, gtk_complaints
import wayland_support
from wayland_support import SwaySession

STOP = {"on_sigterm": {"print": "Received termination signal\n", "exit": 0}}
# A pass that completes, then a client that keeps watching.
UP_TO_DATE = {"runs": [{"when": ["--monitor"], "steps": [
    STOP, {"lines": ["Starting a sync with Microsoft OneDrive", "Sync with Microsoft OneDrive is complete"]},
    {"wait": True}]}]}
MENU_WORDS = ("Show/Hide", "Open", "About", "Exit")


class WaylandTestCase(SandboxTestCase):
    bar = None

    def setUp(self):
        super().setUp()
        why = wayland_support.missing(self.bar)
        if why:
            self.skipTest(why)
        self.sway = SwaySession(self.bar)
        self.addCleanup(self.sway.stop)

    def signed_in_run(self, scenario=UP_TO_DATE, sync=True, **kwargs):
        run = self.run_nimbrel(scenario=scenario, env=self.sway.program_env(), **kwargs)
        run.sign_in()
        folder = run.make_sync_dir(["Docs/", "notes.txt"])
        run.write_settings({"sync_dir": folder, "sync_enabled": "true" if sync else "false"})
        return run

    def program_windows(self, run):
        return self.sway.windows(run.process.pid)


class SwaybarMenuTest(WaylandTestCase):
    bar = "swaybar"

    def icon(self):
        return self.sway.tray_icon(CLOUD_BLUE)

    def open_menu(self, words):
        return self.sway.right_click_menu(CLOUD_BLUE, words + MENU_WORDS)

    def menu_gone(self):
        return wait_until(lambda: not self.sway.find_words(("Show/Hide", "Exit")), TIMEOUT,
                          message="the menu closed")

    def test_right_click_opens_nimbrels_menu_and_each_entry_works(self):
        run = self.signed_in_run().start()
        item = SniItem(run)
        item.wait_for({"menu": "Up to date"})
        self.assertEqual(self.program_windows(run), [], "with a tray, start-up shows no window")

        # The menu opens at the icon, below the bar.
        x, y = self.icon()
        at = self.open_menu(("Up", "Pause"))
        self.assertGreater(at["Exit"][1], SwaySession.BAR_HEIGHT)
        self.assertLess(abs(at["Exit"][0] - x), 300, at)
        self.sway.screenshot(os.path.join(os.environ.get("NIMBREL_SCREENSHOTS", run.root), "swaybar-menu.png"),
                             crop="520x260+760+0")

        # A click elsewhere closes it and does nothing.
        self.sway.click(300, 500, 1)
        self.menu_gone()
        self.assertEqual(self.program_windows(run), [])

        # Pause Sync: the client stops and sync stays off.
        self.sway.click(*self.open_menu(("Up", "Pause"))["Pause"])
        wait_until(lambda: [e for e in run.client_events("exit") if e.get("reason") == "sigterm"], TIMEOUT,
                   message="the client stopped from the menu")
        wait_until(lambda: run.settings().get("sync_enabled") == "false", TIMEOUT, message="sync switched off")
        item.wait_for({"menu": "Paused"})

        # The next menu says so; Show/Hide brings the window up.
        self.sway.click(*self.open_menu(("Paused", "Resume"))["Show/Hide"])
        wait_until(lambda: self.program_windows(run), TIMEOUT, message="the main window shown from the menu")
        self.assertEqual([w["name"] for w in self.program_windows(run)], ["Nimbrel"])

        self.sway.click(*self.open_menu(("Paused", "Resume"))["Exit"])
        self.assertEqual(run.wait_exit(TIMEOUT), 0, run.output())
        self.assertNotEqual(run.stdout.find(SHUTDOWN), -1)
        # The XEmbed icon is X11's: never tried here, and GTK had nothing to say.
        self.assertEqual(run.stdout.find(CREATED), -1, run.output())
        self.assertEqual(gtk_complaints(run), [])

    def test_left_click_shows_and_hides_the_window(self):
        run = self.signed_in_run().start()
        SniItem(run).wait_for({"menu": "Up to date"})
        self.assertEqual(self.program_windows(run), [])
        self.sway.click(*self.icon(), 1)
        wait_until(lambda: self.program_windows(run), TIMEOUT, message="the window shown by a click on the icon")
        self.sway.click(*self.icon(), 1)
        wait_until(lambda: not self.program_windows(run), TIMEOUT, message="the window hidden by a second click")
        self.assertTrue(run.running())

    def test_bar_that_quits_leaves_the_window_on_screen_and_gtk_quiet(self):
        run = self.signed_in_run().start()
        SniItem(run).wait_for({"menu": "Up to date"})
        self.icon()
        self.sway.stop_bar()
        wait_until(lambda: self.program_windows(run), TIMEOUT, message="the main window once the tray is gone")
        run.stdout.wait_for(NO_TRAY, TIMEOUT)
        self.assertEqual(run.stdout.find(CREATED), -1, run.output())
        self.assertEqual(gtk_complaints(run), [])


class WaybarStartTest(WaylandTestCase):
    """waybar's tray hosts the item: the start shows no window, and on
    Wayland no XEmbed icon is tried beside the item."""
    bar = "waybar"

    def test_start_with_a_tray_shows_no_window_and_gtk_stays_quiet(self):
        run = self.signed_in_run().start()
        item = SniItem(run)
        item.wait_for({"menu": "Up to date"})
        run.stdout.wait_for(MAIN_WINDOW_CREATED, TIMEOUT)
        self.assertEqual(self.program_windows(run), [])
        self.assertEqual(run.stdout.find(NO_TRAY), -1, run.output())
        self.assertEqual(run.stdout.find(CREATED), -1, run.output())
        self.assertEqual(gtk_complaints(run), [])


class NoBarStartTest(WaylandTestCase):
    """sway without a bar: nothing on the bus hosts an item, and Wayland has
    no XEmbed trays."""

    def test_window_is_on_screen_once_the_bus_says_there_is_no_tray(self):
        for sync in (True, False):
            with self.subTest(sync=sync):
                run = self.signed_in_run(sync=sync).start()
                windows = wait_until(lambda: self.program_windows(run), TIMEOUT, message="the main window")
                self.assertEqual([w["name"] for w in windows], ["Nimbrel"])
                # Decided without a wait: no status icon made, no embedding
                # checks run before the window came.
                self.assertNotEqual(run.stdout.find(NO_XEMBED), -1, run.output())
                self.assertLess(run.stdout.find(NO_XEMBED), run.stdout.find(NO_TRAY))
                for line in (CREATED, RETRYING, "Scheduling embedding check"):
                    self.assertEqual(run.stdout.find(line), -1, run.output())
                self.assertEqual(gtk_complaints(run), [])
                # Without a tray, closing the window quits.
                subprocess.run(["swaymsg", "-s", self.sway.swaysock, f"[pid={run.process.pid}]", "kill"],
                               check=True, capture_output=True)
                self.assertEqual(run.wait_exit(TIMEOUT), 0, run.output())
                self.assertEqual(gtk_complaints(run), [])


if __name__ == "__main__":
    unittest.main()
