"""The XEmbed icon of the real program against a real XEmbed tray host: when
it embeds, what a desktop without a tray gets, the clicks, the menu and the
picture it draws. (The StatusNotifierItem tray: test_sni_tray.py.)"""
import os
import subprocess
import time
import unittest

from harness import SandboxTestCase, wait_until
from lifecycle_support import SHUTDOWN
from signin_support import find, press, showing_windows
from tray_support import (TIMEOUT, CLOUD_BLUE, CONSTRUCTOR_END, CREATED, EMBEDDED_FIRST, EMBEDDED_SECOND, GIVEN_UP,
                          NO_TRAY, NO_XEMBED, READY, RETRYING, SniHost, TrayHost, bus_call, click_window, close_named,
                          colour_near, gtk_complaints, save_screenshot, tray_icon_window, visible_named,
                          window_geometry)

# The monitor run keeps going until the program stops it.
MONITOR = {"runs": [{"when": ["--monitor"], "steps": [
    {"on_sigterm": {"print": "Received termination signal\n", "exit": 0}}, {"wait": True}]}]}


class TrayTestCase(SandboxTestCase):
    def setUp(self):
        super().setUp()
        self.host = None

    def tearDown(self):
        super().tearDown()
        if self.host:
            self.host.stop()

    def start_host(self):
        self.host = TrayHost()
        return self.host

    def signed_in_run(self, args=(), accessible=False, **kwargs):
        """A signed-in user with a sync folder and sync switched off, so
        start-up ends in the hidden main window."""
        env = {"NO_AT_BRIDGE": None} if accessible else None
        run = self.run_nimbrel(list(args), env=env, scenario=MONITOR, **kwargs)
        run.sign_in()
        folder = run.make_sync_dir(["Docs/", "notes.txt"])
        run.write_settings({"sync_dir": folder, "sync_enabled": "false"})
        return run

    def main_window_visible(self):
        return bool(visible_named("Nimbrel"))


class EmbeddingTest(TrayTestCase):
    def test_host_present_embeds_at_first_check_and_close_only_hides(self):
        self.start_host()
        run = self.signed_in_run().start()
        run.stdout.wait_for(READY, TIMEOUT)

        self.assertNotEqual(run.stdout.find(EMBEDDED_FIRST), -1, run.output())
        self.assertEqual(run.stdout.find(RETRYING), -1, run.output())
        self.assertLess(run.stdout.find(CONSTRUCTOR_END), run.stdout.find(CREATED))
        self.assertEqual(run.stdout.find(NO_TRAY), -1, run.output())
        self.assertFalse(self.main_window_visible())
        # Nimbrel's own picture (the paused cloud: sync is off), from the build
        # tree, is what tray_icon_window looks for.

        click_window(tray_icon_window(run), 1)
        wait_until(self.main_window_visible, TIMEOUT, message="main window shown by a click")
        close_named("Nimbrel")
        wait_until(lambda: not self.main_window_visible(), TIMEOUT, message="main window hidden by closing")
        self.assertTrue(run.running(), "closing with an embedded icon must not quit")
        self.assertEqual(run.stdout.find(SHUTDOWN), -1)

        # Shown again by the icon, then hidden by it.
        icon = tray_icon_window(run)
        click_window(icon, 1)
        wait_until(self.main_window_visible, TIMEOUT, message="main window shown again")
        click_window(icon, 1)
        wait_until(lambda: not self.main_window_visible(), TIMEOUT, message="main window hidden by a click")

    def test_host_that_answers_late_embeds_at_second_check(self):
        host = self.start_host()
        # A stopped host holds the icon's dock request until it goes on.
        host.process.send_signal(subprocess.signal.SIGSTOP)
        run = self.signed_in_run().start()
        run.stdout.wait_for(RETRYING, TIMEOUT)
        host.process.send_signal(subprocess.signal.SIGCONT)
        run.stdout.wait_for(READY, TIMEOUT)

        self.assertNotEqual(run.stdout.find(EMBEDDED_SECOND), -1, run.output())
        self.assertEqual(run.stderr.find(GIVEN_UP), -1, run.output())
        self.assertFalse(self.main_window_visible())
        click_window(tray_icon_window(run), 1)
        wait_until(self.main_window_visible, TIMEOUT, message="main window shown by a click")

    def test_without_host_the_window_appears_at_once_and_closing_quits(self):
        run = self.signed_in_run().start()
        wait_until(self.main_window_visible, TIMEOUT, message="main window shown without a tray")
        self.assertNotEqual(run.stdout.find(NO_TRAY), -1, run.output())
        # Decided without a wait: no tray owns the display's tray selection,
        # so no icon is made and no embedding check runs before the window.
        self.assertNotEqual(run.stdout.find(NO_XEMBED), -1, run.output())
        self.assertLess(run.stdout.find(NO_XEMBED), run.stdout.find(NO_TRAY))
        for line in (CREATED, RETRYING, READY):
            self.assertEqual(run.stdout.find(line), -1, run.output())
        self.assertEqual(run.stderr.find(GIVEN_UP), -1, run.output())
        self.assertEqual(gtk_complaints(run), [])

        close_named("Nimbrel")
        self.assertEqual(run.wait_exit(TIMEOUT), 0, run.output())
        self.assertNotEqual(run.stdout.find(SHUTDOWN), -1)

    def test_daemon_without_host_shows_nothing(self):
        run = self.signed_in_run(["--daemon"]).start()
        run.stdout.wait_for(NO_XEMBED, TIMEOUT)
        # An interactive start shows the window right after that line; a
        # daemon start must not, however long one watches.
        deadline = time.monotonic() + 3.0
        while time.monotonic() < deadline:
            self.assertFalse(self.main_window_visible())
            self.assertEqual(run.stdout.find(NO_TRAY), -1)
            time.sleep(0.1)
        self.assertTrue(run.running())


MENU = ("Show/Hide", "Open Sync Folder", "Preferences", "About", "Exit")


class TrayMenuTest(TrayTestCase):
    def open_menu(self, run, state, pause):
        """Opens the menu with a right click; its entries by label, once it
        shows `state` on its first line and `pause` as the pause entry. The
        menu is made when it opens, so one opened before the state changed
        is closed and opened again, as a person would to see it afresh."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            # A click while the last menu is still closing would only close it.
            wait_until(lambda: not self._menu_items(MENU), TIMEOUT, message="no tray menu open")
            click_window(tray_icon_window(run), 3)
            wait_until(lambda: self._menu_items(MENU), TIMEOUT, message="the tray menu")
            items = self._menu_items((state, pause) + MENU)
            if items:
                return items
            if time.monotonic() > deadline:
                raise AssertionError(f"the tray menu never showed {state!r} and {pause!r}")
            self.close_menu()
            time.sleep(0.2)

    @staticmethod
    def _menu_items(labels):
        for role, name, node in showing_windows():
            items = {label: find(node, "menu item", label) for label in labels}
            if all(items.values()):
                return items
        return None

    def close_menu(self):
        subprocess.run(["xdotool", "key", "Escape"], check=True)
        wait_until(lambda: not self._menu_items(MENU), TIMEOUT, message="the menu closed")

    def test_entries_show_pause_open_about_and_exit(self):
        import pyatspi
        self.start_host()
        run = self.signed_in_run(accessible=True)
        # xdg-open, as the desktop's opener, records what it is asked to open.
        opened = os.path.join(run.root, "opened")
        bin_dir = os.path.join(run.root, "bin")
        os.makedirs(bin_dir)
        with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{opened}"\n')
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        run.env["PATH"] = bin_dir + ":" + run.env["PATH"]
        run.start()
        run.stdout.wait_for(READY, TIMEOUT)

        items = self.open_menu(run, "Paused", "Resume Sync")
        self.assertFalse(items["Paused"].getState().contains(pyatspi.STATE_SENSITIVE), "the state line is no action")
        press(items["Show/Hide"])
        wait_until(self.main_window_visible, TIMEOUT, message="main window shown from the menu")

        # The pause entry is the sync switch.
        press(self.open_menu(run, "Paused", "Resume Sync")["Resume Sync"])
        starts = wait_until(lambda: [s for s in run.client_starts() if "--monitor" in s["args"]], TIMEOUT,
                            message="the client started from the menu")
        self.assertEqual(len(starts), 1)
        self.assertEqual(run.settings().get("sync_enabled"), "true")
        press(self.open_menu(run, "Starting sync", "Pause Sync")["Pause Sync"])
        wait_until(lambda: [e for e in run.client_events("exit") if e.get("reason") == "sigterm"], TIMEOUT,
                   message="the client stopped from the menu")
        wait_until(lambda: run.settings().get("sync_enabled") == "false", TIMEOUT, message="sync switched off")

        press(self.open_menu(run, "Paused", "Resume Sync")["Open Sync Folder"])
        wait_until(lambda: os.path.exists(opened), TIMEOUT, message="the sync folder opened")
        with open(opened) as f:
            self.assertEqual(f.read(), run.path("OneDrive") + "\n")

        items = self.open_menu(run, "Paused", "Resume Sync")
        save_screenshot("tray-menu.png", crop="1280x420+0+0")
        press(items["About"])
        wait_until(lambda: visible_named("About Nimbrel"), TIMEOUT, message="the About dialog")
        close_named("About Nimbrel")
        wait_until(lambda: not visible_named("About Nimbrel"), TIMEOUT, message="About closed")

        press(self.open_menu(run, "Paused", "Resume Sync")["Exit"])
        self.assertEqual(run.wait_exit(TIMEOUT), 0, run.output())
        self.assertNotEqual(run.stdout.find(SHUTDOWN), -1)


class TrayChoiceTest(TrayTestCase):
    """Both kinds of tray on the display, real hosts: a StatusNotifierItem
    bar across the top, trayer at the bottom. The choice made in the
    Preferences window, driven through the accessibility tree, moves the
    icon at once and is kept for the next start."""
    CHOICES = [
        # (the window's choice, as stored, the item on the bus, the XEmbed icon in trayer)
        ("Only an XEmbed tray (X11 panels)", "xembed", False, True),
        ("No tray icon", "none", False, False),
        ("Only a StatusNotifierItem tray (KDE, GNOME, Wayland panels)", "status-notifier", True,
         False),
        ("Whichever tray the desktop has", "automatic", True, False),
    ]

    def setUp(self):
        super().setUp()
        self.sni = SniHost()
        self.addCleanup(self.sni.stop)
        self.host = TrayHost(edge="bottom")

    @staticmethod
    def items(run):
        prefix = f"org.kde.StatusNotifierItem-{run.process.pid}-"
        names = bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames")[0]
        return [n for n in names if n.startswith(prefix)]

    @staticmethod
    def xembed_icons(run):
        """The program's small windows with its cloud drawn: the icon in
        trayer (the windows named are its own windows, not icons)."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(run.process.pid)],
                               capture_output=True, text=True).stdout.split()
        named = set(visible_named("Nimbrel")) | set(visible_named("Preferences"))
        icons = []
        for window in map(int, found):
            if window in named:
                continue
            try:
                box = window_geometry(window)
            except subprocess.CalledProcessError:
                continue
            if box[3] <= 48 and colour_near(CLOUD_BLUE, box):
                icons.append(window)
        return icons

    def wait_for_trays(self, run, item, xembed, what):
        wait_until(lambda: bool(self.items(run)) == item, TIMEOUT, message=f"{what}: the item on the bus: {item}")
        wait_until(lambda: bool(self.xembed_icons(run)) == xembed, TIMEOUT,
                   message=f"{what}: the icon in trayer: {xembed}")

    def test_the_choice_in_preferences_moves_the_icon_at_once_and_is_kept(self):
        import pyatspi
        from signin_support import wait_for_titled
        from test_intents_on_the_bus import activate
        run = self.signed_in_run(accessible=True).start()
        self.wait_for_trays(run, True, False, "at start, automatic")
        activate("preferences")
        window = wait_for_titled("Preferences", TIMEOUT)
        apply = wait_until(lambda: find(window, "push button", "Apply"), TIMEOUT, message="Apply")
        for label, stored, item, xembed in self.CHOICES:
            with self.subTest(choice=stored):
                press(wait_until(lambda: find(window, "radio button", label), TIMEOUT, message=label))
                wait_until(lambda: apply.getState().contains(pyatspi.STATE_SENSITIVE), TIMEOUT,
                           message="Apply enabled")
                press(apply)
                wait_until(lambda: run.settings().get("tray") == stored, TIMEOUT, message=f"{stored} stored")
                self.wait_for_trays(run, item, xembed, stored)
                if stored == "none":
                    # Nothing else would bring the window back.
                    wait_until(self.main_window_visible, TIMEOUT, message="the main window shown")
        self.assertTrue(run.running(), run.output())
        self.assertEqual(gtk_complaints(run), [])

        # Kept: the next start goes straight to the chosen tray.
        run.stop()
        run.write_settings(dict(run.settings(), tray="xembed"))
        run = self.run_nimbrel(env={"NO_AT_BRIDGE": None}, scenario=MONITOR, home=run.home).start()
        self.wait_for_trays(run, False, True, "at the next start, xembed")
        time.sleep(1)
        self.assertEqual(self.items(run), [], "the item never comes")
        self.assertFalse(self.main_window_visible())


if __name__ == "__main__":
    unittest.main()
