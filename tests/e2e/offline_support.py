"""What the offline tests share: the real clients' offline wording (both
series, as seen here with the real 2.4.23 and 2.5.4 in a network namespace
with only loopback), stand-in scenarios that fail with it until the test
"connects" the network, and the switch for the sandbox's network."""
import os
import subprocess

from harness import SOURCE_DIR

NETWORK_SWITCH = os.path.join(SOURCE_DIR, "tests", "support", "network-switch")
# Created in the run's HOME when the test brings the network up: the stand-in
# fails with the network phrases until it exists.
ONLINE_MARK = "~/network-is-up"

CANNOT_CONNECT = "Cannot connect to Microsoft OneDrive Service - Network Connection Issue"
API_ERROR = "ERROR: Microsoft OneDrive API returned an error with the following message:"
RESOLVE = "  Error Message:    Couldn't resolve host name on handle 56509C869A60"

# 2.4.23: a sign-in or one-off run exits 1 (errors on standard error).
OFFLINE_24_EXIT = [
    {"print": CANNOT_CONNECT + "\n"},
    {"stderr": API_ERROR + "\n" + RESOLVE + "\n"},
    {"stderr": "Unable to reach Microsoft OneDrive API service, unable to initialize application\n"},
    {"exit": 1},
]
# 2.4.23 --monitor started offline keeps running and tries again itself.
OFFLINE_24_MONITOR_RETRY = "Unable to reach Microsoft OneDrive API service at this point in time, re-trying network tests"
OFFLINE_24_MONITOR_BLOCK = [{"print": CANNOT_CONNECT + "\n"}, {"stderr": API_ERROR + "\n" + RESOLVE + "\n"}]

# 2.5.4 --monitor started offline: keeps running, this block again and again.
OFFLINE_25_MONITOR_BLOCK = [{"lines": [
    "Attempting to contact Microsoft OneDrive Login Service",
    CANNOT_CONNECT + ": Couldn't resolve host name on handle 5617122483D0",
    API_ERROR,
    "  Error Message:    Couldn't resolve host name on handle 5617122483D0",
]}]
OFFLINE_25_MONITOR_RETRY = ("Unable to reach the Microsoft OneDrive API service at this point in time, re-trying "
                            "network tests based on applicable intervals")
# 2.5.x losing the network during a monitor run: keeps running.
INTERRUPTED_25 = [{"lines": [
    "Internet connectivity to Microsoft OneDrive service has been interrupted .. re-trying in the background",
    "Retrying the respective Microsoft Graph API call for Internal Thread ID: 1 (Timestamp: 1718000000) ...",
]}]
# 2.5.4 one-off runs offline: exit 1 within a second.
OFFLINE_25_EXIT = OFFLINE_25_MONITOR_BLOCK + [
    {"print": "\nERROR: Unable to reach Microsoft OneDrive API service, unable to initialise application\n"},
    {"exit": 1},
]

ONLINE_MONITOR = [
    {"lines": ["OneDrive synchronisation interval (seconds): 300",
               "Initialising filesystem inotify monitoring ...",
               "Starting a sync with Microsoft OneDrive",
               "Sync with Microsoft OneDrive is complete"]},
    {"wait": True},
]


def fails_offline_until_online(offline_steps, online_steps=ONLINE_MONITOR, when=("--monitor",)):
    """A scenario whose runs with `when` play `offline_steps` until the
    network is up (ONLINE_MARK exists), then `online_steps`."""
    return {"runs": [
        {"when": list(when), "unless_exists": ONLINE_MARK, "steps": offline_steps},
        {"when": list(when), "steps": online_steps},
    ]}


def keeps_retrying_until_online(block, first=(), every=2, online_steps=ONLINE_MONITOR, when=("--monitor",)):
    """A client that keeps running offline (the 2.5 series, and 2.4's monitor):
    `first` once, then `block` every `every` s until the network is up, then
    it goes on online."""
    steps = list(first) + [{"until_exists": ONLINE_MARK, "steps": block, "every": every}] + list(online_steps)
    return {"runs": [{"when": list(when), "steps": steps}]}


def switch_network(how):
    subprocess.run([NETWORK_SWITCH, how], check=True)


def network_up(run):
    """Brings the namespace's network up (GLib's monitor sees a default route)
    and lets the run's stand-in client reach "the service"."""
    switch_network("up")
    run.write_file(ONLINE_MARK[2:], "")


def monitor_says_available():
    """GLib's own answer, asked from a fresh process (its monitor reads the
    routes when it is made)."""
    out = subprocess.run(["/usr/bin/python3", "-c",
                          "from gi.repository import Gio; print(Gio.NetworkMonitor.get_default()"
                          ".get_network_available())"], capture_output=True, text=True, check=True)
    return out.stdout.strip() == "True"


def client_25():
    """The real 2.5 client unpacked by scripts/fetch-client-2.5, or None."""
    path = os.environ.get("NIMBREL_CLIENT_25") or os.path.join(
        os.environ.get("NIMBREL_BUILD_DIR", os.path.join(SOURCE_DIR, "build", "asan")),
        "clients", "2.5", "root", "usr", "bin", "onedrive")
    return path if os.access(path, os.X_OK) else None
