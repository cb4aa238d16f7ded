"""The Debian package, built from the test build tree with CPack and unpacked
into a scratch root: what it asks of the system, what it installs, and that
the program it installs runs."""
import gzip
import json
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

from harness import SCRATCH, NimbrelRun, OutputStream, SandboxTestCase, wait_until
import signin_support
from nautilus_support import system_extension_dir
from test_data_files import (BUILD_DIR, APPSTREAM_OVERRIDES, desktop_entry_argv, desktop_entry_value,
                             project_version, translated_languages, validate_desktop_entry,
                             validate_metainfo)

ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)
HICOLOR = "usr/share/icons/hicolor"


def png_size(path):
    with open(path, "rb") as f:
        header = f.read(24)
    if header[:8] != b"\x89PNG\r\n\x1a\n" or header[12:16] != b"IHDR":
        raise AssertionError(f"{path} is not a PNG")
    return struct.unpack(">II", header[16:24])


def control_field(control, name):
    match = re.search(rf"^{name}: (.*)$", control, re.MULTILINE)
    return match.group(1) if match else ""


def package_names(relation_field):
    """Package names of a Depends-style field, alternatives included."""
    names = set()
    for clause in relation_field.split(","):
        for alternative in clause.split("|"):
            words = alternative.split()
            if words:
                names.add(words[0].split(":")[0])
    return names


def needed_libraries(program):
    return re.findall(r"^\s+NEEDED\s+(\S+)$", subprocess.run(["objdump", "-p", program], check=True,
                      capture_output=True, text=True, timeout=60).stdout, re.MULTILINE)


class DebianPackageTest(SandboxTestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="package-", dir=SCRATCH)
        # The package goes to a directory of the test's own: CPack stages
        # the install there too, and the build tree stays as it was.
        proc = subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"),
                               "-B", cls.scratch], capture_output=True, text=True, timeout=600)
        if proc.returncode != 0:
            raise AssertionError("cpack failed:\n" + proc.stdout + proc.stderr)
        debs = [name for name in os.listdir(cls.scratch) if name.endswith(".deb")]
        if len(debs) != 1:
            raise AssertionError(f"expected one .deb, got {debs}")
        cls.deb = os.path.join(cls.scratch, debs[0])
        cls.root = os.path.join(cls.scratch, "unpacked root")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True, timeout=120)
        cls.control = subprocess.run(["dpkg-deb", "-f", cls.deb], check=True, capture_output=True,
                                     text=True, timeout=60).stdout
        cls.program = os.path.join(cls.root, "usr", "bin", "nimbrel")
        cls.sign_in_program = os.path.join(cls.root, "usr", "libexec", "nimbrel", "nimbrel-signin")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def installed(self, relative):
        return os.path.join(self.root, relative)

    def test_control_names_package_version_and_architecture(self):
        self.assertEqual(control_field(self.control, "Package"), "nimbrel")
        self.assertEqual(control_field(self.control, "Version"), project_version())
        arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True).stdout.strip()
        self.assertEqual(control_field(self.control, "Architecture"), arch)
        self.assertEqual(os.path.basename(self.deb), f"nimbrel_{project_version()}_{arch}.deb")

    def test_depends_on_the_toolkit_libraries_and_recommends_the_client(self):
        depends = package_names(control_field(self.control, "Depends"))
        for needed in ("libgtkmm-3.0-1v5", "libwebkit2gtk-4.1-0", "libsoup-3.0-0", "procps"):
            with self.subTest(package=needed):
                self.assertIn(needed, depends)
        recommends = package_names(control_field(self.control, "Recommends"))
        self.assertIn("onedrive", recommends)
        # The client is a separate program the user may install otherwise
        # (a newer build under /usr/local): never a hard dependency.
        self.assertNotIn("onedrive", depends)

    def test_every_library_the_programs_load_comes_from_a_dependency(self):
        for program in (self.program, self.sign_in_program, self.nautilus_module()):
            with self.subTest(program=os.path.basename(program)):
                self.assert_libraries_come_from_dependencies(program)

    def test_only_the_sign_in_program_links_webkit_and_the_http_library(self):
        # The program that stays in the tray all day maps neither the web view
        # nor libsoup (and GnuTLS with it): the sign-in program exchanges the code.
        web = re.compile(r"webkit|javascriptcore|icu|soup", re.IGNORECASE)
        self.assertEqual([name for name in needed_libraries(self.program) if web.search(name)], [])
        self.assertTrue([name for name in needed_libraries(self.sign_in_program) if web.search(name)])

    def assert_libraries_come_from_dependencies(self, program):
        needed = needed_libraries(program)
        self.assertTrue(needed)
        depends = package_names(control_field(self.control, "Depends"))
        resolved = subprocess.run(["ldd", program], capture_output=True, text=True, timeout=60).stdout
        for soname in needed:
            with self.subTest(library=soname):
                match = re.search(rf"^\s*{re.escape(soname)} => (\S+)", resolved, re.MULTILINE)
                self.assertIsNotNone(match, f"{soname} does not resolve")
                owner = subprocess.run(["dpkg", "-S", os.path.realpath(match.group(1))], capture_output=True,
                                       text=True, timeout=60)
                if owner.returncode != 0:  # merged /usr: dpkg knows the /lib name
                    owner = subprocess.run(["dpkg", "-S", "/lib/" + os.path.relpath(
                        os.path.realpath(match.group(1)), "/usr/lib")], capture_output=True, text=True,
                        timeout=60)
                self.assertEqual(owner.returncode, 0, owner.stderr)
                packages = {entry.split(":")[0] for entry in owner.stdout.split(": ", 1)[0].split(", ")}
                self.assertTrue(packages & depends, f"{soname} is in {packages}, none of them in Depends")

    def test_installs_programs_menu_entry_metainfo_and_manual_under_usr(self):
        for relative, mode in (("usr/bin/nimbrel", 0o755),
                               ("usr/libexec/nimbrel/nimbrel-signin", 0o755),
                               ("usr/share/applications/org.nimbrel.desktop", 0o644),
                               ("usr/share/metainfo/org.nimbrel.metainfo.xml", 0o644),
                               ("usr/share/man/man1/nimbrel.1.gz", 0o644),
                               (f"{HICOLOR}/scalable/apps/org.nimbrel.svg", 0o644),
                               *((f"usr/share/locale/{lang}/LC_MESSAGES/nimbrel.mo", 0o644)
                                 for lang in translated_languages())):
            with self.subTest(file=relative):
                path = self.installed(relative)
                self.assertTrue(os.path.isfile(path))
                self.assertEqual(os.stat(path).st_mode & 0o777, mode)

    def test_installs_the_file_managers_extensions_emblems_and_sidebar_provider(self):
        share = self.installed("usr/share")
        for folder in ("nemo-python", "caja-python"):
            name = folder.split("-")[0]
            with self.subTest(file_manager=name):
                self.assertTrue(os.path.isfile(os.path.join(share, folder, "extensions", f"nimbrel-{name}.py")))
        self.assertTrue(os.path.isfile(os.path.join(share, "nimbrel/file-manager/nimbrel_states.py")))
        # Nautilus's own module, where Debian's Nautilus loads modules, and no
        # Python extension beside it to draw every emblem twice.
        self.assertTrue(os.path.isfile(self.nautilus_module()))
        self.assertFalse(os.path.exists(os.path.join(share, "nautilus-python")))
        for emblem in ("synced", "syncing", "pending", "skipped", "error"):
            with self.subTest(emblem=emblem):
                self.assertTrue(os.path.isfile(self.installed(f"{HICOLOR}/scalable/emblems/emblem-nimbrel-{emblem}.svg")))
                self.assertEqual(png_size(self.installed(f"{HICOLOR}/16x16/emblems/emblem-nimbrel-{emblem}.png")),
                                 (16, 16))
        with open(os.path.join(share, "cloud-providers/org.nimbrel.ini"), encoding="utf-8") as f:
            ini = f.read()
        self.assertIn("BusName=org.nimbrel.CloudProviders", ini)
        self.assertIn("ObjectPath=/org/nimbrel/CloudProviders", ini)

    def test_the_installed_extensions_load_their_shared_module_under_their_bindings(self):
        """Each extension, where its file manager loads it, finds the shared
        module the package installs (not the build tree's)."""
        for folder, module, version in (("nemo-python", "Nemo", "3.0"), ("caja-python", "Caja", "2.0")):
            name = folder.split("-")[0]
            extension = self.installed(f"usr/share/{folder}/extensions/nimbrel-{name}.py")
            probe = ("import types\nfrom importlib.machinery import SourceFileLoader\n"
                     f"loader = SourceFileLoader('probe', {extension!r})\n"
                     "module = types.ModuleType(loader.name); module.__file__ = loader.path\n"
                     "loader.exec_module(module)\n"
                     "print(module.nimbrel_states.__file__)\n")
            with self.subTest(file_manager=name):
                proc = subprocess.run(["/usr/bin/python3", "-c", probe], capture_output=True, text=True, timeout=60,
                                      env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent"))
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(proc.stdout.strip(), self.installed("usr/share/nimbrel/file-manager/nimbrel_states.py"))

    def test_the_installed_nautilus_module_loads_and_says_nothing_without_nimbrel(self):
        """Loaded as Nautilus loads a module (the extension tests' driver),
        with no Nimbrel on the bus: no menu, nothing on standard error, and
        the package's own translations."""
        driver = os.path.join(os.path.dirname(os.path.abspath(__file__)), "extension_driver.py")
        commands = [{"show": ["/nowhere/file.txt"]}, {"menu": ["/nowhere/file.txt"]}, {"catalogues": True}]
        proc = subprocess.run(["/usr/bin/python3", driver, "nautilus", self.nautilus_module()],
                              input="".join(json.dumps(command) + "\n" for command in commands),
                              capture_output=True, text=True, timeout=60)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))
        # Its catalogues found from where it is: the package installs under
        # /usr, the build was configured for another prefix.
        self.assertEqual([json.loads(line) for line in proc.stdout.splitlines()],
                         [True, [], os.path.normpath(self.installed("usr/share/locale"))])

    def nautilus_module(self):
        return self.installed(system_extension_dir().lstrip("/") + "/libnimbrel-nautilus.so")

    def test_icon_is_installed_in_every_size_it_claims(self):
        for size in ICON_SIZES:
            with self.subTest(size=size):
                self.assertEqual(png_size(self.installed(f"{HICOLOR}/{size}x{size}/apps/org.nimbrel.png")),
                                 (size, size))
        # The tray's own picture, read from one fixed path.
        png_size(self.installed(f"{HICOLOR}/scalable/apps/onedrive.png"))

    def test_installed_menu_entry_validates_and_points_at_installed_files(self):
        entry = self.installed("usr/share/applications/org.nimbrel.desktop")
        validate_desktop_entry(self, entry)
        program = desktop_entry_argv(entry)[0]
        self.assertTrue(os.access(self.installed("usr/bin/" + program), os.X_OK),
                        f"Exec names {program}, which the package does not install in /usr/bin")
        icon = desktop_entry_value(entry, "Icon")
        self.assertTrue(os.path.isfile(self.installed(f"{HICOLOR}/scalable/apps/{icon}.svg")),
                        f"Icon names {icon}, which the package does not install")

    def test_desktop_lists_the_installed_entry_in_its_menu(self):
        # What a desktop's menu does: GIO's lookup over the data directories,
        # here only the unpacked package's. GIO also hides an entry whose
        # program is not on the search path, so /usr/bin is the package's too.
        probe = (
            "import json, gi\n"
            "gi.require_version('Gio', '2.0')\n"
            "from gi.repository import Gio\n"
            "info = Gio.DesktopAppInfo.new('org.nimbrel.desktop')\n"
            "listed = [a.get_id() for a in Gio.AppInfo.get_all() if a.should_show()]\n"
            "print(json.dumps(None if info is None else {'name': info.get_name(),\n"
            "    'icon': info.get_icon().to_string(), 'executable': info.get_executable(),\n"
            "    'listed': listed}))\n")
        empty = tempfile.mkdtemp(dir=self.scratch)
        env = dict(os.environ, XDG_DATA_DIRS=self.installed("usr/share"), XDG_DATA_HOME=empty,
                   PATH=self.installed("usr/bin") + ":/bin")
        proc = subprocess.run(["/usr/bin/python3", "-c", probe], capture_output=True, text=True, timeout=60, env=env)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        found = json.loads(proc.stdout)
        self.assertIsNotNone(found, "no org.nimbrel.desktop in the package's data directory")
        self.assertEqual((found["name"], found["icon"], found["executable"]), ("Nimbrel", "org.nimbrel", "nimbrel"))
        self.assertEqual(found["listed"], ["org.nimbrel.desktop"])

    def test_installed_metainfo_validates_with_its_tree(self):
        validate_metainfo(self, self.installed("usr/share/metainfo/org.nimbrel.metainfo.xml"))
        # The tree check also matches the metainfo with its menu entry.
        proc = subprocess.run(["appstreamcli", "validate-tree", "--no-net", *APPSTREAM_OVERRIDES, self.root],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)

    def test_installed_manual_page_is_gzip_and_renders(self):
        with gzip.open(self.installed("usr/share/man/man1/nimbrel.1.gz"), "rt", encoding="utf-8") as f:
            self.assertTrue(f.readline().startswith(".TH NIMBREL 1 "))
        proc = subprocess.run(["man", "-l", self.installed("usr/share/man/man1/nimbrel.1.gz")],
                              capture_output=True, text=True, timeout=60, env=dict(os.environ, MANWIDTH="80"))
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))
        text = re.sub(".\x08", "", proc.stdout)  # the overstrike of bold and underline
        self.assertIn("-d, --daemon", text)

    def test_manual_page_documents_every_option_of_the_program(self):
        help_text = subprocess.run([self.program, "--help"], capture_output=True, text=True, timeout=60,
                                   stdin=subprocess.DEVNULL, cwd=self.scratch).stdout
        own = help_text.partition("Application Options:")[2]
        options = re.findall(r"^\s+(?:-\w, )?(--[\w-]+)", own, re.MULTILINE)
        self.assertIn("--daemon", options)
        manual = subprocess.run(["man", "-l", self.installed("usr/share/man/man1/nimbrel.1.gz")],
                                capture_output=True, text=True, timeout=60, env=dict(os.environ, MANWIDTH="200"))
        text = re.sub(".\x08", "", manual.stdout)
        for option in options:
            with self.subTest(option=option):
                self.assertIn(option, text)

    def test_installed_program_shows_the_sign_in_page_from_the_installed_sign_in_program(self):
        run = NimbrelRun(scenario={"runs": [{"when": ["--display-quota"], "steps": [
            {"on_sigterm": {"exit": 0}},
            {"print": signin_support.sign_in_prompt(signin_support.CLIENT_AUTHORIZE_URL)},
            {"read_line": True}]}]})
        self.addCleanup(run.stop)
        run.process = subprocess.Popen([self.program], cwd=run.cwd, env=run.env, stdin=subprocess.DEVNULL,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        run.stdout = OutputStream(run.process.stdout, "stdout")
        run.stderr = OutputStream(run.process.stderr, "stderr")
        run.stdout.wait_for(f"Sign-in window started ({self.sign_in_program}, ", timeout=60)
        wait_until(lambda: signin_support.visible_named("OneDrive Login"), timeout=60, message="the sign-in window")

    def test_installed_programs_find_their_catalogues(self):
        # Found from where the programs run: the package installs under
        # /usr, the build was configured for another prefix.
        proc = subprocess.run([self.program, "--help"], capture_output=True, text=True, timeout=60,
                              stdin=subprocess.DEVNULL, cwd=self.scratch, env=dict(os.environ, LANGUAGE="de"))
        self.assertIn("Starten, ohne ein Fenster anzuzeigen", proc.stdout)
        helper = subprocess.Popen([self.sign_in_program, "about:blank"], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  env=dict(os.environ, LANGUAGE="de", NO_AT_BRIDGE="1"))
        try:
            wait_until(lambda: signin_support.visible_named("OneDrive-Anmeldung"), timeout=60,
                       message="the German sign-in window")
        finally:
            helper.stdin.close()  # the owner is gone: the window ends
            helper.wait(timeout=60)

    def test_installed_program_reports_its_version(self):
        proc = subprocess.run([self.program, "--version"], capture_output=True, text=True, timeout=60,
                              stdin=subprocess.DEVNULL, cwd=self.scratch)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertRegex(proc.stdout, rf"(?i)\bnimbrel\b.*\b{re.escape(project_version())}\b")


if __name__ == "__main__":
    unittest.main()
