"""The sandbox the other e2e tests rely on: the stand-in client can be
started, logs what it did, and is the only client the kill-by-name can see."""
import subprocess
import unittest

from harness import SandboxTestCase, NimbrelRun, processes_named, STANDIN


class SandboxTest(SandboxTestCase):
    def test_pid_namespace_hides_outside_processes(self):
        # The sandbox's first process has pid 1 here; nothing of the host shows.
        with open("/proc/1/comm") as f:
            self.assertIn(f.read().strip(), ("unshare", "sandbox", "bash"))

    def test_standin_plays_scenario_and_logs(self):
        run = NimbrelRun(scenario={"runs": [{"when": ["--monitor"], "steps": [
            {"print": "Sync with Microsoft OneDrive is complete\n"}, {"read_line": True}, {"exit": 3}]}]})
        proc = subprocess.run([run.cwd + "/onedrive-cli", "--monitor"], input=b"hello\n",
                              capture_output=True, env=run.env, timeout=10)
        self.assertEqual(proc.returncode, 3)
        self.assertEqual(proc.stdout, b"Sync with Microsoft OneDrive is complete\n")
        self.assertEqual(run.client_events("stdin")[0]["data"], "hello\n")
        self.assertEqual(run.client_starts()[0]["args"], ["--monitor"])

    def test_standin_is_named_like_the_client(self):
        run = NimbrelRun(scenario={"default": {"steps": [{"wait": True}]}})
        proc = subprocess.Popen([run.cwd + "/onedrive-cli"], env=run.env)
        try:
            from harness import wait_until
            wait_until(lambda: proc.pid in processes_named("onedrive-cli"), message="stand-in named onedrive-cli")
        finally:
            proc.kill()
            proc.wait()


if __name__ == "__main__":
    unittest.main()
