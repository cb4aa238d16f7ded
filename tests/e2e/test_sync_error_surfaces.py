"""A sync that stops with the client's own error line, as the real program
tells it on a desktop with a real notification daemon (dunst) and no tray:
the notification says the reason with the client's words (credentials
hidden) and shows the error picture although the program runs from the
build tree, where no icon theme holds it; the error dialog has a title."""
import json
import os
import shutil
import subprocess
import unittest

from harness import SCRATCH, SandboxTestCase, wait_until
from tray_support import TIMEOUT, NO_TRAY, save_screenshot, visible_named

SECRET = "M.C507_BAY.2.U.5ecretC0deF0rTheTest"
ERROR_LINE = ("ERROR: stand-in failure at https://login.microsoftonline.com/common/oauth2/nativeclient"
              f"?code={SECRET}")
FAILING = {"runs": [{"when": ["--monitor"], "steps": [
    {"lines": ["Starting a sync with Microsoft OneDrive", ERROR_LINE]}, {"exit": 1}]}]}
REASON = ("the client exited with code 1 — stand-in failure at "
          "https://login.microsoftonline.com/common/oauth2/nativeclient?code=[hidden]")
# The red of the error picture's badge.
ERROR_RED = (0xc0, 0x1c, 0x28)


def dunstctl(*args):
    return subprocess.run(["dunstctl", *args], capture_output=True, text=True, check=True).stdout


def png_has_colour(path, rgb, tolerance=30, least=4):
    raw = os.path.join(SCRATCH, "icon-probe.rgb")
    subprocess.run(["convert", path, "-background", "white", "-flatten", "-depth", "8", f"rgb:{raw}"], check=True)
    with open(raw, "rb") as f:
        data = f.read()
    near = sum(1 for i in range(0, len(data) - 2, 3) if all(abs(data[i + c] - rgb[c]) <= tolerance for c in range(3)))
    return near >= least


class SyncErrorSurfacesTest(SandboxTestCase):
    def setUp(self):
        super().setUp()
        if not shutil.which("dunst"):
            self.skipTest("dunst is not installed")
        # dunst's own settings (none: its defaults), and its process.
        home = os.path.join(SCRATCH, "dunst-home")
        os.makedirs(os.path.join(home, ".config", "dunst"), exist_ok=True)
        self.dunst = subprocess.Popen(["dunst"], env=dict(os.environ, HOME=home), stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
        self.addCleanup(self.stop_dunst)
        wait_until(lambda: subprocess.run(["dunstctl", "is-paused"], capture_output=True).returncode == 0, TIMEOUT,
                   message="dunst on the bus")

    def stop_dunst(self):
        if self.dunst.poll() is None:
            self.dunst.terminate()
            self.dunst.wait(10)

    def test_notification_dialog_and_reason_carry_the_clients_words(self):
        run = self.run_nimbrel(scenario=FAILING)
        run.sign_in()
        run.write_settings({"sync_dir": run.make_sync_dir(["notes.txt"]), "sync_enabled": "true",
                            "notifications_enabled": "true"})
        run.start()
        run.stdout.wait_for(NO_TRAY, TIMEOUT)

        # The dialog says what it is in its title bar.
        wait_until(lambda: visible_named("Sync stopped"), TIMEOUT, message="the error dialog, titled")
        wait_until(lambda: int(dunstctl("count", "displayed")) >= 1, TIMEOUT, message="the notification")
        save_screenshot("sync-error-notification.png")
        dunstctl("close-all")
        history = wait_until(lambda: json.loads(dunstctl("history"))["data"][0], TIMEOUT,
                             message="the notification in dunst's history")
        sent = [n for n in history if n["summary"]["data"] == "Sync stopped"]
        self.assertEqual(len(sent), 1, history)
        self.assertEqual(sent[0]["body"]["data"], REASON)
        self.assertNotIn(SECRET, json.dumps(history))
        # dunst found the picture: a file the program wrote, of the error
        # picture (its red badge), though no theme has Nimbrel's icons.
        icon = sent[0]["icon_path"]["data"]
        self.assertTrue(icon and os.path.isfile(icon), sent[0])
        self.assertTrue(png_has_colour(icon, ERROR_RED), icon)
        self.assertNotIn(SECRET, run.stderr.text().replace(ERROR_LINE, ""))


if __name__ == "__main__":
    unittest.main()
