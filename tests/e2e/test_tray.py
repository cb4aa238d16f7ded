"""The tray icon of the real program against a real XEmbed tray host: when it
embeds, what a desktop without a tray gets, the clicks and the menu, and the
icon the program picks."""
import os
import subprocess
import time
import unittest

from harness import SandboxTestCase, wait_until
from lifecycle_support import SHUTDOWN
from signin_support import find, press, showing_windows
from tray_support import (TIMEOUT, CONSTRUCTOR_END, EMBEDDED_FIRST, EMBEDDED_SECOND, GIVEN_UP, READY, RETRYING,
                          TrayHost, click_window, close_named, save_screenshot, tray_icon_window,
                          visible_named)

CUSTOM_ICON_DIR = "/usr/share/icons/hicolor/scalable/apps"
CUSTOM_ICON = CUSTOM_ICON_DIR + "/onedrive.png"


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
        run = self.run_nimbrel(list(args), env=env, **kwargs)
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
        self.assertLess(run.stdout.find(CONSTRUCTOR_END), run.stdout.find("DEBUG: try_create_tray_icon() called"))
        self.assertFalse(self.main_window_visible())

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

    def test_without_host_the_window_appears_and_closing_quits(self):
        run = self.signed_in_run().start()
        run.stderr.wait_for(GIVEN_UP, TIMEOUT)
        wait_until(self.main_window_visible, TIMEOUT, message="main window shown without a tray")
        self.assertNotEqual(run.stdout.find("DEBUG: Tray icon object exists but is not embedded"), -1)
        self.assertEqual(run.stdout.find("DEBUG: setup_tray_icon() called"), -1)

        close_named("Nimbrel")
        self.assertEqual(run.wait_exit(TIMEOUT), 0, run.output())
        self.assertNotEqual(run.stdout.find(SHUTDOWN), -1)

    def test_daemon_without_host_shows_nothing(self):
        run = self.signed_in_run(["--daemon"]).start()
        run.stdout.wait_for("DEBUG: Tray icon object exists but is not embedded", TIMEOUT)
        run.stderr.wait_for(GIVEN_UP, TIMEOUT)
        # An interactive start shows the window right after those lines; a
        # daemon start must not, however long one watches.
        deadline = time.monotonic() + 3.0
        while time.monotonic() < deadline:
            self.assertFalse(self.main_window_visible())
            self.assertEqual(run.stdout.find("DEBUG: No system tray; showing the main window"), -1)
            time.sleep(0.1)
        self.assertTrue(run.running())


class TrayMenuTest(TrayTestCase):
    def open_menu(self, run):
        click_window(tray_icon_window(run), 3)
        return wait_until(lambda: self._menu_items(), TIMEOUT, message="the tray menu")

    @staticmethod
    def _menu_items():
        for role, name, node in showing_windows():
            items = [find(node, "menu item", label) for label in ("About", "Show/Hide", "Exit")]
            if all(items):
                return items
        return None

    def test_about_opens_the_dialog_and_exit_quits(self):
        self.start_host()
        run = self.signed_in_run(accessible=True).start()
        run.stdout.wait_for(READY, TIMEOUT)

        about, show_hide, exit_item = self.open_menu(run)
        press(show_hide)
        wait_until(self.main_window_visible, TIMEOUT, message="main window shown from the menu")

        about, show_hide, exit_item = self.open_menu(run)
        save_screenshot("tray-menu.png", crop="1280x420+0+0")
        press(about)
        wait_until(lambda: visible_named("About Nimbrel"), TIMEOUT, message="the About dialog")
        close_named("About Nimbrel")
        wait_until(lambda: not visible_named("About Nimbrel"), TIMEOUT, message="About closed")

        about, show_hide, exit_item = self.open_menu(run)
        press(exit_item)
        self.assertEqual(run.wait_exit(TIMEOUT), 0, run.output())
        self.assertNotEqual(run.stdout.find(SHUTDOWN), -1)


class IconChoiceTest(TrayTestCase):
    def test_icon_theme_of_the_user_decides_the_icon(self):
        # The program asks for the "oxygen" icon theme; the user's own copy
        # of it here has "cloud-storage" but not "folder-cloud".
        run = self.signed_in_run()
        theme = run.path(".local/share/icons/oxygen")
        os.makedirs(os.path.join(theme, "48x48/apps"))
        with open(os.path.join(theme, "index.theme"), "w") as f:
            f.write("[Icon Theme]\nName=oxygen\nDirectories=48x48/apps\n\n[48x48/apps]\nSize=48\nType=Fixed\n")
        subprocess.run(["convert", "-size", "48x48", "xc:#3080d0", os.path.join(theme, "48x48/apps/cloud-storage.png")],
                       check=True)
        run.start()
        created = run.stdout.wait_for("DEBUG: Tray icon created from theme icon: ", TIMEOUT)

        self.assertEqual(created, "DEBUG: Tray icon created from theme icon: cloud-storage")
        missing = run.stdout.find("DEBUG: Theme does not have icon: folder-cloud")
        self.assertNotEqual(missing, -1, run.output())
        self.assertLess(missing, run.stdout.find("DEBUG: Theme has icon: cloud-storage"))

    def test_custom_icon_file_is_tray_and_window_icon(self):
        # The fixed system path gets a file only in a private mount namespace.
        icons = os.path.join(os.environ.get("NIMBREL_SANDBOX_SCRATCH", "/tmp"), "custom-icons")
        os.makedirs(icons, exist_ok=True)
        subprocess.run(["convert", "-size", "64x64", "xc:#d04020", os.path.join(icons, "onedrive.png")], check=True)
        run = self.signed_in_run()
        run.wrapper = ["unshare", "--mount", "sh", "-c", f'mount --bind "$0" {CUSTOM_ICON_DIR} && exec "$@"', icons]
        start_wrapped(run)
        run.stdout.wait_for("DEBUG: Tray icon created from file: " + CUSTOM_ICON, TIMEOUT)
        self.assertFalse(os.path.exists(CUSTOM_ICON), "the file must not show outside the namespace")

        # No tray here, so the window shows up, wearing the file's picture.
        wait_until(self.main_window_visible, TIMEOUT, message="main window")
        window = visible_named("Nimbrel")[0]
        icon = subprocess.run(["xprop", "-id", str(window), "_NET_WM_ICON"], capture_output=True, text=True).stdout
        self.assertIn("Icon (64 x 64)", icon)


def start_wrapped(run):
    """NimbrelRun.start with a command in front of the program."""
    from harness import BINARY, OutputStream
    run.process = subprocess.Popen(run.wrapper + [BINARY] + run.args, cwd=run.cwd, env=run.env,
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    run.stdout = OutputStream(run.process.stdout, "stdout")
    run.stderr = OutputStream(run.process.stderr, "stderr")
    return run


if __name__ == "__main__":
    unittest.main()
