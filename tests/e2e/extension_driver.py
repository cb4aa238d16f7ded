"""Loads one of Nimbrel's file-manager extensions under its file manager's
own Python bindings and plays the file manager's part: it hands the
extension file infos (stand-ins of the file manager's objects), asks again
for those the extension invalidates, as the file manager does, and builds
the context menu. Driven by one JSON command a line on standard input, each
answered by one JSON line on standard output:

  {"show": [PATH...]}                     the file manager lists these
  ..., "at_once": true                    (any command) without a turn of the main loop first
  {"emblems": [PATH...], "settle": S}     the emblems of each after S s
  {"drawn": [PATH...]}                    the emblems and draws of each, now
  {"menu": [PATH...]}                     [[label, sensitive]...]
  {"activate": [PATH...], "label": L}     activates the entry labelled L

  python3 extension_driver.py nautilus|nemo|caja EXTENSION_FILE"""
import json
import sys
import time
import types
from importlib.machinery import SourceFileLoader

import gi

MODULES = {"nautilus": ("Nautilus", "4.0"), "nemo": ("Nemo", "3.0"), "caja": ("Caja", "2.0")}
module_name, version = MODULES[sys.argv[1]]
gi.require_version(module_name, version)
from gi.repository import Gio, GLib  # noqa: E402

# Loaded from its file as the file manager loads it: not from the search path.
loader = SourceFileLoader("nimbrel_extension", sys.argv[2])
extension_module = types.ModuleType(loader.name)
extension_module.__file__ = loader.path
loader.exec_module(extension_module)
file_manager = getattr(__import__("gi.repository", fromlist=[module_name]), module_name)
extension = extension_module.NimbrelExtension()
assert isinstance(extension, file_manager.InfoProvider) and isinstance(extension, file_manager.MenuProvider)


class FileInfo:
    """The part of the file manager's file info the extension uses."""

    def __init__(self, path):
        self.path = path
        self.emblems = []
        self.updates = 0

    def get_location(self):
        return Gio.File.new_for_path(self.path)

    def add_emblem(self, name):
        self.emblems.append(name)

    def invalidate_extension_info(self):
        # The file manager forgets what the extensions added and asks again.
        GLib.idle_add(self.update)

    def update(self):
        self.emblems = []
        self.updates += 1
        result = extension.update_file_info(self)
        assert result == file_manager.OperationResult.COMPLETE, result
        return False


infos = {}


def info(path):
    if path not in infos:
        infos[path] = FileInfo(path)
    return infos[path]


def menu_items(paths):
    # Nautilus 4 passes the files alone; Nemo and Caja the window first.
    files = [info(path) for path in paths]
    return extension.get_file_items(files) if module_name == "Nautilus" else extension.get_file_items(None, files)


def settle(seconds):
    deadline = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while time.monotonic() < deadline:
        context.iteration(False)
        time.sleep(0.005)


def answer(command):
    if "show" in command:
        for path in command["show"]:
            info(path).update()
        return True
    if "emblems" in command:
        settle(command.get("settle", 0.3))
        return {path: info(path).emblems for path in command["emblems"]}
    if "drawn" in command:
        # As drawn so far, without letting any answer in.
        return {path: [info(path).emblems, info(path).updates] for path in command["drawn"]}
    if "menu" in command:
        return [[item.props.label, item.props.sensitive] for item in menu_items(command["menu"])]
    if "activate" in command:
        for item in menu_items(command["activate"]):
            if item.props.label == command["label"]:
                item.activate()
                settle(0.3)
                return True
        return False
    raise ValueError(command)


for line in sys.stdin:
    command = json.loads(line)
    # "at_once": before the main loop has run any further, as a file
    # manager lists a folder as it starts.
    if not command.pop("at_once", False):
        settle(0.05)
    print(json.dumps(answer(command)), flush=True)
