"""The real program as a Wayland client of sway 1.7 with waybar 0.9.17's
tray (Debian's default tray settings, which hide passive items): the icon
is drawn in every state, the window stays hidden while the tray is there, a
click shows and hides it, the menu waybar draws on a right click works, and
a waybar started (or restarted) after the program draws the icon each time.
sway runs as an unprivileged user, on a session bus that user and the
program share; one sway serves the module. The clicks are a real pointer's
(a virtual one of the compositor)."""
import os
import time
import unittest

from harness import SandboxTestCase, in_sandbox, wait_until
from tray_support import SniItem
from desktop_support import (SCENARIO, SYSTEM_DATA_DIRS, UP_TO_DATE, Bus, SwayDesktop, VirtualPointer,
                             installed_icons, missing, start_signed_in, wait_drawn, wait_label)

MISSING = missing(*SwayDesktop.PROGRAMS, "tesseract")
bus = sway = None


def setUpModule():
    global bus, sway
    if MISSING or not in_sandbox():
        return
    bus = Bus("session")
    # Before this process first talks to the bus: the tests read the item there.
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    sway = SwayDesktop(bus.address)


def tearDownModule():
    if sway:
        sway.stop()
    if bus:
        bus.stop()


@unittest.skipIf(MISSING, MISSING)
class WaybarTest(SandboxTestCase):
    def window_visible(self):
        return "Nimbrel" in sway.window_titles()

    def choose(self, pointer, icon, label, keep=None):
        """A right click opens the menu waybar draws; `label` is clicked there."""
        pointer.click(*icon, button=VirtualPointer.RIGHT)
        where = wait_label(sway, label, (icon[0] - 400, SwayDesktop.BAR_HEIGHT, 1280 - icon[0] + 400, 300))
        if keep:
            save_screenshot_of(sway, keep, crop="300x200+980+0")
        pointer.click(*where)

    def test_each_state_drawn_click_shows_window_and_menu_works(self):
        data_dirs = installed_icons()
        sway.env["XDG_DATA_DIRS"] = data_dirs
        sway.start_waybar()
        self.addCleanup(sway.stop_waybar)
        run = start_signed_in(self, SCENARIO, env=dict(sway.client_env(), XDG_DATA_DIRS=data_dirs))
        item = SniItem(run)

        icon = wait_drawn(sway, "nimbrel-syncing")
        self.assertFalse(self.window_visible())
        pointer = VirtualPointer(sway.display)
        # A left click is waybar's Activate: the window shows, and hides on the next.
        pointer.click(*icon)
        wait_until(self.window_visible, 10, message="the window shown by a click on the icon")
        time.sleep(0.6)
        pointer.click(*icon)
        wait_until(lambda: not self.window_visible(), 10, message="the window hidden by a second click")

        run.write_file("pass-done", "")
        wait_drawn(sway, "nimbrel-up-to-date")
        self.assertEqual(item.property("Status"), "Active")
        save_screenshot_of(sway, "waybar-up-to-date.png")
        run.write_file("fail", "")
        wait_drawn(sway, "nimbrel-error")
        self.assertEqual(item.property("Status"), "NeedsAttention")
        save_screenshot_of(sway, "waybar-error.png")
        self.choose(pointer, icon, "Resume Sync")
        wait_drawn(sway, "nimbrel-up-to-date")
        self.choose(pointer, icon, "Pause Sync", keep="waybar-menu.png")
        wait_drawn(sway, "nimbrel-paused")
        self.assertEqual(item.property("Status"), "Active")
        self.assertFalse(self.window_visible())
        self.choose(pointer, icon, "Exit")
        self.assertEqual(run.wait_exit(30), 0, run.output())

    def test_waybar_started_after_the_program_draws_the_icon_each_time(self):
        installed = installed_icons()
        elsewhere = installed_icons("opt-share")
        cases = (  # name, the program's data directories, waybar's
            ("installed icons", installed, installed),
            ("installed where waybar does not look", elsewhere, SYSTEM_DATA_DIRS),
            ("build tree", SYSTEM_DATA_DIRS, SYSTEM_DATA_DIRS),
        )
        for name, program_dirs, bar_dirs in cases:
            with self.subTest(name):
                sway.env["XDG_DATA_DIRS"] = bar_dirs
                run = start_signed_in(self, UP_TO_DATE, env=dict(sway.client_env(), XDG_DATA_DIRS=program_dirs))
                wait_until(self.window_visible, 30, message="the window shown while no tray is there")
                try:
                    for start in range(3):
                        sway.start_waybar()
                        wait_drawn(sway, "nimbrel-up-to-date", timeout=15)
                        sway.stop_waybar()
                finally:
                    if sway.waybar:
                        sway.stop_waybar()
                    run.stop()

def save_screenshot_of(desktop, name, crop="160x30+1120+0"):
    """Keeps the bar's right end (or `crop`) where NIMBREL_SCREENSHOTS
    points (or in the scratch space)."""
    import subprocess
    target = os.environ.get("NIMBREL_SCREENSHOTS") or os.environ.get("NIMBREL_SANDBOX_SCRATCH", "/tmp")
    path = desktop.screenshot(os.path.join(target, name))
    subprocess.run(["convert", path, "-crop", crop, "+repage", path], check=True)
    return path


if __name__ == "__main__":
    unittest.main()
