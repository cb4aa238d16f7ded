"""The sync folder browser of the built program: the states of its list come
from the client's two reports, run once each through PATH (one-off client
runs never use a client in the working directory), and are read as a screen
reader reads them."""
import os
import subprocess
import time
import unittest

from harness import BINARY, NimbrelRun, SandboxTestCase, wait_until

TIMEOUT = 60.0
# The sandbox keeps the real client here and covers its installed place.
REAL_CLIENT = os.environ.get("NIMBREL_REAL_CLIENT", "/usr/bin/onedrive")
INSTALLED = ["/usr/bin/onedrive-cli", "/usr/local/bin/onedrive-cli", "/usr/bin/onedrive", "/usr/local/bin/onedrive"]

# Inside a mount namespace of its own: keeps a handle on the real client at
# $1 (taken from $3), covers every installed client with the empty file $2,
# then runs the rest.
COVER_INSTALLED = r'''
set -e
: > "$2"
if [ -x "$3" ]; then : > "$1"; mount --bind "$3" "$1"; fi
for c in ''' + " ".join(INSTALLED) + r'''; do
    if [ -e "$c" ]; then mount --bind "$2" "$c"; fi
done
shift 3
exec "$@"
'''


def list_table(window):
    """The file list's table in the accessibility tree: the window's only
    table, whatever the language names it."""
    from signin_support import _walk
    return next((node for node in _walk(window) if node.getRoleName() == "table"), None)


def rows(window):
    """{entry name: state shown} of the file list, through the accessibility
    tree: each row's first cell says the name, its second the state, and
    why the client leaves the entry out when it does ("Not synced. ...")."""
    table = list_table(window)
    if table is None:
        return {}
    cells = table.queryTable()
    found = {}
    for row in range(cells.nRows):
        name_cell = cells.getAccessibleAt(row, 0)
        names = [name_cell.name] + [name_cell.getChildAtIndex(i).name for i in range(name_cell.childCount)]
        state = cells.getAccessibleAt(row, 1)
        found["".join(n for n in names if n)] = state.name + (". " + state.description if state.description else "")
    return found


class CoveredClientRun(NimbrelRun):
    """A run that sees no installed client, so its one-off client runs find
    the stand-in through PATH, as on a machine where it is installed there."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.real_client = os.path.join(self.root, "real-onedrive")
        self.env["PATH"] = self.cwd + os.pathsep + self.env.get("PATH", "/usr/bin:/bin")

    def start(self):
        from harness import OutputStream
        command = ["unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", COVER_INSTALLED, "sh",
                   self.real_client, os.path.join(self.root, "empty"), REAL_CLIENT, BINARY] + self.args
        self.process = subprocess.Popen(command, cwd=self.cwd, env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.stdout = OutputStream(self.process.stdout, "stdout")
        self.stderr = OutputStream(self.process.stderr, "stderr")
        return self


class FileBrowserTest(SandboxTestCase):
    def prepare(self, entries, **kwargs):
        run = CoveredClientRun(**kwargs)
        self._runs.append(run)
        run.sign_in()
        run.folder = run.make_sync_dir(entries)
        return run

    def test_states_come_from_both_reports_of_the_client_on_path(self):
        if not os.access(REAL_CLIENT, os.X_OK):
            self.skipTest("the real client is not installed")
        run = self.prepare(["Docs/", "Photos/", "Private/", "Archive/", "false/"], env={"NO_AT_BRIDGE": None})
        # The configuration report comes from the real client over the run's HOME.
        run.set_scenario({"runs": [
            {"when": ["--monitor"], "steps": [{"print": "Starting a sync with Microsoft OneDrive\n"}, {"wait": True}]},
            {"when": ["--display-sync-status"], "steps": [{"print": "Docs: synced\nPhotos : uploading\n"}]},
            {"when": ["--display-config"], "steps": [{"exec": [run.real_client, "--display-config"]}]},
        ]})
        run.write_settings({"sync_dir": run.folder, "sync_enabled": "true"})
        run.write_file(".config/onedrive/config", 'skip_dir = "Private|Archive"\n')
        run.start()

        # The two states of the status report; the skipped folders are the rules'.
        run.stdout.wait_for("Loaded 2 items into sync status cache", timeout=TIMEOUT)
        run.stdout.wait_for("Async file status update complete.", timeout=TIMEOUT)
        from signin_support import wait_for_titled
        window = wait_for_titled("Nimbrel", TIMEOUT)
        # The next line of the real report is skip_dir_strict_match = false:
        # no folder of that name is skipped.
        expected = {"Docs": "Synced", "Photos": "Uploading", "Private": "Skipped", "Archive": "Skipped"}
        wait_until(lambda: {name: rows(window).get(name) for name in expected} == expected, TIMEOUT,
                   message=f"the states {expected}")
        self.assertNotEqual(rows(window).get("false"), "Skipped", run.output())
        # Both reports came from the stand-in found through PATH.
        started = [s["args"] for s in run.client_starts()]
        self.assertIn(["--display-sync-status"], started)
        self.assertIn(["--display-config"], started)

    def test_no_client_anywhere_leaves_every_state_to_the_disk(self):
        run = self.prepare(["Docs/"], client=False)
        run.write_settings({"sync_dir": run.folder, "sync_enabled": "false"})
        run.start()
        run.stdout.wait_for("No sync status output from OneDrive CLI", timeout=TIMEOUT)
        run.stdout.wait_for("Loaded 0 items into sync status cache", timeout=TIMEOUT)
        run.stdout.wait_for("Async file status update complete.", timeout=TIMEOUT)


    def test_names_with_pattern_characters_and_names_onedrive_cannot_hold(self):
        """A folder excluded under a name the client reads as a pattern shows
        as skipped, and its look-alike does not; a Latin-1 name is listed
        readable, as not synced and why, and a completed pass changes
        neither."""
        if not os.access(REAL_CLIENT, os.X_OK):
            self.skipTest("the real client is not installed")
        from signin_support import wait_for_titled
        from tray_support import NO_TRAY
        run = self.prepare(["Photos [2019]/", "Photos 2/", "Docs/"], env={"NO_AT_BRIDGE": None})
        os.makedirs(os.path.join(os.fsencode(run.folder), b"Caf\xe9"))
        go = run.path("go")
        run.set_scenario({"runs": [
            {"when": ["--monitor"], "steps": [
                {"print": "Starting a sync with Microsoft OneDrive\n"}, {"wait_for_file": go},
                {"print": "Sync with Microsoft OneDrive is complete\n"}, {"wait": True}]},
            {"when": ["--display-sync-status"], "steps": [{"print": ""}]},
            {"when": ["--display-config"], "steps": [{"exec": [run.real_client, "--display-config"]}]},
        ]})
        run.write_settings({"sync_dir": run.folder, "sync_enabled": "true"})
        # As Nimbrel writes the exclusion of "Photos [2019]".
        run.write_file(".config/onedrive/config", 'skip_dir = "Photos\\x20\\[2019\\]"\n')
        run.start()
        run.stdout.wait_for(NO_TRAY, timeout=TIMEOUT)
        run.stdout.wait_for("Async file status update complete.", timeout=TIMEOUT)
        window = wait_for_titled("Nimbrel", TIMEOUT)
        wait_until(lambda: rows(window).get("Photos [2019]") == "Skipped", TIMEOUT, message="Photos [2019] skipped")

        def latin1_row():
            named = [(name, state) for name, state in rows(window).items() if name.startswith("Caf")]
            return named[0] if named else (None, None)

        for moment in ("before the pass", "after the pass"):
            with self.subTest(moment=moment):
                name, state = latin1_row()
                self.assertIsNotNone(name, rows(window))
                self.assertTrue(state.startswith("Not synced. The name is not valid UTF-8"), state)
                self.assertEqual(rows(window)["Photos [2019]"], "Skipped")
                self.assertNotEqual(rows(window)["Photos 2"], "Skipped")
            if moment == "before the pass":
                open(go, "w").close()
                wait_until(lambda: rows(window).get("Docs") == "Synced", TIMEOUT, message="the completed pass")
        self.assertEqual(rows(window)["Photos 2"], "Synced")
        self.assertTrue(run.running())

        # The pointer resting on the row shows why, as the tooltip a person
        # sees (kept as a picture to look at).
        import pyatspi
        from tray_support import save_screenshot
        table = list_table(window).queryTable()
        row = next(r for r in range(table.nRows) if table.getAccessibleAt(r, 1).name == "Not synced")
        extents = table.getAccessibleAt(row, 1).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        subprocess.run(["xdotool", "mousemove", str(extents.x + extents.width // 3),
                        str(extents.y + extents.height // 2)], check=True)
        time.sleep(1.5)  # GTK's tooltip delay, and the row's own hover settling
        save_screenshot("file-list-not-synced.png", crop="800x500+0+0")


if __name__ == "__main__":
    unittest.main()
