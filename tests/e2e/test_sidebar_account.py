"""The account in the file managers' sidebar, read back through
libcloudproviders' own client library (its collector, through GObject
introspection) as Nautilus reads it: name, path, status and details, and
the menu, following a pass, a pause and a failure."""
import os
import shutil
import unittest

from file_manager_support import TIMEOUT, open_gate, pass_scenario
from harness import SandboxTestCase, wait_until
from test_file_browser import CoveredClientRun
from test_intents_on_the_bus import activate

SOURCE_DIR = os.environ.get("NIMBREL_SOURCE_DIR", "")


def menu_labels(model, GLib):
    """Every label of a menu model and its sections, in order."""
    labels = []
    for index in range(model.get_n_items()):
        label = model.get_item_attribute_value(index, "label", GLib.VariantType("s"))
        if label is not None:
            labels.append(label.unpack())
        section = model.get_item_link(index, "section")
        if section is not None:
            labels.extend(menu_labels(section, GLib))
    return labels


class SidebarAccountTest(SandboxTestCase):
    def test_the_account_follows_a_pass_a_pause_and_a_failure(self):
        run = CoveredClientRun(args=["--daemon"])
        self._runs.append(run)
        run.sign_in()
        run.folder = run.make_sync_dir(["Docs/"])
        scenario = pass_scenario(run, "2.5")
        scenario["runs"][0]["times"] = 1
        # The second monitor run fails.
        scenario["runs"].insert(1, {"when": ["--monitor"], "steps": [
            {"print": "ERROR: Unable to upload this file: Docs/locked.xlsx\n"}, {"exit": 1}]})
        run.set_scenario(scenario)
        run.write_settings({"sync_dir": run.folder, "sync_enabled": "true", "notifications_enabled": "false"})
        # Where the sidebar looks for providers, as /usr/share/cloud-providers.
        share = os.path.join(run.root, "share", "cloud-providers")
        os.makedirs(share)
        shutil.copy(os.path.join(SOURCE_DIR, "data", "file-manager", "org.nimbrel.ini"), share)
        os.environ["XDG_DATA_DIRS"] = os.path.join(run.root, "share") + ":/usr/share"
        run.start()

        import gi
        gi.require_version("CloudProviders", "0.3")
        from gi.repository import CloudProviders, GLib
        collector = CloudProviders.Collector.dup_singleton()
        context = GLib.MainContext.default()

        def account():
            for provider in collector.get_providers():
                for found in provider.get_accounts():
                    return provider, found
            return None, None

        seen = {}

        def shows(**expected):
            def matches():
                while context.iteration(False):
                    pass
                provider, found = account()
                if found is None:
                    return False
                menu = found.get_menu_model()
                seen.update(provider=provider.get_name(), name=found.get_name(), path=found.get_path(),
                            status=found.get_status().value_nick, details=found.get_status_details(),
                            menu=menu_labels(menu, GLib) if menu else [])
                return all(seen.get(key) == value for key, value in expected.items())
            try:
                wait_until(matches, TIMEOUT, interval=0.05, message=f"the account showing {expected}")
            except AssertionError as error:
                raise AssertionError(f"{error}; last seen {seen}\n{run.output()}") from None

        # The menu is a proxy of the exported one, filled over the bus after
        # it is first asked for: it is waited for with the rest.
        shows(provider="Nimbrel", name="OneDrive", path=run.folder, status="syncing",
              details="Syncing Docs/Reports/q1.odt",
              menu=["Syncing Docs/Reports/q1.odt", "Pause Sync", "Open Nimbrel"])
        open_gate(run, "go-done")
        open_gate(run, "go-complete")
        shows(status="idle", details="Up to date", menu=["Up to date", "Pause Sync", "Open Nimbrel"])

        activate("sync")
        shows(status="idle", details="Paused", menu=["Paused", "Resume Sync", "Open Nimbrel"])

        activate("sync")
        shows(status="error")
        self.assertIn("Docs/locked.xlsx", seen["details"])
        self.assertEqual(seen["menu"][1:], ["Resume Sync", "Open Nimbrel"])

        # The menu's Open Nimbrel is the application's own action.
        _, found = account()
        group = found.get_action_group()
        group.list_actions()

        def listed():
            while context.iteration(False):
                pass
            return group.has_action("show") and group.has_action("sync")
        wait_until(listed, TIMEOUT, message="the application's actions behind the menu")


if __name__ == "__main__":
    unittest.main()
