"""What the tests of adding a SharePoint library as an account share: the
stand-in client's answer to the query of a site's libraries, put where the
program runs its one-off commands, and the add-account window's steps driven
through the accessibility tree."""
import os
import shutil
import time
import subprocess

from harness import SCRATCH, STANDIN, wait_until
import signin_support as ui
from tray_support import save_screenshot

TIMEOUT = 60
SYNCED = [{"on_sigterm": {"exit": 0}}, {"print": "Sync with Microsoft OneDrive is complete\n"}, {"wait": True}]
LIBRARY_CHOICE = "Sign in, then sync a SharePoint library (work or school account)"
SITE_QUESTION = ("The account is signed in. The name of the SharePoint site whose library it syncs, exactly as "
                 "SharePoint shows it:")
LIBRARY_QUESTION = "The document libraries of the site \u201cMarketing\u201d. The account syncs the one chosen:"
FOLDER_QUESTION = "The account is signed in. Its files are synced to this folder:"
SITES = {
    "Marketing": [["Documents", "b!AAAA-documents_1234",
                   "https://contoso.sharepoint.com/sites/Marketing/Shared%20Documents"],
                  ["Brand Assets", "b!BBBB-brand_5678", "https://contoso.sharepoint.com/sites/Marketing/Brand%20Assets"]],
    "Engineering Team": [["Documents", "b!CCCC-eng", "https://contoso.sharepoint.com/sites/Eng/Shared%20Documents"]],
}
VERSIONS = {"2.5": "onedrive v2.5.4-1", "2.4": "onedrive v2.4.23-1"}


def scenario(series="2.5", account="business", extra_runs=()):
    """The installed client's one-off runs answer as `series` does; every
    monitor syncs; anything else ends at once."""
    query = {"list_libraries": {"series": series, "account": account, "sites": SITES}}
    return {"runs": list(extra_runs) + [
        {"when": ["--version"], "steps": [{"print": VERSIONS[series] + "\n"}]},
        {"when": ["--get-sharepoint-drive-id="], "steps": [query]},
        {"when": ["--get-O365-drive-id="], "steps": [query]},
        {"when": ["--monitor"], "steps": SYNCED},
    ], "default": {"steps": [{"exit": 0}]}}


def install_standin(test):
    """The program runs its one-off commands (the version, the libraries'
    query) with the installed client only: in the sandbox's mount namespace
    the stand-in takes /usr/bin/onedrive's place for the test."""
    copy = os.path.join(SCRATCH, "onedrive")
    shutil.copy(STANDIN, copy)
    os.chmod(copy, 0o755)
    subprocess.run(["mount", "--bind", copy, "/usr/bin/onedrive"], check=True)
    test.addCleanup(subprocess.run, ["umount", "/usr/bin/onedrive"], check=True)


def named(node, role, name):
    """A widget by its label, with or without its mnemonic's underscore."""
    return next((n for n in ui._walk(node) if n.getRoleName() == role and n.name.replace("_", "") == name), None)


def press_named(dialog, role, name):
    node = wait_until(lambda: named(dialog, role, name), TIMEOUT, message=f"{role} {name!r}")
    ui.press(node)


def showing_entry(dialog, name=None):
    return next(n for n in ui._walk(dialog)
                if n.getRoleName() == "text" and ui._showing(n) and (name is None or n.name == name))


def type_into(dialog, text, name=None):
    showing_entry(dialog, name).queryEditableText().setTextContents(text)


def wait_for_step(question):
    return ui.wait_for_window(lambda role, name, labels: question in labels, TIMEOUT, repr(question))


WAITING = "Looking for the site\u2019s libraries\u2026"


def refusal_after(dialog, before):
    """The labels that appeared since `before` (the query's own note aside),
    once there are any."""
    return wait_until(lambda: [t for t in ui.texts(dialog) if t not in before and t != WAITING], TIMEOUT,
                      message="the refusal")


def library_buttons(dialog):
    return [n.name for n in ui._walk(dialog) if n.getRoleName() == "radio button" and ui._showing(n)]


def answer_site(dialog, site):
    before = set(ui.texts(dialog))
    type_into(dialog, site, "SharePoint site")
    press_named(dialog, "push button", "Continue")
    return before


def library_queries(run):
    return [s for s in run.client_starts() if any(a.startswith("--get-") for a in s["args"])]


def picture(dialog, name):
    """The window as it is on screen, cropped to it (save_screenshot keeps it
    where NIMBREL_SCREENSHOTS points)."""
    import pyatspi
    # What the accessibility tree already tells is drawn on the next frames;
    # the picture is only looked at, nothing is judged by it.
    time.sleep(0.5)
    box = dialog.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return save_screenshot(name, "%dx%d+%d+%d" % (box.width, box.height, max(0, box.x), max(0, box.y)))
