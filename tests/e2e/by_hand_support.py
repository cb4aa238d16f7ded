"""Clients the user starts by hand, beside Nimbrel: the stand-in started by
the test from a run's working directory (so named onedrive-cli, as the real
client may be), with the run's log, so that what it was told shows."""
import os
import signal
import subprocess

from harness import wait_until

TIMEOUT = 30
# Runs the test starts by hand carry --verbose, which Nimbrel's monitor never
# does: a scenario tells them apart by it.
BY_HAND = "--verbose"


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def start_time(pid):
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[19])


class ByHand:
    """A client the user started in a terminal (the stand-in, by its path)."""

    def __init__(self, test, run, args, env=None, cwd=None):
        self.run = run
        environment = dict(run.env)
        environment.update(env or {})
        self.process = subprocess.Popen([os.path.join(run.cwd, "onedrive-cli")] + args + [BY_HAND],
                                        env=environment, cwd=cwd or run.home, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        test.addCleanup(self.kill)
        wait_until(lambda: self.events("start"), TIMEOUT, message=f"the start of {args}")

    @property
    def pid(self):
        return self.process.pid

    def events(self, kind=None):
        return [e for e in self.run.client_events(kind) if e["pid"] == self.pid]

    def signalled(self):
        """What it was told: "sigterm" for a SIGTERM it heard, -9 for a SIGKILL."""
        said = ["sigterm" for e in self.events() if e.get("reason") == "sigterm" or e["event"] == "sigterm"]
        if self.process.poll() == -signal.SIGKILL:
            said.append(-9)
        return said

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
