"""A stand-in for the Microsoft Graph service at its real address, beside
the identity platform's token endpoint, so that the real OneDrive client
(2.5.4, unpacked by scripts/fetch-client-2.5) runs a whole sync against it in
the sandbox's private network and mount namespace.

It serves one personal or business drive whose root holds, when asked, the
folder Projects with three empty files (note0.txt … note2.txt). The drive's
quota and the rest are read from DIR/state.json at every request, so a test
changes them between two runs of the client:

  {"quota": {"total": N, "used": N, "remaining": N, "deleted": N, "state": "normal"},
   "drive_type": "personal", "tree": true, "file_size": 0}

A "file_size" other than 0 makes every download come short of it.
A business drive's SharePoint sites answer the search of sites
(`/v1.0/sites?search=`) and each site's list of drives
(`/v1.0/sites/ID/drives`), from the state's keys:

  "sites": [{"displayName": ..., "id": ..., "webUrl": ...}, ...],
  "site_drives": {SITE_ID: [{"name": ..., "id": ..., "webUrl": ...}, ...]},
  "sites_status": N   (an error status for the search, e.g. 403)

Every request is appended to DIR/requests as "METHOD PATH". Run as a program,
`graph_service.py DIR` serves until SIGTERM and writes DIR/ready once it
listens.
"""
import json
import os
import signal
import sys
import threading
import urllib.parse

from identity_platform import HOST, IdentityPlatform, _Handler

GRAPH_HOST = "graph.microsoft.com"
DRIVE_ID = "a1b2c3d4e5f60718"
ROOT_ID = "A1B2C3D4E5F60718!101"
FOLDER_ID = "F1"
STAMP = "2027-01-02T14:05:00Z"
DEFAULT_STATE = {
    "quota": {"deleted": 1024, "remaining": 987654321000, "state": "normal", "total": 1000000000000,
              "used": 12345679000},
    "drive_type": "personal",
    "tree": False,
    "file_size": 0,
    "sites": [],
    "site_drives": {},
    "sites_status": 200,
}


def _item(item_id, name, parent, folder, parent_path):
    # 2.4 places an item by its parent's path.
    item = {"id": item_id, "name": name, "eTag": "e" + item_id, "cTag": "c" + item_id,
            "parentReference": {"driveId": DRIVE_ID, "id": parent, "driveType": "personal", "path": parent_path},
            "fileSystemInfo": {"createdDateTime": STAMP, "lastModifiedDateTime": STAMP},
            "createdDateTime": STAMP, "lastModifiedDateTime": STAMP}
    if folder:
        item["folder"] = {"childCount": 3}
    else:
        # No hash: the client's download check fails unless told not to check.
        item["file"] = {"mimeType": "text/plain", "hashes": {}}
        item["size"] = 0
    return item


ROOT = {"id": ROOT_ID, "name": "root", "root": {}, "folder": {"childCount": 1},
        "parentReference": {"driveId": DRIVE_ID, "driveType": "personal"}, "eTag": "eroot", "cTag": "croot",
        "fileSystemInfo": {"createdDateTime": STAMP, "lastModifiedDateTime": STAMP},
        "createdDateTime": STAMP, "lastModifiedDateTime": STAMP}
TREE = [_item(FOLDER_ID, "Projects", ROOT_ID, True, "/drive/root:")] + [
    _item("f%d" % n, "note%d.txt" % n, FOLDER_ID, False, "/drive/root:/Projects") for n in range(3)]


class _GraphHandler(_Handler):
    def _state(self):
        try:
            with open(os.path.join(self.server.platform.state_dir, "state.json")) as f:
                return {**DEFAULT_STATE, **json.load(f)}
        except (OSError, ValueError):
            return DEFAULT_STATE

    def _log(self):
        with open(os.path.join(self.server.platform.state_dir, "requests"), "a") as f:
            f.write("%s %s\n" % (self.command, self.path))

    def _json(self, status, value):
        data = json.dumps(value).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(data)

    def do_HEAD(self):
        # The client's test of the login service before anything else.
        self._log()
        self._json(200, {})

    def do_POST(self):
        self._log()
        super().do_POST()

    def do_DELETE(self):
        self._log()
        self.send_response(204)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def _tree(self, state):
        return [dict(item, size=state["file_size"]) if "file" in item else item for item in TREE]

    def do_GET(self):
        if self.headers.get("Host", "").split(":")[0] != GRAPH_HOST:
            super().do_GET()
            return
        self._log()
        state = self._state()
        tree = self._tree(state)
        path = self.path.split("?")[0]
        if path == "/v1.0/sites" or path.startswith("/v1.0/sites/"):
            self._sites(state, path)
        elif path.endswith("/delta"):
            self._json(200, {"value": [ROOT] + (tree if state["tree"] else []),
                             "@odata.deltaLink": "https://%s/v1.0/drives/%s/root/delta?token=1" % (GRAPH_HOST, DRIVE_ID)})
        elif "/root:/" in path:
            # An item asked by its path: the tree is reached by ids only, so
            # the client finds no such item and goes on to make it.
            self._json(404, {"error": {"code": "itemNotFound", "message": "Item does not exist"}})
        elif path.endswith("/children"):
            self._json(200, {"value": []})
        elif path.endswith("/content"):
            self.send_response(200)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path.endswith("/root") or path.endswith("/items/" + ROOT_ID):
            self._json(200, ROOT)
        elif "/items/" in path:
            item_id = path.rsplit("/items/", 1)[1].split("/")[0]
            self._json(200, next((item for item in tree if item["id"] == item_id), tree[0]))
        else:
            self._json(200, {"id": DRIVE_ID, "driveType": state["drive_type"], "quota": state["quota"],
                             "owner": {"user": {"displayName": "Ada Example", "id": DRIVE_ID}}})


    def _sites(self, state, path):
        if path == "/v1.0/sites":
            if state["sites_status"] != 200:
                self._json(state["sites_status"], {"error": {"code": "accessDenied",
                                                             "message": "Access denied"}})
            else:
                self._json(200, {"value": state["sites"]})
        elif path.endswith("/drives"):
            site_id = urllib.parse.unquote(path[len("/v1.0/sites/"):-len("/drives")])
            self._json(200, {"value": state["site_drives"].get(site_id, [])})
        else:
            self._json(404, {"error": {"code": "itemNotFound", "message": "Item not found"}})


class GraphService(IdentityPlatform):
    hosts = (HOST, GRAPH_HOST)
    handler = _GraphHandler

    def __init__(self, state_dir):
        self.state_dir = state_dir
        super().__init__()


def main():
    state_dir = sys.argv[1]
    service = GraphService(state_dir).start()
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    with open(os.path.join(state_dir, "ready"), "w") as f:
        f.write("ready\n")
    while not done.wait(0.2):
        pass
    service.stop()


if __name__ == "__main__":
    main()
