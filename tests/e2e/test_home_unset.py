"""Without HOME the program cannot tell where the user's files are: it says
so and ends, and it must not fall back to the account's home directory from
the password database (which word expansion of "~" would do)."""
import os
import pwd
import unittest

from harness import SandboxTestCase
from lifecycle_support import TIMEOUT, SHUTDOWN, HOME_UNSET, MAIN_WINDOW_CREATED

ACCOUNT_HOME = pwd.getpwuid(os.getuid()).pw_dir
WATCHED = [os.path.join(ACCOUNT_HOME, ".config", "nimbrel"),
           os.path.join(ACCOUNT_HOME, ".config", "autostart", "nimbrel.desktop")]


def snapshot(paths):
    """What is at each path (and below it), compared, never changed."""
    state = {}
    for top in paths:
        if not os.path.lexists(top):
            state[top] = None
            continue
        for root, dirs, files in os.walk(top):
            for name in [root] + [os.path.join(root, f) for f in files]:
                info = os.lstat(name)
                state[name] = (info.st_mode, info.st_size, info.st_mtime_ns)
        if not os.path.isdir(top):
            info = os.lstat(top)
            state[top] = (info.st_mode, info.st_size, info.st_mtime_ns)
    return state


def tree(path):
    return sorted(os.path.join(r, n) for r, ds, fs in os.walk(path) for n in ds + fs)


class HomeUnsetTest(SandboxTestCase):
    def test_program_says_why_and_ends_whatever_the_options(self):
        for args in ([], ["-d"], ["--daemon"], ["stray"]):
            with self.subTest(args=args):
                run = self.run_nimbrel(args, env={"HOME": None})
                run.sign_in()  # in the run's own home, which the program must not find
                before_account = snapshot(WATCHED)
                before_run_home = tree(run.home)
                run.start()
                run.wait_exit(TIMEOUT)

                self.assertNotEqual(run.stderr.find(HOME_UNSET), -1, run.output())
                self.assertNotEqual(run.stdout.find(SHUTDOWN), -1, run.output())
                self.assertEqual(run.stdout.find(MAIN_WINDOW_CREATED), -1, run.output())
                self.assertEqual(run.stdout.find("User is"), -1, run.output())
                self.assertEqual(snapshot(WATCHED), before_account)
                self.assertEqual(tree(run.home), before_run_home)
                self.assertEqual(run.client_starts(), [])

    def test_empty_home_counts_as_unset(self):
        run = self.run_nimbrel(["-d"], env={"HOME": ""})
        before_account = snapshot(WATCHED)
        run.start()
        run.wait_exit(TIMEOUT)
        self.assertNotEqual(run.stderr.find(HOME_UNSET), -1, run.output())
        self.assertFalse(os.path.lexists("/.config/nimbrel"))
        self.assertEqual(snapshot(WATCHED), before_account)


if __name__ == "__main__":
    unittest.main()
