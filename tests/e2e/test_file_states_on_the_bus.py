"""The sync folder's states for file managers, asked over the session bus as
a file manager asks: a pass at any depth in both series' wording, an
excluded folder, paths that leave the folder, and one question of 10,000
paths."""
import os
import unittest

from file_manager_support import TIMEOUT, get_folder_states, get_states, open_gate, start_nimbrel, states_served
from harness import SandboxTestCase, wait_until
from test_file_browser import REAL_CLIENT


class FileStatesOnTheBusTest(SandboxTestCase):
    def setUp(self):
        super().setUp()
        if not os.access(REAL_CLIENT, os.X_OK):
            self.skipTest("the real client is not installed (it reads the exclusions)")

    def started(self, wording="2.5"):
        run = start_nimbrel(self, wording)
        wait_until(states_served, TIMEOUT, message="the states interface answered")
        wait_until(lambda: len(run.monitor_starts()) == 1, TIMEOUT, message="the monitor started")
        return run

    def wait_states(self, run, expected, message):
        paths = {os.path.join(run.folder, relative) if relative else run.folder: state
                 for relative, state in expected.items()}
        try:
            wait_until(lambda: get_states(paths) == paths, TIMEOUT, message=message)
        except AssertionError:
            self.fail(f"{message}: {get_states(paths)}\n{run.output()}")

    def test_a_pass_at_any_depth_in_both_wordings(self):
        for wording in ("2.4", "2.5"):
            with self.subTest(wording=wording):
                run = self.started(wording)
                self.wait_states(run, {"Docs/Reports/q1.odt": "syncing-up", "Docs/Reports": "syncing",
                                       "Docs": "syncing", "": "syncing", "Private": "skipped",
                                       "Private/diary.txt": "skipped"}, "the upload under way")
                open_gate(run, "go-done")
                # A folder takes the last word of what lies below it, as the
                # window's row of it does.
                self.wait_states(run, {"Docs/Reports/q1.odt": "synced", "Docs": "synced",
                                       "photo.jpg": "pending"}, "the upload done, the pass not yet")
                open_gate(run, "go-complete")
                self.wait_states(run, {"Docs/Reports/q1.odt": "synced", "Docs": "synced", "photo.jpg": "synced",
                                       "": "synced", "Docs/new-since.txt": "synced", "Private": "skipped",
                                       "Private/diary.txt": "skipped"}, "the pass completed")
                run.stop()
                self._runs.remove(run)
                wait_until(lambda: not states_served(), TIMEOUT, message="the interface gone with the program")

    def test_paths_that_leave_the_folder_are_answered_unknown(self):
        run = self.started()
        open_gate(run, "go-done")
        open_gate(run, "go-complete")
        outside = run.path("outside")
        os.makedirs(outside)
        open(os.path.join(outside, "secret.txt"), "w").close()
        os.symlink(outside, os.path.join(run.folder, "link-out"))
        os.symlink(os.path.join(run.folder, "Docs"), os.path.join(run.folder, "link-in"))
        inside = os.path.join(run.folder, "photo.jpg")
        wait_until(lambda: get_states([inside])[inside] == "synced", TIMEOUT, message="the pass completed")
        cases = {
            os.path.join(outside, "secret.txt"): "unknown",
            os.path.join(run.folder, "..", "outside", "secret.txt"): "unknown",
            os.path.join(run.folder, "Docs", "..", "..", "outside"): "unknown",
            os.path.join(run.folder, "link-out"): "unknown",
            os.path.join(run.folder, "link-out", "secret.txt"): "unknown",
            run.folder + "2/x": "unknown",
            "relative/path": "unknown",
            "/": "unknown",
            os.path.join(run.folder, "link-in"): "synced",
            os.path.join(run.folder, "link-in", "notes.txt"): "synced",
            os.path.join(run.folder, "Docs", "..", "photo.jpg"): "synced",
        }
        self.assertEqual(get_states(cases), cases)

    def test_a_folder_asked_whole_answers_its_own_entries_only(self):
        run = self.started()
        open_gate(run, "go-done")
        open_gate(run, "go-complete")
        inside = os.path.join(run.folder, "photo.jpg")
        wait_until(lambda: get_states([inside])[inside] == "synced", TIMEOUT, message="the pass completed")
        outside = run.path("outside")
        os.makedirs(outside)
        open(os.path.join(outside, "secret.txt"), "w").close()
        docs = os.path.join(run.folder, "Docs")
        os.symlink(outside, os.path.join(docs, "link-out"))
        os.symlink(os.path.join(outside, "secret.txt"), os.path.join(docs, "file-out"))
        os.symlink(os.path.join(run.folder, "photo.jpg"), os.path.join(docs, "link-in"))
        listed = {os.path.join(docs, name): "synced" for name in os.listdir(docs)
                  if name not in ("link-out", "file-out")}
        self.assertIn(os.path.join(docs, "link-in"), listed)
        self.assertEqual(get_folder_states(docs), listed, "the folder's own entries, the links out left out")
        self.assertEqual(list(get_folder_states(docs)), sorted(listed), "once each, in order")
        private = os.path.join(run.folder, "Private")
        self.assertEqual(set(get_folder_states(private).values()), {"skipped"})
        refused = [outside, os.path.join(run.folder, "..", "outside"), os.path.join(docs, "..", "..", "outside"),
                   os.path.join(docs, "link-out"), os.path.dirname(run.folder), os.path.join(run.folder, "missing"),
                   "relative", "/"]
        for folder in refused:
            with self.subTest(folder=folder):
                self.assertEqual(get_folder_states(folder), {})

    def test_ten_thousand_paths_in_one_question(self):
        run = self.started()
        paths = [os.path.join(run.folder, "Docs", f"f{n:05}.txt") for n in range(10000)]
        paths.append(os.path.join(run.folder, "Private", "x"))
        paths.append(run.path("elsewhere"))
        answer = get_states(paths)
        self.assertEqual(list(answer), paths, "every path answered once, in order")
        self.assertEqual(set(answer[p] for p in paths[:10000]), {"pending"})
        self.assertEqual(answer[paths[10000]], "skipped")
        self.assertEqual(answer[paths[10001]], "unknown")


if __name__ == "__main__":
    unittest.main()
