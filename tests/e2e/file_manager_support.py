"""What the file-manager tests share: a pass of the stand-in client in
either series' wording, held at gates the test opens, and the states
interface asked from outside as a file manager asks it."""
from test_file_browser import CoveredClientRun

BUS_NAME = "org.nimbrel"
STATES_PATH = "/org/nimbrel/FileStates"
STATES_INTERFACE = "org.nimbrel.FileStates"
TIMEOUT = 60.0

# Both series' lines for one pass: a file deep down uploading, then done.
WORDINGS = {
    "2.4": {"version": "onedrive v2.4.23\n",
            "uploading": "Uploading new file ./Docs/Reports/q1.odt ... \n"
                         "Uploading  45% |oooooooooooooooooo                      |   ETA   00:00:05\n",
            "uploaded": "done.\n",
            "completed": "Sync with OneDrive is complete\n"},
    "2.5": {"version": "onedrive v2.5.4\n",
            "uploading": "Uploading: Docs/Reports/q1.odt ... 45%  |  ETA    00:00:05\n",
            "uploaded": "Uploading new file: Docs/Reports/q1.odt ... done\n",
            "completed": "Sync with Microsoft OneDrive is complete\n"},
}
ENTRIES = ["Docs/", "Docs/Reports/", "Docs/Reports/q1.odt", "Docs/notes.txt", "Private/", "Private/diary.txt",
           "photo.jpg"]


def pass_scenario(run, wording, real_client=None):
    """The monitor prints the upload's start, waits for ~/go-done, prints
    its end, waits for ~/go-complete, completes the pass and waits."""
    words = WORDINGS[wording]
    runs = [
        {"when": ["--monitor"], "steps": [
            {"print": words["uploading"]}, {"wait_for_file": run.path("go-done")},
            {"print": words["uploaded"]}, {"wait_for_file": run.path("go-complete")},
            {"print": words["completed"]}, {"wait": True}]},
        {"when": ["--version"], "steps": [{"print": words["version"]}]},
        {"when": ["--display-sync-status"], "steps": [{"print": ""}]},
        {"when": ["--single-directory"], "steps": [{"sleep": 0.2}]},
    ]
    if real_client:
        runs.append({"when": ["--display-config"], "steps": [{"exec": [real_client, "--display-config"]}]})
    return {"runs": runs}


def start_nimbrel(case, wording="2.5", entries=ENTRIES, skip_dir="Private", env=None, real_client=None,
                  start=True, args=()):
    """A signed-in run syncing a folder of `entries`, `skip_dir` excluded;
    started unless `start` is false."""
    run = CoveredClientRun(args=args, env=env)
    case._runs.append(run)
    run.sign_in()
    run.folder = run.make_sync_dir(entries)
    run.set_scenario(pass_scenario(run, wording, real_client or run.real_client))
    run.write_settings({"sync_dir": run.folder, "sync_enabled": "true", "notifications_enabled": "false"})
    run.write_file(".config/onedrive/config", f'skip_dir = "{skip_dir}"\n' if skip_dir else "")
    if start:
        run.start()
    return run


FIRST_ENTRIES = ["Docs/", "Docs/Reports/", "Docs/Reports/q1.odt", "Private/", "photo.jpg"]
WORK_ENTRIES = ["Reports/", "Reports/r1.txt", "Drafts/", "Drafts/idea.txt", "plan.txt"]


def start_two_accounts(case, args=(), env=None, start=True):
    """Two accounts: the first held uploading (its pass never completes),
    the work account's pass completed; each with a folder excluded. The
    work account's folder and configuration directory are run.work_folder
    and run.work_config."""
    run = CoveredClientRun(args=list(args), env=env)
    case._runs.append(run)
    run.sign_in()
    run.folder = run.make_sync_dir(FIRST_ENTRIES)
    run.work_config = run.path(".config/onedrive-work")
    run.work_folder = run.make_sync_dir(WORK_ENTRIES, name="OneDrive - work")
    run.write_file(".config/onedrive-work/refresh_token", "work token", 0o600)
    run.write_file(".config/onedrive/config", 'skip_dir = "Private"\n')
    run.write_file(".config/onedrive-work/config", 'skip_dir = "Drafts"\n')
    scenario = pass_scenario(run, "2.5", run.real_client)
    # The work account's runs first: the first account's match its lines too.
    scenario["runs"][:0] = [
        {"when": ["--monitor", run.work_config], "steps": [
            {"print": "Uploading new file: Reports/r1.txt ... done\n"},
            {"print": "Sync with Microsoft OneDrive is complete\n"}, {"wait": True}]},
        {"when": ["--display-config", run.work_config],
         "steps": [{"exec": [run.real_client, "--confdir", run.work_config, "--display-config"]}]},
    ]
    run.set_scenario(scenario)
    run.write_settings({"sync_dir": run.folder, "sync_enabled": "true", "notifications_enabled": "false",
                        "accounts": "work", "account.work.config_dir": run.work_config,
                        "account.work.sync_dir": run.work_folder, "account.work.sync_enabled": "true"})
    if start:
        run.start()
    return run


def open_gate(run, name):
    with open(run.path(name), "w", encoding="utf-8"):
        pass


def get_states(paths):
    """GetStates asked over the session bus, as {path: state}, in the order
    answered."""
    from gi.repository import Gio, GLib
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    answer = bus.call_sync(BUS_NAME, STATES_PATH, STATES_INTERFACE, "GetStates", GLib.Variant("(as)", (list(paths),)),
                           GLib.VariantType("(a(ss))"), Gio.DBusCallFlags.NONE, 60000, None)
    return dict(answer.unpack()[0])


def get_folder_states(folder):
    """GetFolderStates asked over the session bus, as {path: state}, in the
    order answered."""
    from gi.repository import Gio, GLib
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    answer = bus.call_sync(BUS_NAME, STATES_PATH, STATES_INTERFACE, "GetFolderStates", GLib.Variant("(s)", (folder,)),
                           GLib.VariantType("(a(ss))"), Gio.DBusCallFlags.NONE, 60000, None)
    return dict(answer.unpack()[0])


def states_served():
    """Nimbrel's states interface answers on the bus."""
    from gi.repository import GLib
    try:
        get_states([])
        return True
    except GLib.Error:
        return False


def rows_and_cursor(table):
    """The names of the rows a file list's table shows, and the one under
    the focused keyboard cursor (None), as a screen reader reads them."""
    import pyatspi
    from gi.repository import GLib
    from test_file_list_accessible import cell_texts
    try:
        rows = [name for name, _ in cell_texts(table)]
        cells = table.queryTable()
        for row in range(cells.nRows):
            if cells.getAccessibleAt(row, 0).getState().contains(pyatspi.STATE_FOCUSED):
                return rows, rows[row]
        return rows, None
    except GLib.Error:
        return [], None


def wait_shown_with_cursor(rows, cursor, message, timeout=TIMEOUT):
    """Waits for Nimbrel's window on screen showing `rows` with the cursor on
    `cursor`, the window given the keyboard focus (no window manager does)."""
    import subprocess
    from harness import wait_until
    from signin_support import find, visible_named, wait_for_titled
    wait_until(lambda: visible_named("Nimbrel"), timeout, message="the window brought up")
    subprocess.run(["xdotool", "windowfocus", "--sync", str(visible_named("Nimbrel")[0])], check=True)
    last = None

    def arrived():
        nonlocal last
        table = find(wait_for_titled("Nimbrel", timeout), "table", "Files")
        last = rows_and_cursor(table) if table else None
        return last == (rows, cursor)
    try:
        wait_until(arrived, timeout, message=message)
    except AssertionError as error:
        raise AssertionError(f"{error}: {last}") from None
