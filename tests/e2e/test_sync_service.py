"""The OneDrive client already run as the user's systemd service: systemd's
user manager played by python3-dbusmock's systemd template on the sandbox's
session bus, the service's client played by a stand-in the test starts.
Nimbrel starts no client of its own and kills nothing, says so, and takes
over only when asked; without systemd the same client is another client
syncing the account, shown and left running."""
import os
import subprocess
import time
import unittest

from harness import SandboxTestCase, wait_until
import dbusmock_support as mock
import signin_support as ui

TIMEOUT = 20
SERVICE_TEXT = ("The OneDrive client is running as a service; Nimbrel shows its folder but does not control it")
TAKE_OVER = "Stop the service and let Nimbrel run the client"
UNIT = "onedrive.service"
MONITOR = {"runs": [{"when": ["--monitor"], "steps": [
    {"lines": ["Starting a sync with Microsoft OneDrive", "Sync with Microsoft OneDrive is complete"]},
    {"wait": True}]}]}


class ClientAsService(SandboxTestCase):
    def prepare(self):
        run = self.run_nimbrel(scenario=MONITOR, env={"NO_AT_BRIDGE": None})
        run.sign_in()
        run.write_settings({"sync_dir": run.make_sync_dir(["Docs/"])})
        # The service's client: the same program name the real one has.
        service_client = subprocess.Popen([os.path.join(run.cwd, "onedrive-cli"), "--monitor"], env=run.env)
        self.addCleanup(lambda: service_client.poll() is None and (service_client.kill(), service_client.wait()))
        wait_until(lambda: run.client_starts(), TIMEOUT, message="the service client's start")
        return run, service_client

    def own_monitor_starts(self, run, service_client):
        return [s for s in run.monitor_starts() if s["pid"] != service_client.pid]

    def test_a_running_service_is_left_alone_until_the_user_takes_over(self):
        systemd = mock.UserSystemd(self, UNIT, "active")
        run, service_client = self.prepare()
        run.start()
        window = ui.wait_for_label(SERVICE_TEXT, timeout=TIMEOUT)
        run.stdout.wait_for("The client runs as a service", timeout=TIMEOUT)
        # Nothing marks the moment a start or a kill would have happened;
        # without the service both come within about a second.
        time.sleep(3)
        self.assertIsNone(service_client.poll(), "the service's client was killed")
        self.assertEqual(self.own_monitor_starts(run, service_client), [])
        self.assertEqual(systemd.calls("StopUnit"), [])

        ui.press(ui.find(window, "push button", TAKE_OVER))
        wait_until(lambda: systemd.calls("StopUnit"), TIMEOUT, message="StopUnit at systemd")
        self.assertEqual(systemd.calls("StopUnit")[0][0], UNIT)
        self.assertEqual(systemd.active_state(), "inactive")
        # systemd ends the service's client now (the mock does not); Nimbrel
        # runs its own once it has gone.
        service_client.terminate()
        service_client.wait(TIMEOUT)
        wait_until(lambda: self.own_monitor_starts(run, service_client), TIMEOUT, message="Nimbrel's own monitor")
        wait_until(lambda: ui.find(ui.application(), "label", SERVICE_TEXT) is None or
                   SERVICE_TEXT not in ui.texts(window), TIMEOUT, message="the service text to go")
        self.assertTrue(run.running())

    def test_quitting_leaves_the_service_client_running(self):
        mock.UserSystemd(self, UNIT, "active")
        run, service_client = self.prepare()
        run.start()
        ui.wait_for_label(SERVICE_TEXT, timeout=TIMEOUT)
        ui.press(ui.find(ui.application(), "menu item", "Quit"))
        self.assertEqual(run.wait_exit(TIMEOUT), 0, run.output())
        self.assertIsNone(service_client.poll(), "the service's client was killed on quitting")

    def test_without_systemd_the_client_is_another_client_and_left_running(self):
        run, service_client = self.prepare()
        run.start()
        ui.wait_for_label("Another OneDrive client is syncing this account", timeout=TIMEOUT)
        time.sleep(2)
        self.assertIsNone(service_client.poll(), "the user's client was ended")
        self.assertEqual(self.own_monitor_starts(run, service_client), [])
        self.assertEqual(run.stdout.find("The client runs as a service"), -1)

if __name__ == "__main__":
    unittest.main()
