"""Nimbrel's sync states and actions for file managers, shared by the Nemo
and Caja extensions (each a thin wrapper of its own). Nautilus has a C module
of its own (nimbrel-nautilus.c) that does the same, since Nautilus asks an
extension about every file it lists and Python's calls cost it too much.

Nimbrel serves the states of its accounts' sync folders' entries on the
session bus (org.nimbrel.FileStates at /org/nimbrel/FileStates, docs/file-
manager-interface.md) and its intents as the application's actions
(org.gtk.Actions at /org/nimbrel; a further account's carry its name, as
"exclude.work"). This module asks for the states of the entries a file
manager shows, in batches, keeps them, and tells the wrapper which entries
to draw again when Nimbrel says their states changed. Without Nimbrel on the
bus it knows nothing and says nothing; once Nimbrel appears it asks again.

Only Gio and GLib are used here: the file managers' own types stay in the
wrappers."""
import gettext
import os

from gi.repository import Gio, GLib

# Where Nimbrel's translations are; the wrapper sets it to the installed
# prefix's (None: the system's own folder).
LOCALEDIR = None


def _(text):
    return gettext.translation("nimbrel", localedir=LOCALEDIR, fallback=True).gettext(text)

BUS_NAME = "org.nimbrel"
STATES_PATH = "/org/nimbrel/FileStates"
STATES_INTERFACE = "org.nimbrel.FileStates"
ACTIONS_PATH = "/org/nimbrel"
ACTIONS_INTERFACE = "org.gtk.Actions"

EMBLEMS = {
    "synced": "emblem-nimbrel-synced",
    "syncing": "emblem-nimbrel-syncing",
    "syncing-up": "emblem-nimbrel-syncing",
    "syncing-down": "emblem-nimbrel-syncing",
    "pending": "emblem-nimbrel-pending",
    "skipped": "emblem-nimbrel-skipped",
    "error": "emblem-nimbrel-error",
}

# Paths asked for together: a folder's entries arrive one by one as the file
# manager lists them, and go to Nimbrel as one question shortly after.
BATCH_DELAY_MS = 30
CALL_TIMEOUT_MS = 20000
# How long the file manager's own thread may wait for a folder's states
# (GetFolderStates), once per folder: past it the folder's entries are asked
# for in the background as above, and drawn again when the answer comes.
FOLDER_TIMEOUT_MS = 150
# Folders whose states were asked for, kept before starting again.
FOLDERS_KEPT = 256


def action_name(base, account):
    """The application's action for an intent of `account` ("" the first)."""
    return f"{base}.{account}" if account else base


def emblem_for(state):
    """The emblem icon's name for a state, or None (unknown: no emblem)."""
    return EMBLEMS.get(state)


class MenuEntry:
    """One entry of the context menu: its id, label, the action it
    activates and that action's parameters, and whether it can be used now."""

    def __init__(self, name, label, action, paths, sensitive):
        self.name = name
        self.label = label
        self.action = action
        self.paths = paths
        self.sensitive = sensitive

    def __repr__(self):
        return f"MenuEntry({self.name!r}, {self.label!r}, sensitive={self.sensitive})"


class NimbrelStates:
    """What Nimbrel says of the entries a file manager shows.

    `redraw(paths)` is called with the paths whose emblems are to be drawn
    again; the wrapper then asks emblem_of() for each (from its own info
    provider, as the file manager calls it)."""

    def __init__(self, redraw, bus=None):
        self._redraw = redraw
        self._bus = bus
        # Paths the file manager showed, and Nimbrel's answer for those under
        # the sync folder (None while asked).
        self._shown = set()
        self._states = {}
        self._real_folders = {}
        # Folders whose entries were asked for in one call (answered or not).
        self._folders = set()
        self._wanted = set()
        self._batch_source = 0
        self._present = False
        # Whether Nimbrel's presence was looked at, by the name's watch or at
        # the first question, before the watch has spoken.
        self._looked = False
        # Every account's sync folder, resolved: [(account, real folder)].
        self._sync_folders = []
        self._enabled = {}
        self._subscriptions = []
        self._cancellable = Gio.Cancellable()
        if self._bus is None:
            try:
                self._bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
            except GLib.Error:
                return
        self._watch = Gio.bus_watch_name_on_connection(
            self._bus, BUS_NAME, Gio.BusNameWatcherFlags.NONE, self._appeared, self._vanished)

    # ---- what the wrapper asks
    @property
    def present(self):
        return self._present

    def state_of(self, path):
        """The known state of `path`, or None while it is being asked for
        (the answer redraws it)."""
        if self._sync_folders and not self.inside(path):
            self._shown.discard(path)
            return None
        self._shown.add(path)
        if not self._looked:
            self._look_now()
        if not self._present or not self._sync_folders:
            return None
        if path not in self._states:
            self._ask_folder(os.path.dirname(path))
            if path not in self._states:
                self._ask_soon(path)
        return self._states.get(path)

    def emblem_of(self, path):
        return emblem_for(self.state_of(path))

    def tracks(self, path):
        """Whether `path` is kept to be drawn again: under the sync folder,
        or shown while the folder is not known yet."""
        return path in self._shown

    def forget(self, path):
        """The file manager no longer shows `path`."""
        self._shown.discard(path)
        self._states.pop(path, None)
        self._wanted.discard(path)

    def inside(self, path):
        """Whether `path` is a sync folder or under one, its links
        resolved; Nimbrel refuses the rest anyway."""
        return self.account_of(path) is not None

    def account_of(self, path):
        """The account ("" the first) whose sync folder is `path` or holds
        it, its links resolved; None for a path under none. No two accounts'
        folders nest, so at most one does."""
        if not self._sync_folders or not path:
            return None
        real = self._real_path(path)
        for account, folder in self._sync_folders:
            if real == folder or real.startswith(folder.rstrip("/") + "/"):
                return account
        return None

    def _is_sync_folder(self, path):
        real = os.path.realpath(path)
        return any(real == folder for _account, folder in self._sync_folders)

    def _real_path(self, path):
        # A folder's entries arrive together: its own resolution serves
        # them all (the entry itself is resolved only when it is a link).
        folder, name = os.path.split(path)
        real_folder = self._real_folders.get(folder)
        if real_folder is None:
            real_folder = self._real_folders[folder] = os.path.realpath(folder)
            if len(self._real_folders) > 1024:
                self._real_folders.clear()
        entry = os.path.join(real_folder, name)
        return os.path.realpath(entry) if os.path.islink(entry) else entry

    def menu_entries(self, paths):
        """The context menu's entries for the selected `paths`, activating
        the actions of the account whose folder holds them: none unless every
        one of them is under the same account's folder."""
        if not self._present or not paths:
            return []
        accounts = {self.account_of(path) for path in paths}
        if len(accounts) != 1 or None in accounts:
            return []
        account = accounts.pop()

        def entry(name, label, base, chosen):
            action = action_name(base, account)
            return MenuEntry(name, label, action, chosen, self._enabled.get(action, False))

        entries = []
        below = [path for path in paths if not self._is_sync_folder(path)]
        if below:
            entries.append(entry("NimbrelSyncNow", _("Sync Now"), "sync-entry", below))
            if all(self._states.get(path) == "skipped" for path in below):
                entries.append(entry("NimbrelInclude", _("Include in Sync"), "include", below))
            else:
                entries.append(entry("NimbrelExclude", _("Exclude from Sync"), "exclude", below))
        # Nimbrel's own window shows the entry: the user is in the file
        # manager already. A Nimbrel too old to have that action gets no
        # entry rather than one that opens yet another file manager window.
        shown = action_name("show-in-window", account)
        if not self._enabled or shown in self._enabled:
            entries.append(entry("NimbrelShow", _("Show in Nimbrel"), "show-in-window", paths[:1]))
        return entries

    def activate(self, entry):
        """Runs the entry's action in Nimbrel, once per path."""
        for path in entry.paths:
            self._bus.call(BUS_NAME, ACTIONS_PATH, ACTIONS_INTERFACE, "Activate",
                           GLib.Variant("(sava{sv})", (entry.action, [GLib.Variant("s", path)], {})),
                           None, Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, None, None)

    # ---- the bus
    def _look_now(self):
        """Learns Nimbrel's presence and sync folders at once, for a file
        manager that lists a folder before the name's watch has spoken (at
        its start): asked of the bus itself first, so nothing waits for a
        Nimbrel that is not there."""
        self._looked = True
        if self._bus is None:
            return
        try:
            (owned,) = self._bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                           "NameHasOwner", GLib.Variant("(s)", (BUS_NAME,)), GLib.VariantType("(b)"),
                                           Gio.DBusCallFlags.NONE, FOLDER_TIMEOUT_MS, None).unpack()
            if not owned:
                return
            (properties,) = self._bus.call_sync(BUS_NAME, STATES_PATH, "org.freedesktop.DBus.Properties", "GetAll",
                                                GLib.Variant("(s)", (STATES_INTERFACE,)),
                                                GLib.VariantType("(a{sv})"), Gio.DBusCallFlags.NO_AUTO_START,
                                                FOLDER_TIMEOUT_MS, None).unpack()
        except GLib.Error:
            return
        # The watch's word follows (and subscribes to the changes).
        self._present = True
        self._take_sync_folders(properties)

    def _take_sync_folders(self, properties):
        """Every account's folder; a Nimbrel of one account tells only
        SyncFolder, which is the first account's."""
        folders = properties.get("SyncFolders")
        if folders is None:
            folder = properties.get("SyncFolder", "")
            folders = [("", folder)] if folder else []
        self._sync_folders = [(account, os.path.realpath(folder)) for account, folder in folders if folder]
        self._real_folders.clear()

    def _appeared(self, bus, name, owner):
        self._looked = True
        self._present = True
        self._subscriptions = [
            bus.signal_subscribe(owner, STATES_INTERFACE, "StatesChanged", STATES_PATH, None,
                                 Gio.DBusSignalFlags.NONE, self._on_states_changed),
            bus.signal_subscribe(owner, STATES_INTERFACE, "StatesReset", STATES_PATH, None,
                                 Gio.DBusSignalFlags.NONE, self._on_states_reset),
            bus.signal_subscribe(owner, ACTIONS_INTERFACE, "Changed", ACTIONS_PATH, None,
                                 Gio.DBusSignalFlags.NONE, self._on_actions_changed),
        ]
        self._read_sync_folders()
        self._read_actions()

    def _vanished(self, bus, name):
        self._looked = True
        was_present = self._present
        self._present = False
        for subscription in self._subscriptions:
            bus.signal_unsubscribe(subscription)
        self._subscriptions = []
        self._enabled = {}
        shown = [path for path, state in self._states.items() if emblem_for(state) and path in self._shown]
        self._states.clear()
        self._folders.clear()
        self._sync_folders = []
        # The emblems go with Nimbrel.
        if was_present and shown:
            self._redraw(shown)

    def _read_sync_folders(self):
        def done(bus, result):
            try:
                (properties,) = bus.call_finish(result).unpack()
            except GLib.Error:
                return
            self._take_sync_folders(properties)
            # Entries shown before the folder was known get their emblems
            # now; those of an account gone lose theirs.
            self._ask_again()

        self._bus.call(BUS_NAME, STATES_PATH, "org.freedesktop.DBus.Properties", "GetAll",
                       GLib.Variant("(s)", (STATES_INTERFACE,)), GLib.VariantType("(a{sv})"),
                       Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, self._cancellable, done)

    def _read_actions(self):
        def done(bus, result):
            try:
                (described,) = bus.call_finish(result).unpack()
            except GLib.Error:
                return
            self._enabled = {name: description[0] for name, description in described.items()}

        self._bus.call(BUS_NAME, ACTIONS_PATH, ACTIONS_INTERFACE, "DescribeAll", None,
                       GLib.VariantType("(a{s(bgav)})"), Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS,
                       self._cancellable, done)

    def _on_actions_changed(self, bus, sender, path, interface, signal, parameters):
        removed, enabled, _state, added = parameters.unpack()
        for name in removed:
            self._enabled.pop(name, None)
        self._enabled.update(enabled)
        for name, description in added.items():
            self._enabled[name] = description[0]

    def _on_states_changed(self, bus, sender, path, interface, signal, parameters):
        (changes,) = parameters.unpack()
        changed = []
        for entry_path, state in changes:
            # Only what the file manager shows is kept.
            if entry_path in self._states and self._states[entry_path] != state:
                self._states[entry_path] = state
                if entry_path in self._shown:
                    changed.append(entry_path)
            elif entry_path in self._shown and entry_path not in self._states:
                self._states[entry_path] = state
                changed.append(entry_path)
        if changed:
            self._redraw(changed)

    def _on_states_reset(self, bus, sender, path, interface, signal, parameters):
        self._read_sync_folders()

    def _ask_again(self):
        """Asks once more for every path shown under a sync folder; those
        whose state changed are drawn again. What lies outside is no longer
        kept, and loses its emblem (its account was removed)."""
        outside = {path for path in self._shown if not self.inside(path)}
        self._shown -= outside
        gone = [path for path in outside if emblem_for(self._states.get(path))]
        for path in list(self._states):
            if path not in self._shown:
                del self._states[path]
        if gone:
            self._redraw(gone)
        self._folders.clear()
        self._wanted.update(self._shown)
        if self._wanted:
            self._send_batch()

    def _ask_folder(self, folder):
        """Asks once, and waits a little, for the states of all of `folder`'s
        entries, so the file manager draws the folder's first view with its
        emblems rather than drawing every entry a second time."""
        if folder in self._folders or not self.inside(folder):
            return
        if len(self._folders) >= FOLDERS_KEPT:
            self._folders.clear()
        self._folders.add(folder)
        try:
            answer = self._bus.call_sync(BUS_NAME, STATES_PATH, STATES_INTERFACE, "GetFolderStates",
                                         GLib.Variant("(s)", (folder,)), GLib.VariantType("(a(ss))"),
                                         Gio.DBusCallFlags.NO_AUTO_START, FOLDER_TIMEOUT_MS, None)
        except GLib.Error:
            # Too slow, gone, or a Nimbrel without the method: each entry is
            # asked for in the background instead.
            return
        states = self._states
        for entry_path, state in answer.get_child_value(0).unpack():
            states.setdefault(entry_path, state)

    def _ask_soon(self, path):
        self._wanted.add(path)
        if not self._batch_source:
            self._batch_source = GLib.timeout_add(BATCH_DELAY_MS, self._send_batch)

    def _send_batch(self):
        if self._batch_source:
            GLib.source_remove(self._batch_source)
            self._batch_source = 0
        paths = sorted(path for path in self._wanted if self.inside(path))
        self._wanted.clear()
        if not paths or not self._present:
            return False
        for path in paths:
            self._states.setdefault(path, None)

        def done(bus, result):
            try:
                (answer,) = bus.call_finish(result).unpack()
            except GLib.Error:
                # Nimbrel went away meanwhile: its vanishing clears the rest.
                return
            changed = []
            for entry_path, state in answer:
                if entry_path not in self._shown:
                    continue
                before = self._states.get(entry_path)
                self._states[entry_path] = state
                # A first answer of "unknown" draws nothing new.
                if before != state and (emblem_for(state) or emblem_for(before)):
                    changed.append(entry_path)
            if changed:
                self._redraw(changed)

        self._bus.call(BUS_NAME, STATES_PATH, STATES_INTERFACE, "GetStates", GLib.Variant("(as)", (paths,)),
                       GLib.VariantType("(a(ss))"), Gio.DBusCallFlags.NONE, CALL_TIMEOUT_MS, self._cancellable,
                       done)
        return False
