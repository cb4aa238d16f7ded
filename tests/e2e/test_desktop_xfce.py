"""The real program on Xfce 4.18: xfwm4 and the panel's Status Tray, which
takes Nimbrel's StatusNotifierItem (not an XEmbed icon). The icon is drawn
in every state, a click shows and hides the window, the panel draws the
item's menu and its entries work, and a panel started (or restarted) after
the program draws the icon each time."""
import os
import time
import unittest

from harness import SandboxTestCase, wait_until
from tray_support import CREATED, SniItem, save_screenshot, visible_named
from desktop_support import (SCENARIO, SYSTEM_DATA_DIRS, UP_TO_DATE, XfceDesktop, installed_icons, missing,
                             start_signed_in, wait_drawn, wait_label, x11_click)

MISSING = missing(*XfceDesktop.PROGRAMS, "tesseract")


@unittest.skipIf(MISSING, MISSING)
class XfceTest(SandboxTestCase):
    def setUp(self):
        super().setUp()
        self.desktop = XfceDesktop(os.environ)
        self.addCleanup(self.desktop.stop)

    def window_visible(self):
        return bool(visible_named("Nimbrel"))

    def menu_box(self, icon):
        """Where the panel's menu opens: below the icon, as wide as it needs."""
        x, _ = icon
        return (max(0, x - 400), XfceDesktop.PANEL_HEIGHT, 800, 320)

    def choose(self, icon, label, keep=None):
        """Opens the item's menu with a right click, as a user does, and
        clicks `label` in what the panel drew."""
        x11_click(*icon, button=3)
        where = wait_label(self.desktop, label, self.menu_box(icon))
        if keep:
            save_screenshot(keep, crop="{2}x{3}+{0}+{1}".format(*self.menu_box(icon)))
        x11_click(*where)

    def test_each_state_drawn_click_shows_window_and_menu_works(self):
        data_dirs = installed_icons()
        self.desktop.env["XDG_DATA_DIRS"] = data_dirs
        self.desktop.start_panel()
        run = start_signed_in(self, SCENARIO, env={"XDG_DATA_DIRS": data_dirs})
        item = SniItem(run)

        icon = wait_drawn(self.desktop, "nimbrel-syncing")
        self.assertEqual(item.property("Status"), "Active")
        # The icon goes by name, and the item says where the files are.
        self.assertEqual(item.property("IconName"), "nimbrel-syncing")
        self.assertEqual(item.property("IconThemePath"),
                         os.path.join(data_dirs.split(":")[0], "icons", "hicolor", "scalable", "apps"))
        # A tray is there: the window waits for a click, and no XEmbed icon is made.
        self.assertFalse(self.window_visible())
        self.assertEqual(run.stdout.find(CREATED), -1, run.output())

        # A left click shows the window, the next one hides it: the item
        # says it is no menu, so the Status Tray activates it.
        x11_click(*icon)
        wait_until(self.window_visible, 10, message="the window shown by a click on the icon")
        time.sleep(0.6)  # no double click
        x11_click(*icon)
        wait_until(lambda: not self.window_visible(), 10, message="the window hidden by a second click")

        run.write_file("pass-done", "")
        wait_drawn(self.desktop, "nimbrel-up-to-date")
        self.assertEqual(item.property("Status"), "Active")
        save_screenshot("xfce-up-to-date.png", crop="240x32+1040+0")

        run.write_file("fail", "")
        wait_drawn(self.desktop, "nimbrel-error")
        self.assertEqual(item.property("Status"), "NeedsAttention")
        save_screenshot("xfce-error.png", crop="240x32+1040+0")

        # The menu the panel draws: Resume, then Pause, by real clicks.
        self.choose(icon, "Resume Sync")
        wait_drawn(self.desktop, "nimbrel-up-to-date")
        self.choose(icon, "Pause Sync", keep="xfce-menu.png")
        wait_drawn(self.desktop, "nimbrel-paused")
        self.assertEqual(item.property("Status"), "Active")
        save_screenshot("xfce-paused.png", crop="240x32+1040+0")
        self.choose(icon, "Exit")
        self.assertEqual(run.wait_exit(30), 0, run.output())

    def test_panel_started_after_the_program_draws_the_icon_each_time(self):
        installed = installed_icons()
        elsewhere = installed_icons("opt-share")
        cases = (  # name, the program's data directories, the panel's
            ("installed icons", installed, installed),
            ("installed where the panel does not look", elsewhere, SYSTEM_DATA_DIRS),
            ("build tree", SYSTEM_DATA_DIRS, SYSTEM_DATA_DIRS),
        )
        for name, program_dirs, panel_dirs in cases:
            with self.subTest(name):
                self.desktop.env["XDG_DATA_DIRS"] = panel_dirs
                run = start_signed_in(self, UP_TO_DATE, env={"XDG_DATA_DIRS": program_dirs})
                # No tray yet: the window is the way in.
                wait_until(self.window_visible, 30, message="the window shown while no tray is there")
                try:
                    for start in range(3):
                        self.desktop.start_panel()
                        wait_drawn(self.desktop, "nimbrel-up-to-date", timeout=15)
                        self.desktop.stop_panel()
                finally:
                    if self.desktop.panel:
                        self.desktop.stop_panel()
                    run.stop()

if __name__ == "__main__":
    unittest.main()
