"""The real program on GNOME Shell 43 with the AppIndicator extension (what
Ubuntu ships), under Xvfb: the icon is drawn in every state (the error as
the error picture, not the extension's placeholder), a click opens the menu
the shell draws and its entries work, a double click (or a middle click)
shows and hides the window, and the extension switched on after the program
(a tray started late) draws the icon each time. One shell start serves the
module."""
import os
import time
import unittest

from harness import SandboxTestCase, in_sandbox, wait_until
from tray_support import SniItem, save_screenshot, visible_named
from desktop_support import (SCENARIO, SYSTEM_DATA_DIRS, UP_TO_DATE, GnomeShell, installed_icons, missing,
                             start_signed_in, wait_drawn, wait_label, x11_click)

MISSING = GnomeShell.missing() or missing("tesseract")
shell = None


def setUpModule():
    global shell
    if MISSING or not in_sandbox():
        return
    # The shell's data directories hold no icon of Nimbrel's: it finds
    # them through the path the item gives, as for a program installed
    # under /opt.
    os.environ["XDG_DATA_DIRS"] = SYSTEM_DATA_DIRS
    shell = GnomeShell(extension_on=False)


def tearDownModule():
    if shell:
        shell.stop()


@unittest.skipIf(MISSING, MISSING)
class GnomeShellTest(SandboxTestCase):
    def window_visible(self):
        return bool(visible_named("Nimbrel"))

    def menu_box(self, icon):
        x, _ = icon
        return (max(0, x - 500), GnomeShell.BAR_HEIGHT, 1280 - max(0, x - 500), 360)

    def click(self, icon, count=1, button=1):
        # Apart from the last click by more than the double-click time.
        time.sleep(0.6)
        x11_click(*icon, button=button, count=count)

    def choose(self, icon, label, keep=None):
        """A single click opens the menu the shell draws; `label` is clicked there."""
        self.click(icon)
        where = wait_label(shell, label, self.menu_box(icon))
        if keep:
            save_screenshot(keep, crop="{2}x{3}+{0}+{1}".format(*self.menu_box(icon)))
        x11_click(*where)

    def test_each_state_drawn_click_opens_menu_double_click_shows_window(self):
        shell.extension(True)
        self.addCleanup(shell.extension, False)
        run = start_signed_in(self, SCENARIO, env={"XDG_DATA_DIRS": installed_icons()})
        item = SniItem(run)

        icon = wait_drawn(shell, "nimbrel-syncing")
        self.assertFalse(self.window_visible())

        run.write_file("pass-done", "")
        wait_drawn(shell, "nimbrel-up-to-date")
        self.assertEqual(item.property("Status"), "Active")
        save_screenshot("gnome-up-to-date.png", crop="260x32+1020+0")

        # A double click is the extension's Activate: the window shows and hides.
        self.click(icon, count=2)
        wait_until(self.window_visible, 10, message="the window shown by a double click")
        self.click(icon, count=2)
        wait_until(lambda: not self.window_visible(), 10, message="the window hidden by a double click")
        # So is a middle click (SecondaryActivate).
        self.click(icon, button=2)
        wait_until(self.window_visible, 10, message="the window shown by a middle click")
        self.click(icon, button=2)
        wait_until(lambda: not self.window_visible(), 10, message="the window hidden by a middle click")

        run.write_file("fail", "")
        # The attention picture: the red badge, not the extension's "•••".
        wait_drawn(shell, "nimbrel-error")
        self.assertEqual(item.property("Status"), "NeedsAttention")
        save_screenshot("gnome-error.png", crop="260x32+1020+0")

        # A single click opens the menu; its entries work.
        self.choose(icon, "Resume Sync")
        wait_drawn(shell, "nimbrel-up-to-date")
        self.choose(icon, "Pause Sync", keep="gnome-menu.png")
        wait_drawn(shell, "nimbrel-paused")
        self.assertEqual(item.property("Status"), "Active")
        self.choose(icon, "Exit")
        self.assertEqual(run.wait_exit(30), 0, run.output())

    def test_extension_started_after_the_program_draws_the_icon_each_time(self):
        for name, data_dirs in (("installed where the shell does not look", installed_icons()),
                                ("build tree", SYSTEM_DATA_DIRS)):
            with self.subTest(name):
                run = start_signed_in(self, UP_TO_DATE, env={"XDG_DATA_DIRS": data_dirs})
                wait_until(self.window_visible, 30, message="the window shown while no tray is there")
                try:
                    for start in range(3):
                        shell.extension(True)
                        wait_drawn(shell, "nimbrel-up-to-date", timeout=15)
                        shell.extension(False)
                finally:
                    shell.extension(False)
                    run.stop()


if __name__ == "__main__":
    unittest.main()
