"""Runs the built Nimbrel program black-box, the way a user's desktop would.

Every e2e test file runs inside tests/support/sandbox (its own PID namespace,
Xvfb, a private D-Bus session, a temporary HOME), so the client processes the
program looks for and signals are only those the test started. Each `NimbrelRun`
gets a fresh HOME and a working directory holding the stand-in client
`onedrive-cli` (tests/support/onedrive-cli), which the program finds first.
"""
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

SOURCE_DIR = os.environ.get("NIMBREL_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
BINARY = os.environ.get("NIMBREL_BINARY", os.path.join(SOURCE_DIR, "build", "asan", "nimbrel"))
STANDIN = os.path.join(SOURCE_DIR, "tests", "support", "onedrive-cli")
SCRATCH = os.environ.get("NIMBREL_SANDBOX_SCRATCH", tempfile.gettempdir())


def in_sandbox():
    return "NIMBREL_SANDBOX_SCRATCH" in os.environ


class OutputStream:
    """Lines of one of the program's output streams, collected as they come."""

    def __init__(self, pipe, name):
        self.name = name
        self.lines = []
        self._cond = threading.Condition()
        self._closed = False
        self._thread = threading.Thread(target=self._read, args=(pipe,), daemon=True)
        self._thread.start()

    def _read(self, pipe):
        for raw in iter(pipe.readline, b""):
            with self._cond:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self._cond.notify_all()
        with self._cond:
            self._closed = True
            self._cond.notify_all()

    def text(self):
        with self._cond:
            return "\n".join(self.lines)

    def find(self, pattern, start=0):
        """Index of the first line at or after `start` that holds `pattern`
        (a plain substring, or a compiled regular expression), else -1."""
        with self._cond:
            for i in range(start, len(self.lines)):
                if _matches(pattern, self.lines[i]):
                    return i
        return -1

    def wait_for(self, pattern, timeout=10.0, start=0):
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for i in range(start, len(self.lines)):
                    if _matches(pattern, self.lines[i]):
                        return self.lines[i]
                left = deadline - time.monotonic()
                if left <= 0 or (self._closed and not self._thread.is_alive()):
                    break
                self._cond.wait(min(left, 0.1))
        raise AssertionError(f"no line matching {pattern!r} on {self.name} within {timeout}s; got:\n" + self.text())

    def join(self, timeout=5.0):
        self._thread.join(timeout)


def _matches(pattern, line):
    if isinstance(pattern, re.Pattern):
        return pattern.search(line) is not None
    return pattern in line


class NimbrelRun:
    """One run of the program with its own HOME, working directory and
    stand-in client. Use as a context manager, or call stop() yourself."""

    def __init__(self, args=(), scenario=None, home=None, env=None, client=True, cwd=None):
        self.root = tempfile.mkdtemp(prefix="run-", dir=SCRATCH)
        self.home = home or os.path.join(self.root, "home")
        self.cwd = cwd or os.path.join(self.root, "work")
        os.makedirs(self.home, exist_ok=True)
        # Every desktop session has ~/.config; the program creates only its
        # own directory below it.
        if home is None:
            os.makedirs(os.path.join(self.home, ".config"), exist_ok=True)
        os.makedirs(self.cwd, exist_ok=True)
        self.client_log = os.path.join(self.root, "client-log.jsonl")
        self.scenario_path = os.path.join(self.root, "scenario.json")
        if client:
            shutil.copy(STANDIN, os.path.join(self.cwd, "onedrive-cli"))
        self.set_scenario(scenario or {})
        self.args = list(args)
        self.env = dict(os.environ)
        self.env.update({
            "HOME": self.home,
            "NIMBREL_STANDIN_SCENARIO": self.scenario_path,
            "NIMBREL_STANDIN_LOG": self.client_log,
            "GSETTINGS_BACKEND": "memory",
            "NO_AT_BRIDGE": "1",
        })
        if env:
            for key, value in env.items():
                if value is None:
                    self.env.pop(key, None)
                else:
                    self.env[key] = value
        # With the accessibility bridge on (tests that read windows through
        # the accessibility tree), the bridge leaks a copy of the plug id of
        # a WebKit view's AtkSocket each time a client walks into it. Its
        # stack ends inside GLib unless every allocation is unwound the slow
        # way, which makes LeakSanitizer's own thread crash now and then
        # beside WebKit; so only these runs go without the leak check.
        if "NO_AT_BRIDGE" not in self.env and "ASAN_OPTIONS" in self.env:
            self.env["ASAN_OPTIONS"] = self.env["ASAN_OPTIONS"].replace("detect_leaks=1", "detect_leaks=0")
        self.process = None
        self.stdout = None
        self.stderr = None
        self._leaks_reported = False

    # ---- files of the run's HOME
    def path(self, relative):
        return os.path.join(self.home, relative)

    def write_file(self, relative, content, mode=None):
        path = self.path(relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(content)
        if mode is not None:
            os.chmod(path, mode)
        return path

    def read_file(self, relative):
        with open(self.path(relative), encoding="utf-8") as f:
            return f.read()

    def sign_in(self, token="stand-in-refresh-token"):
        """Leaves a token file, as the client does after a sign-in."""
        return self.write_file(".config/onedrive/refresh_token", token, 0o600)

    def write_settings(self, values):
        text = "".join(f"{k}={v}\n" for k, v in sorted(values.items()))
        return self.write_file(".config/nimbrel/config", text)

    def settings(self):
        values = {}
        path = self.path(".config/nimbrel/config")
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                for line in f.read().split("\n"):
                    if "=" in line:
                        key, value = line.split("=", 1)
                        values[key] = value
        return values

    def make_sync_dir(self, entries=(), name="OneDrive"):
        """A sync folder below HOME; entries ending in "/" are folders."""
        root = self.path(name)
        os.makedirs(root, exist_ok=True)
        for entry in entries:
            full = os.path.join(root, entry)
            if entry.endswith("/"):
                os.makedirs(full, exist_ok=True)
            else:
                os.makedirs(os.path.dirname(full), exist_ok=True)
                open(full, "w").close()
        return root

    # ---- the stand-in client
    def set_scenario(self, scenario):
        with open(self.scenario_path, "w", encoding="utf-8") as f:
            json.dump(scenario, f)

    def client_events(self, event=None):
        if not os.path.exists(self.client_log):
            return []
        with open(self.client_log, encoding="utf-8") as f:
            events = [json.loads(line) for line in f if line.strip()]
        return [e for e in events if event is None or e["event"] == event]

    def client_starts(self):
        return self.client_events("start")

    def monitor_starts(self):
        return [s for s in self.client_starts() if "--monitor" in s["args"]]

    def kill_clients(self):
        """Ends every stand-in the run logged, by its id: a program ended with
        SIGTERM runs no shutdown hook and leaves them."""
        for start in self.client_starts():
            try:
                os.kill(start["pid"], signal.SIGKILL)
            except ProcessLookupError:
                pass

    def wait_for_client_start(self, count=1, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            starts = self.client_starts()
            if len(starts) >= count:
                return starts
            time.sleep(0.05)
        raise AssertionError(f"expected {count} client start(s), saw {self.client_starts()}")

    # ---- the program
    def start(self):
        self.process = subprocess.Popen([BINARY] + self.args, cwd=self.cwd, env=self.env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.stdout = OutputStream(self.process.stdout, "stdout")
        self.stderr = OutputStream(self.process.stderr, "stderr")
        return self

    def wait_exit(self, timeout=10.0):
        try:
            code = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"program still running after {timeout}s\nstdout:\n{self.stdout.text()}\n"
                                 f"stderr:\n{self.stderr.text()}")
        self.stdout.join()
        self.stderr.join()
        self.check_no_leaks()
        return code

    def running(self):
        return self.process is not None and self.process.poll() is None

    def stop(self):
        if self.running():
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.stdout:
            self.stdout.join()
            self.stderr.join()
            self.check_no_leaks()

    def check_no_leaks(self):
        """The sanitizer build checks for leaks when the program ends; its
        report fails the test whether or not the test looks at the exit code."""
        report = self.stderr.find("ERROR: LeakSanitizer")
        if report >= 0 and not self._leaks_reported:
            self._leaks_reported = True
            raise AssertionError("the program leaked memory:\n" + "\n".join(self.stderr.lines[report:]))

    def output(self):
        return f"stdout:\n{self.stdout.text()}\nstderr:\n{self.stderr.text()}"

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False


def children_of(pid):
    """The process ids whose parent is `pid`."""
    children = []
    for task in os.listdir(f"/proc/{pid}/task"):
        # A thread may end between the listing and the read (GLib's worker
        # threads come and go); its children, if any, were re-parented to
        # another thread of the process, which is read as well.
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                children += [int(c) for c in f.read().split()]
        except FileNotFoundError:
            pass
    return children


def processes_named(name):
    """Process ids whose /proc comm is `name` (in this PID namespace)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm", encoding="utf-8") as f:
                if f.read().strip() == name:
                    found.append(int(entry))
        except OSError:
            pass
    return found


def activate_intent(name):
    """Activates the program's intent `name` (an application action without
    a parameter) over the session bus, as any other program may."""
    subprocess.run(["gdbus", "call", "--session", "--dest", "org.nimbrel", "--object-path", "/org/nimbrel",
                    "--method", "org.gtk.Actions.Activate", name, "[]", "{}"], check=True, capture_output=True,
                   timeout=30)


RESYNC_ASKED = "DEBUG: Resync required; asking the user first."


def answer_resync(run, timeout=30):
    """Waits until the program asks before a resync the client asked for,
    then says yes as the question's "Resync Now" does."""
    run.stdout.wait_for(RESYNC_ASKED, timeout=timeout)
    activate_intent("resync-now")


def wait_until(predicate, timeout=10.0, interval=0.05, message="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError(f"{message} not reached within {timeout}s")


def screenshot(path):
    """The whole Xvfb screen as a PNG (imagemagick's import)."""
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    subprocess.run(["import", "-window", "root", path], check=True)
    return path


class SandboxTestCase(unittest.TestCase):
    """Base of e2e tests: refuses to run outside the sandbox, where the
    program could find (and, with a fault, signal) the user's own client
    processes."""

    def setUp(self):
        if not in_sandbox():
            self.skipTest("e2e tests run only inside tests/support/sandbox (see README)")
        self._runs = []

    def tearDown(self):
        for run in self._runs:
            run.stop()

    def run_nimbrel(self, *args, **kwargs):
        run = NimbrelRun(*args, **kwargs)
        self._runs.append(run)
        return run
