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
  {"catalogues": true}                    where a C module bound Nimbrel's translations
  {"forget": [PATH...]}                   the file manager lets go of these files' infos
  {"cancel": [PATH...]}                   cancels each one's update in progress
  {"cancel_when_completed": {A: B}}       cancels B's update from within A's completion,
                                          as Nautilus may (a folder closed meanwhile)

  python3 extension_driver.py nautilus|nemo|caja EXTENSION_FILE

EXTENSION_FILE is a Python extension, or a C module (.so), which is loaded
as the file manager loads its modules: through a GTypeModule of its own,
handed to the module's initialisation, and the types it lists made."""
import ctypes
import gc
import json
import sys
import time
import types
from importlib.machinery import SourceFileLoader

import gi

MODULES = {"nautilus": ("Nautilus", "4.0"), "nemo": ("Nemo", "3.0"), "caja": ("Caja", "2.0")}
module_name, version = MODULES[sys.argv[1]]
gi.require_version(module_name, version)
from gi.repository import Gio, GLib, GObject  # noqa: E402

file_manager = getattr(__import__("gi.repository", fromlist=[module_name]), module_name)


class TypeModule(GObject.TypeModule):
    def do_load(self):
        return True

    def do_unload(self):
        pass


def c_pointer(instance):
    get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
    get_pointer.restype, get_pointer.argtypes = ctypes.c_void_p, [ctypes.py_object, ctypes.c_char_p]
    return get_pointer(instance.__gpointer__, None)


def load_module(path):
    library = ctypes.CDLL(path)
    type_module = TypeModule()
    library.nautilus_module_initialize(ctypes.c_void_p(c_pointer(type_module)))
    listed, count = ctypes.POINTER(ctypes.c_size_t)(), ctypes.c_int()
    library.nautilus_module_list_types(ctypes.byref(listed), ctypes.byref(count))
    assert count.value == 1, count.value
    gobject = ctypes.CDLL("libgobject-2.0.so.0")
    gobject.g_type_name.restype, gobject.g_type_name.argtypes = ctypes.c_char_p, [ctypes.c_size_t]
    made = GObject.new(GObject.type_from_name(gobject.g_type_name(listed[0]).decode()))
    # The module's types live as long as the module is in use.
    made.type_module = type_module
    return made


def load_python(path):
    # Loaded from its file as the file manager loads it: not from the search path.
    loader = SourceFileLoader("nimbrel_extension", path)
    extension_module = types.ModuleType(loader.name)
    extension_module.__file__ = loader.path
    loader.exec_module(extension_module)
    return extension_module.NimbrelExtension()


IN_C = sys.argv[2].endswith(".so")
extension = load_module(sys.argv[2]) if IN_C else load_python(sys.argv[2])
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
        """Asks the extension, as the file manager does when it lists the
        file or the extension invalidated it; an update counts once the
        extension completed it (at once, or later through the closure)."""
        self.emblems = []
        if IN_C:
            result, self.handle = extension.update_file_info(self, self.completed)
        else:
            result = extension.update_file_info(self)
        if result != file_manager.OperationResult.IN_PROGRESS:
            self.completed(extension, None, result)
        return False

    def completed(self, _provider, _handle, result):
        assert result == file_manager.OperationResult.COMPLETE, result
        self.updates += 1
        if self.path in cancel_when_completed:
            extension.cancel_update(infos[cancel_when_completed.pop(self.path)].handle)


class GFileInfo(GObject.Object, file_manager.FileInfo):
    """The same, as the GObject a C module takes."""

    def __init__(self, path):
        super().__init__()
        self.path = path
        self.emblems = []
        self.updates = 0

    def do_get_location(self):
        return Gio.File.new_for_path(self.path)

    def do_add_emblem(self, name):
        self.emblems.append(name)

    def do_invalidate_extension_info(self):
        GLib.idle_add(self.update)

    update = FileInfo.update
    completed = FileInfo.completed


infos = {}
cancel_when_completed = {}


def info(path):
    if path not in infos:
        infos[path] = GFileInfo(path) if IN_C else FileInfo(path)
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
    if "forget" in command:
        for path in command["forget"]:
            del infos[path]
        gc.collect()
        return True
    if "cancel" in command:
        for path in command["cancel"]:
            extension.cancel_update(info(path).handle)
        return True
    if "cancel_when_completed" in command:
        cancel_when_completed.update(command["cancel_when_completed"])
        return True
    if "catalogues" in command:
        libc = ctypes.CDLL(None)
        libc.bindtextdomain.restype, libc.bindtextdomain.argtypes = ctypes.c_char_p, [ctypes.c_char_p, ctypes.c_char_p]
        return libc.bindtextdomain(b"nimbrel", None).decode()
    raise ValueError(command)


for line in sys.stdin:
    command = json.loads(line)
    # "at_once": before the main loop has run any further, as a file
    # manager lists a folder as it starts.
    if not command.pop("at_once", False):
        settle(0.05)
    print(json.dumps(answer(command)), flush=True)
