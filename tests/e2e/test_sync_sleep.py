"""Suspend and resume as the program meets them: logind (python3-dbusmock's
template, on a private bus the program takes for the system bus) says the
machine goes to sleep, the client dies meanwhile, and the machine wakes. The
client is started again without a dialog; a client that dies while the
machine is awake still gets its dialog, which shows the test can see one."""
import os
import signal
import unittest

from harness import SandboxTestCase
import dbusmock_support as mock
import signin_support as ui

TIMEOUT = 20
SYNC_ERROR = "Sync Process Error"
ONLINE_MONITOR = {"runs": [{"when": ["--monitor"], "steps": [
    {"lines": ["Starting a sync with Microsoft OneDrive", "Sync with Microsoft OneDrive is complete"]},
    {"wait": True}]}]}


def dialogs():
    try:
        return [(name, ui.texts(node)) for role, name, node in ui.showing_windows() if role in ("alert", "dialog")]
    except Exception:  # the tree changes under our feet
        return None


def wait_up_to_date():
    ui.wait_for_window(lambda role, name, labels: any(label.startswith("Up to date") for label in labels),
                       timeout=TIMEOUT, message="the header saying up to date")


class SleepAndWake(SandboxTestCase):
    def start(self):
        system_bus = mock.system_bus_with_logind(self)
        run = self.run_nimbrel(scenario=ONLINE_MONITOR,
                               env={"NO_AT_BRIDGE": None, "DBUS_SYSTEM_BUS_ADDRESS": system_bus.address})
        run.sign_in()
        run.write_settings({"sync_dir": run.make_sync_dir(["Docs/"])})
        run.start()
        self.addCleanup(run.kill_clients)
        run.wait_for_client_start(1, timeout=TIMEOUT)
        wait_up_to_date()
        return run, system_bus

    def kill_client(self, run, index):
        before = len(run.stderr.lines)
        os.kill(run.client_starts()[index]["pid"], signal.SIGKILL)
        run.stderr.wait_for("Sync process exited with code", timeout=TIMEOUT, start=before)

    def test_a_client_that_dies_asleep_starts_again_on_waking(self):
        run, bus = self.start()
        mock.logind_says(bus, True)
        # The program has the signal before the client dies, as on a real
        # machine, where logind says so before the sleep.
        run.stdout.wait_for("The machine is going to sleep.", timeout=TIMEOUT)
        self.kill_client(run, 0)
        run.stdout.wait_for("The client ended while the machine slept", timeout=TIMEOUT)
        self.assertEqual(len(run.client_starts()), 1, "nothing starts while asleep")
        mock.logind_says(bus, False)
        run.wait_for_client_start(2, timeout=10)
        wait_up_to_date()
        self.assertEqual(dialogs(), [])

        # Awake, a client that dies is a failure the user is told of.
        self.kill_client(run, 1)
        ui.wait_for_window(lambda role, name, labels: name == SYNC_ERROR or SYNC_ERROR in labels,
                           timeout=TIMEOUT, message="the sync error dialog")
        self.assertEqual(len(run.client_starts()), 2, "a failure is not restarted")


if __name__ == "__main__":
    unittest.main()
