"""The file list of the built program used through the accessibility tree
alone, as a screen reader user does: rows read with their states, a folder
opened and left again, the search, and every item of a row's context menu,
each checked by what it did (the opener's and the file manager's stand-ins,
the client's configuration, the one-off client run); and a folder two levels
down excluded and included again by the keyboard alone, as both real
clients read the rule."""
import json
import os
import subprocess
import sys
import textwrap
import time
import unittest

from harness import SandboxTestCase, wait_until
from test_file_browser import REAL_CLIENT, CoveredClientRun

TIMEOUT = 60.0
# The pictures kept on the way (docs/folder-depth.png, docs/context-menu.png):
# the window's default size at the display's corner.
PICTURE_CROP = "600x400+0+0"

# Records every ShowItems call on the session bus as the desktop's file
# manager would receive it, one JSON array of URIs a line.
FILE_MANAGER = textwrap.dedent('''
    import json, sys
    from gi.repository import Gio, GLib
    XML = """<node><interface name="org.freedesktop.FileManager1">
      <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
      <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    </interface></node>"""
    log = sys.argv[1]
    def call(connection, sender, path, interface, method, parameters, invocation):
        with open(log, "a") as f:
            f.write(json.dumps([method] + list(parameters.unpack()[0])) + "\\n")
        invocation.return_value(None)
    def acquired(connection, name):
        connection.register_object("/org/freedesktop/FileManager1",
                                   Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0], call)
        print("ready", flush=True)
    Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.FileManager1", Gio.BusNameOwnerFlags.NONE,
                     None, acquired, lambda *a: sys.exit(1))
    GLib.MainLoop().run()
''')

# The desktop's opener: records what it was asked to open.
XDG_OPEN = "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$NIMBREL_XDG_OPEN_LOG\"\n"


def cell_texts(table):
    """[(name, state)] of every row the table shows, as a screen reader reads
    them: the name is the text of the row's first cell, the state its second."""
    rows = []
    for row in range(table.queryTable().nRows):
        name_cell = table.queryTable().getAccessibleAt(row, 0)
        state_cell = table.queryTable().getAccessibleAt(row, 1)
        names = [name_cell.name] + [name_cell.getChildAtIndex(i).name for i in range(name_cell.childCount)]
        rows.append(("".join(n for n in names if n), state_cell.name))
    return rows


TAB, RETURN, UP, DOWN, MENU = 0xff09, 0xff0d, 0xff52, 0xff54, 0xff67


def press_key(keysym, control=False, alt=False):
    """Presses the key (with Control or Alt held), as an assistive technology
    does through the accessibility bus."""
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    mask = (1 << Atspi.ModifierType.CONTROL if control else 0) | (1 << Atspi.ModifierType.ALT if alt else 0)
    if mask:
        Atspi.generate_keyboard_event(mask, None, Atspi.KeySynthType.LOCKMODIFIERS)
    try:
        Atspi.generate_keyboard_event(keysym, None, Atspi.KeySynthType.SYM)
    finally:
        if mask:
            Atspi.generate_keyboard_event(mask, None, Atspi.KeySynthType.UNLOCKMODIFIERS)


class FileListAccessibleTest(SandboxTestCase):
    def start(self, config="# the user's own line\n"):
        from signin_support import wait_for_titled
        run = CoveredClientRun(env={"NO_AT_BRIDGE": None})
        self._runs.append(run)
        run.sign_in()
        self.folder = run.make_sync_dir(["Documents/", "Documents/Old/", "Documents/Old/letter.odt",
                                         "Documents/report.odt", "Documents/plan.pdf", "notes.txt"])
        run.set_scenario({"runs": [
            {"when": ["--monitor"], "steps": [{"print": "Starting a sync with Microsoft OneDrive\n"},
                                              {"print": "Sync with Microsoft OneDrive is complete\n"},
                                              {"wait": True}]},
            {"when": ["--display-sync-status"], "steps": [{"print": ""}]},
            {"when": ["--version"], "steps": [{"print": "onedrive v2.5.4\n"}]},
            {"when": ["--single-directory"], "steps": [{"sleep": 0.2}]},
            # The configuration report comes from the real client over the run's HOME.
            {"when": ["--display-config"], "steps": [{"exec": [run.real_client, "--display-config"]}]},
        ]})
        run.write_settings({"sync_dir": self.folder, "sync_enabled": "true"})
        run.write_file(".config/onedrive/config", config)
        self.opened = os.path.join(run.root, "opened.log")
        self.shown = os.path.join(run.root, "shown.log")
        with open(os.path.join(run.cwd, "xdg-open"), "w") as f:
            f.write(XDG_OPEN)
        os.chmod(os.path.join(run.cwd, "xdg-open"), 0o755)
        run.env["NIMBREL_XDG_OPEN_LOG"] = self.opened
        file_manager = subprocess.Popen([sys.executable, "-c", FILE_MANAGER, self.shown], stdout=subprocess.PIPE,
                                        text=True)
        self.addCleanup(file_manager.wait)
        self.addCleanup(file_manager.terminate)
        self.assertEqual(file_manager.stdout.readline().strip(), "ready")
        run.start()
        self.run_ = run
        self.window = wait_for_titled("Nimbrel", TIMEOUT)
        # The display has no window manager to give the window the keyboard
        # focus, as any desktop would; everything after goes through the
        # accessibility bus.
        from signin_support import visible_named
        wait_until(lambda: visible_named("Nimbrel"), TIMEOUT, message="the X window")
        subprocess.run(["xdotool", "windowfocus", "--sync", str(visible_named("Nimbrel")[0])], check=True)
        from signin_support import find
        self.table = find(self.window, "table", "Files")
        self.assertIsNotNone(self.table)
        return run

    def rows(self):
        """The rows shown; none while the list is being refilled (a row read
        is gone before its cells are)."""
        from gi.repository import GLib
        try:
            return cell_texts(self.table)
        except GLib.Error:
            return []

    def names(self):
        return [name for name, _ in self.rows()]

    def wait_names(self, names, message):
        wait_until(lambda: self.names() == names, TIMEOUT, message=message)

    def row_cell(self, name):
        for row, (shown, _) in enumerate(self.rows()):
            if shown == name:
                return self.table.queryTable().getAccessibleAt(row, 0)
        raise AssertionError(f"no row {name}: {self.rows()}")

    def activate(self, node, action):
        actions = node.queryAction()
        names = [actions.getName(i) for i in range(actions.nActions)]
        self.assertIn(action, names)
        actions.doAction(names.index(action))

    def context_menu_item(self, row_name, label, picture=None):
        """Puts the cursor on the row and opens its context menu with the
        Menu key; the menu's item of that label. With `picture`, the open
        menu is kept as that picture."""
        import pyatspi
        self.row_cell(row_name).queryComponent().grabFocus()
        wait_until(lambda: self.row_cell(row_name).getState().contains(pyatspi.STATE_FOCUSED)
                   or self.table.getState().contains(pyatspi.STATE_FOCUSED), TIMEOUT, message="the list focused")
        time.sleep(0.3)
        press_key(0xff67)  # Menu
        from signin_support import _walk, applications

        def item():
            for app in applications():
                for node in _walk(app):
                    try:
                        if node.getRoleName() == "menu item" and node.name == label and \
                                node.getState().contains(pyatspi.STATE_SHOWING):
                            return node
                    except Exception:
                        continue
            return None
        wait_until(lambda: item() is not None, TIMEOUT, message=f"the menu item {label} of {row_name}")
        if picture:
            from tray_support import save_screenshot
            time.sleep(0.5)  # the menu drawn
            save_screenshot(picture, crop=PICTURE_CROP)
        return item()

    def cursor_row(self):
        """The row the list's keyboard cursor is on while the list has the
        focus, as a screen reader follows it; else None."""
        import pyatspi
        from gi.repository import GLib
        try:
            table = self.table.queryTable()
            for row in range(table.nRows):
                for column in range(table.nColumns):
                    if table.getAccessibleAt(row, column).getState().contains(pyatspi.STATE_FOCUSED):
                        return cell_texts(self.table)[row][0]
        except GLib.Error:
            pass
        return None

    def tab_to_list(self):
        """Tabs through the window until the list holds the keyboard focus."""
        import pyatspi
        for _ in range(20):
            if self.cursor_row() is not None or self.table.getState().contains(pyatspi.STATE_FOCUSED):
                return
            press_key(TAB)
            time.sleep(0.2)
        self.fail("Tab never reaches the list")

    def arrow_to(self, name):
        """Moves the list's cursor to the row `name` with the arrow keys."""
        names = self.names()
        for _ in range(2 * len(names) + 2):
            at = self.cursor_row()
            if at == name:
                return
            press_key(DOWN if at is None or names.index(at) < names.index(name) else UP)
            time.sleep(0.2)
        self.fail(f"the arrows never reach {name}: the cursor is on {self.cursor_row()}")

    def shown_menu_items(self):
        """The items of the context menu on screen: [(label, selected)]."""
        import pyatspi
        from signin_support import _walk, applications
        items = []
        for app in applications():
            for node in _walk(app):
                try:
                    state = node.getState()
                    if node.getRoleName() == "menu item" and state.contains(pyatspi.STATE_SHOWING):
                        items.append((node.name, state.contains(pyatspi.STATE_SELECTED)))
                except Exception:
                    continue
        return items

    def menu_key_and_choose(self, label):
        """Opens the row's context menu with the Menu key, walks its items
        down to `label` and presses Enter on it; the item's description."""
        press_key(MENU)
        wait_until(lambda: any(selected for _, selected in self.shown_menu_items()), TIMEOUT,
                   message="the context menu open with an item selected")
        labels = [name for name, _ in self.shown_menu_items()]
        self.assertIn(label, labels)
        for _ in range(len(labels) + 1):
            if (label, True) in self.shown_menu_items():
                break
            press_key(DOWN)
            time.sleep(0.2)
        else:
            self.fail(f"the arrows never reach {label}: {self.shown_menu_items()}")
        description = self.menu_item_description(label)
        press_key(RETURN)
        wait_until(lambda: not self.shown_menu_items(), TIMEOUT, message="the menu closed")
        return description

    def menu_item_description(self, label):
        import pyatspi
        from signin_support import _walk, applications
        for app in applications():
            for node in _walk(app):
                try:
                    if node.getRoleName() == "menu item" and node.name == label and \
                            node.getState().contains(pyatspi.STATE_SHOWING):
                        return node.description
                except Exception:
                    continue
        return None

    def read(self, path):
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [line.rstrip("\n") for line in f]

    def test_the_whole_list_through_the_accessibility_tree(self):
        if not os.access(REAL_CLIENT, os.X_OK):
            self.skipTest("the real client is not installed")
        import pyatspi
        from signin_support import find
        run = self.start()
        self.wait_names(["Documents", "notes.txt"], "the top of the sync folder")
        wait_until(lambda: dict(self.rows()).get("notes.txt") == "Synced", TIMEOUT, message="the pass's states")

        # Into a folder by its cell's own action, and back with the Back button.
        self.activate(self.row_cell("Documents"), "activate")
        self.wait_names(["Old", "plan.pdf", "report.odt"], "Documents opened")
        # A folder opened after the pass shows what the pass left, as the top.
        self.assertEqual(dict(self.rows()).get("plan.pdf"), "Synced", "a folder opened after the pass")
        self.assertIsNotNone(find(self.window, "push button", "Documents"), "the path bar names the folder")
        self.activate(find(self.window, "push button", "Back"), "click")
        self.wait_names(["Documents", "notes.txt"], "back at the top")

        # The context menu's Open Folder in Nimbrel, and the path bar's parts.
        self.context_menu_item("Documents", "Open Folder in Nimbrel").queryAction().doAction(0)
        self.wait_names(["Old", "plan.pdf", "report.odt"], "Documents opened from its menu")
        self.context_menu_item("Old", "Open Folder in Nimbrel").queryAction().doAction(0)
        self.wait_names(["letter.odt"], "Documents/Old opened")
        self.assertEqual(self.rows(), [("letter.odt", "Synced")], "two levels down after the pass")
        from tray_support import save_screenshot
        time.sleep(0.5)  # the path bar drawn
        save_screenshot("folder-depth.png", crop=PICTURE_CROP)
        self.activate(find(self.window, "push button", "Documents"), "click")
        self.wait_names(["Old", "plan.pdf", "report.odt"], "Documents from the path bar")

        # The search filters the folder shown as the user types; Escape ends it.
        self.row_cell("plan.pdf").queryComponent().grabFocus()
        time.sleep(0.3)
        press_key(ord("f"), control=True)  # Ctrl+F
        search = find(self.window, "text", "Search this folder")
        wait_until(lambda: search.getState().contains(pyatspi.STATE_SHOWING), TIMEOUT, message="the search")
        search.queryEditableText().setTextContents("REP")
        self.wait_names(["report.odt"], "the search for REP")
        search.queryComponent().grabFocus()
        time.sleep(0.3)
        press_key(0xff1b)  # Escape
        self.wait_names(["Old", "plan.pdf", "report.odt"], "the search closed")

        # Each item of a file's menu, by what it did.
        report = os.path.join(self.folder, "Documents", "report.odt")
        self.context_menu_item("report.odt", "Open", picture="context-menu.png").queryAction().doAction(0)
        wait_until(lambda: self.read(self.opened) == [report], TIMEOUT,
                   message="the opener's call")
        self.context_menu_item("report.odt", "Show in Files").queryAction().doAction(0)
        from urllib.parse import quote
        wait_until(lambda: self.read(self.shown) == [json.dumps(["ShowItems", "file://" + quote(report)])], TIMEOUT,
                   message="the file manager's ShowItems")
        self.context_menu_item("report.odt", "Sync Now").queryAction().doAction(0)
        wait_until(lambda: any("--single-directory" in s["args"] for s in run.client_starts()), TIMEOUT,
                   message="the one-off client run")
        single = next(s["args"] for s in run.client_starts() if "--single-directory" in s["args"])
        self.assertEqual(single[single.index("--single-directory") + 1], "Documents/report.odt")

        # Exclude a folder two levels down, then include it again; the
        # item's description says what each would change.
        exclude = self.context_menu_item("Old", "Exclude from Sync")
        self.assertIn("a skip_dir rule in the client's configuration will leave out Documents/Old",
                      exclude.description)
        exclude.queryAction().doAction(0)
        config = ".config/onedrive/config"
        wait_until(lambda: "Documents/Old" in run.read_file(config), TIMEOUT,
                   message="the configuration")
        self.assertIn("# the user's own line", run.read_file(config))
        wait_until(lambda: dict(self.rows()).get("Old") == "Skipped", TIMEOUT, message="Documents/Old skipped")
        include = self.context_menu_item("Old", "Include in Sync")
        self.assertIn('the rule "/Documents/Old" goes', include.description)
        include.queryAction().doAction(0)
        wait_until(lambda: "Documents/Old" not in run.read_file(config), TIMEOUT,
                   message="the configuration")
        self.assertEqual(self.read(self.opened), [report], "nothing else was opened")

    def test_a_folder_excluded_and_included_by_the_keyboard_as_both_real_clients_read_it(self):
        """Documents/Old left out and taken in again with keys alone (Tab,
        the arrows, Enter, the Menu key): both real clients read the rule
        for that folder, the row reads Skipped, and included again the
        user's configuration is what it was, byte for byte. (Their dry runs
        against a stand-in Graph service are in
        tests/net/real_client_rules_test.cpp.)"""
        from test_intents_on_the_bus import LATER_CLIENT, display_config, raw
        if not os.access(REAL_CLIENT, os.X_OK):
            self.skipTest("the real client is not installed")
        clients = [c for c in (REAL_CLIENT, LATER_CLIENT) if os.access(c, os.X_OK)]
        mine = "# my settings\r\nskip_file = \"~*|*.tmp\"\r\n\r\nskip_dir = \"Private\"\r\n"
        config = ".config/onedrive/config"
        run = self.start(config=mine)
        self.wait_names(["Documents", "notes.txt"], "the top of the sync folder")
        wait_until(lambda: dict(self.rows()).get("notes.txt") == "Synced", TIMEOUT, message="the pass's states")

        self.tab_to_list()
        self.arrow_to("notes.txt")
        self.arrow_to("Documents")
        press_key(RETURN)
        self.wait_names(["Old", "plan.pdf", "report.odt"], "Documents opened by Enter")
        wait_until(lambda: self.cursor_row() is not None, TIMEOUT, message="the list focused in Documents")
        self.arrow_to("report.odt")
        self.arrow_to("Old")

        monitors = len(run.monitor_starts())
        description = self.menu_key_and_choose("Exclude from Sync")
        self.assertIn("a skip_dir rule in the client's configuration will leave out Documents/Old", description)
        wait_until(lambda: b"/Documents/Old" in raw(run, config), TIMEOUT, message="Documents/Old excluded")
        self.assertEqual(raw(run, config),
                         b"# my settings\r\nskip_file = \"~*|*.tmp\"\r\n\r\nskip_dir = \"Private|/Documents/Old\"\r\n")
        for client in clients:
            self.assertIn("= Private|/Documents/Old\n", display_config(client, run.home), client)
        wait_until(lambda: dict(self.rows()).get("Old") == "Skipped", TIMEOUT, message="Documents/Old skipped")
        # The client reads its configuration only as it starts: the monitor
        # is started again over the new rule.
        wait_until(lambda: len(run.monitor_starts()) > monitors, TIMEOUT, message="the monitor restarted")
        # The keyboard is where it was: on the row, for the next key.
        wait_until(lambda: self.cursor_row() == "Old", TIMEOUT, message="the cursor back on Old")

        description = self.menu_key_and_choose("Include in Sync")
        self.assertIn('the rule "/Documents/Old" goes', description)
        wait_until(lambda: raw(run, config) == mine.encode(), TIMEOUT, message="Documents/Old included")
        for client in clients:
            self.assertRegex(display_config(client, run.home), r"Config option 'skip_dir' +=  ?Private\n", client)
        wait_until(lambda: dict(self.rows()).get("Old") != "Skipped", TIMEOUT, message="Documents/Old taken in")
        self.assertEqual(self.read(self.opened), [], "nothing was opened")


if __name__ == "__main__":
    unittest.main()
