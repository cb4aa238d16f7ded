"""The sandbox the other e2e tests rely on: the stand-in client can be
started, logs what it did, and is the only client the kill-by-name can see;
sandboxes side by side share no display, no display that resets under a test,
and no runtime directory (where the accessibility bus names its socket)."""
import os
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


class SandboxDisplayTest(SandboxTestCase):
    SANDBOX = os.path.join(os.path.dirname(STANDIN), "sandbox")

    def test_display_socket_directory_is_the_sandbox_own(self):
        number = os.environ["DISPLAY"].lstrip(":")
        self.assertEqual(os.listdir("/tmp/.X11-unix"), ["X" + number])

    def test_a_sandbox_beside_this_one_gets_another_display_and_runtime_directory(self):
        env = dict(os.environ)
        env.pop("NIMBREL_SANDBOX_INSIDE")
        proc = subprocess.run([self.SANDBOX, "--", "sh", "-c", 'echo "$DISPLAY $XDG_RUNTIME_DIR"; ls /tmp/.X11-unix'],
                              env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        lines = proc.stdout.split()
        display, runtime, sockets = lines[0], lines[1], lines[2:]
        self.assertNotEqual(display, os.environ["DISPLAY"])
        self.assertEqual(sockets, ["X" + display.lstrip(":")])
        self.assertNotEqual(runtime, os.environ["XDG_RUNTIME_DIR"])
        self.assertTrue(os.environ["XDG_RUNTIME_DIR"].startswith(os.environ["NIMBREL_SANDBOX_SCRATCH"]))

    def test_display_keeps_its_state_when_its_last_client_leaves(self):
        # A server that resets when its last client leaves forgets the root
        # window's properties, and refuses connections while it resets.
        subprocess.run(["xprop", "-root", "-f", "_NIMBREL_PROBE", "8s", "-set", "_NIMBREL_PROBE", "kept"],
                       check=True, timeout=10)
        for _ in range(20):
            subprocess.run(["xdpyinfo"], check=True, capture_output=True, timeout=10)
        shown = subprocess.run(["xprop", "-root", "_NIMBREL_PROBE"], capture_output=True, text=True, timeout=10)
        self.assertIn('"kept"', shown.stdout)


if __name__ == "__main__":
    unittest.main()
