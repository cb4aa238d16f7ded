"""The files that make Nimbrel a desktop application, checked the way a
desktop and a software centre read them: the menu entry, the autostart entry
the program writes, the AppStream metadata, the manual page, and the
screenshots the metadata and the README point at."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ET

import gi
gi.require_version("GLib", "2.0")
from gi.repository import GLib  # noqa: E402

from harness import (SOURCE_DIR, BINARY, SCRATCH, NimbrelRun, OutputStream,  # noqa: E402
                     SandboxTestCase, wait_until)

BUILD_DIR = os.environ.get("NIMBREL_BUILD_DIR", os.path.join(SOURCE_DIR, "build", "asan"))
DATA_DIR = os.path.join(SOURCE_DIR, "data")
DOCS_DIR = os.path.join(SOURCE_DIR, "docs")
# Both are made from their templates in data/, with the translations of po/.
DESKTOP_ENTRY = os.path.join(BUILD_DIR, "data", "org.nimbrel.desktop")
METAINFO = os.path.join(BUILD_DIR, "data", "org.nimbrel.metainfo.xml")
MAN_PAGE = os.path.join(BUILD_DIR, "data", "nimbrel.1")

# The application id the program registers has two parts; AppStream would
# like three. The id stays what the program and its desktop entry use, and
# only this one remark is lowered from a warning; every other one still fails.
APPSTREAM_OVERRIDES = ["--override=cid-desktopapp-is-not-rdns=info"]


def project_version():
    with open(os.path.join(BUILD_DIR, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith("CMAKE_PROJECT_VERSION:"):
                return line.split("=", 1)[1].strip()
    raise AssertionError("no CMAKE_PROJECT_VERSION in the build tree's cache")


def validate_desktop_entry(test, path):
    """desktop-file-validate's errors and warnings; its hints are advice."""
    proc = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True, timeout=60)
    complaints = [line for line in (proc.stdout + proc.stderr).splitlines() if ": hint: " not in line]
    test.assertEqual((proc.returncode, complaints), (0, []), f"{path} is not a valid desktop entry")


def validate_metainfo(test, path):
    proc = subprocess.run(["appstreamcli", "validate", "--no-net", *APPSTREAM_OVERRIDES, path],
                          capture_output=True, text=True, timeout=60)
    test.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)


def desktop_entry_argv(path):
    """The command a desktop runs for an entry: the Exec value after the key
    file's own unescaping, split by the shell-like rules desktops use, with
    "%%" standing for a percent sign (the entries here take no files or
    URLs, so no other field code may appear)."""
    keyfile = GLib.KeyFile()
    keyfile.load_from_file(path, GLib.KeyFileFlags.NONE)
    exec_line = keyfile.get_string("Desktop Entry", "Exec")
    ok, argv = GLib.shell_parse_argv(exec_line)
    for argument in argv:
        if re.search(r"%[^%]", argument.replace("%%", "")):
            raise AssertionError(f"field code in Exec argument {argument!r}")
    return [argument.replace("%%", "%") for argument in argv]


def desktop_entry_value(path, key):
    keyfile = GLib.KeyFile()
    keyfile.load_from_file(path, GLib.KeyFileFlags.NONE)
    return keyfile.get_string("Desktop Entry", key)


class MenuEntryTest(unittest.TestCase):
    def test_desktop_entry_validates(self):
        validate_desktop_entry(self, DESKTOP_ENTRY)

    def test_desktop_entry_is_named_for_the_application_id_and_runs_nimbrel(self):
        # Desktops match running windows to their menu entry by application
        # id, so the file name must be the id the program registers.
        self.assertEqual(os.path.basename(DESKTOP_ENTRY), "org.nimbrel.desktop")
        self.assertEqual(desktop_entry_argv(DESKTOP_ENTRY), ["nimbrel"])
        self.assertEqual(desktop_entry_value(DESKTOP_ENTRY, "Icon"), "org.nimbrel")


def translated_languages():
    with open(os.path.join(SOURCE_DIR, "po", "LINGUAS"), encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"


class TranslatedDataTest(unittest.TestCase):
    """The menu entry and the metainfo speak every language of po/LINGUAS."""

    def test_desktop_entry_has_every_language(self):
        keyfile = GLib.KeyFile()
        keyfile.load_from_file(DESKTOP_ENTRY, GLib.KeyFileFlags.KEEP_TRANSLATIONS)
        for lang in translated_languages():
            for key in ("GenericName", "Comment", "Keywords"):
                with self.subTest(lang=lang, key=key):
                    english = keyfile.get_string("Desktop Entry", key)
                    translated = keyfile.get_locale_string("Desktop Entry", key, lang)
                    self.assertNotEqual(translated, english)

    def test_metainfo_has_every_text_in_every_language(self):
        root = ET.parse(METAINFO).getroot()
        english = [e for e in root.iter() if e.tag in ("summary", "p", "li", "caption") and XML_LANG not in e.attrib]
        self.assertTrue(english)
        for lang in translated_languages():
            with self.subTest(lang=lang):
                translated = [e for e in root.iter() if e.get(XML_LANG) == lang and e.tag != "name"
                              and e.tag != "developer_name"]
                self.assertEqual(len(translated), len(english))


TRAY_STATES = ["up-to-date", "syncing", "paused", "error", "signed-out"]


class TrayIconTest(unittest.TestCase):
    """Every state's icon, full-colour and symbolic: a valid SVG that renders
    at a tray's size to a picture with something in it, and installed where
    a theme lookup by name finds it."""

    def test_every_state_icon_renders(self):
        gi.require_version("GdkPixbuf", "2.0")
        from gi.repository import GdkPixbuf  # noqa: E402
        for state in TRAY_STATES:
            for name in (f"nimbrel-{state}", f"nimbrel-{state}-symbolic"):
                with self.subTest(name=name):
                    path = os.path.join(DATA_DIR, "icons", name + ".svg")
                    self.assertEqual(ET.parse(path).getroot().tag, "{http://www.w3.org/2000/svg}svg")
                    with tempfile.TemporaryDirectory() as scratch:
                        png = os.path.join(scratch, "icon.png")
                        subprocess.run(["rsvg-convert", "--width=22", "--height=22", "--output", png, path],
                                       check=True, timeout=60)
                        pixbuf = GdkPixbuf.Pixbuf.new_from_file(png)
                    self.assertEqual((pixbuf.get_width(), pixbuf.get_height()), (22, 22))
                    alphas = pixbuf.get_pixels()[3::4]
                    self.assertGreater(sum(1 for a in alphas if a > 128), 22 * 22 // 5, "too little drawn")

    def test_install_puts_them_into_hicolor(self):
        with tempfile.TemporaryDirectory() as prefix:
            subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix, "--component", "Unspecified"],
                           check=True, capture_output=True, timeout=120)
            hicolor = os.path.join(prefix, "share", "icons", "hicolor")
            for state in TRAY_STATES:
                with self.subTest(state=state):
                    self.assertTrue(os.path.isfile(os.path.join(hicolor, "scalable", "apps", f"nimbrel-{state}.svg")))
                    self.assertTrue(os.path.isfile(
                        os.path.join(hicolor, "symbolic", "apps", f"nimbrel-{state}-symbolic.svg")))


class MetainfoTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = ET.parse(METAINFO).getroot()

    def test_metainfo_validates(self):
        validate_metainfo(self, METAINFO)

    def test_metainfo_fails_on_any_other_warning(self):
        # The override must lower exactly one remark: a metainfo with a
        # second problem (no summary) still fails.
        broken = ET.parse(METAINFO)
        component = broken.getroot()
        component.remove(component.find("summary"))
        with tempfile.TemporaryDirectory() as scratch:
            path = os.path.join(scratch, "org.nimbrel.metainfo.xml")
            broken.write(path, encoding="utf-8", xml_declaration=True)
            proc = subprocess.run(["appstreamcli", "validate", "--no-net", *APPSTREAM_OVERRIDES, path],
                                  capture_output=True, text=True, timeout=60)
        self.assertNotEqual(proc.returncode, 0, proc.stdout)

    def test_newest_release_is_the_version_being_built(self):
        releases = self.root.findall("releases/release")
        self.assertTrue(releases, "no release listed")
        self.assertEqual(releases[0].get("version"), project_version())

    def test_launchable_is_the_installed_menu_entry(self):
        self.assertEqual(self.root.findtext("launchable[@type='desktop-id']"), os.path.basename(DESKTOP_ENTRY))
        self.assertEqual(self.root.findtext("id"), "org.nimbrel")

    def test_every_screenshot_is_one_of_the_docs_pictures(self):
        images = [image.text.strip() for image in self.root.findall("screenshots/screenshot/image")]
        self.assertTrue(images, "no screenshots listed")
        for url in images:
            with self.subTest(url=url):
                self.assertTrue(url.startswith("https://"), url)
                self.assertTrue(os.path.isfile(os.path.join(DOCS_DIR, os.path.basename(url))),
                                f"{os.path.basename(url)} is not in docs/")


class ManualPageTest(unittest.TestCase):
    def test_manual_page_renders_without_warnings(self):
        proc = subprocess.run(["groff", "-man", "-ww", "-z", MAN_PAGE], capture_output=True, text=True,
                              timeout=60)
        self.assertEqual((proc.returncode, proc.stderr), (0, ""))

    def test_manual_page_names_the_version_being_built(self):
        with open(MAN_PAGE, encoding="utf-8") as f:
            title = f.readline()
        self.assertIn(f'"Nimbrel {project_version()}"', title)


def readme_pictures():
    with open(os.path.join(SOURCE_DIR, "README.md"), encoding="utf-8") as f:
        return set(re.findall(r"!\[[^\]]*\]\((docs/[^)\s]+)\)", f.read()))


class ReadmePicturesTest(unittest.TestCase):
    def test_readme_shows_every_picture_of_docs_and_only_existing_ones(self):
        shown = readme_pictures()
        present = {"docs/" + name for name in os.listdir(DOCS_DIR) if name.endswith(".png")}
        self.assertTrue(present, "docs/ holds no screenshots")
        self.assertEqual(sorted(shown - present), [], "README shows pictures that docs/ lacks")
        self.assertEqual(sorted(present - shown), [], "pictures in docs/ that the README does not show")

    def test_every_picture_can_be_taken_again(self):
        import screenshots
        retakable = {f"docs/{name}.png" for name in screenshots.SHOTS}
        self.assertEqual(sorted(readme_pictures() - retakable), [],
                         "pictures scripts/take-screenshots cannot take")


class ProgramCopyRun(NimbrelRun):
    """A run of a copy of the program kept somewhere else."""

    def __init__(self, program, **kwargs):
        super().__init__(**kwargs)
        self.program = program

    def start(self):
        self.process = subprocess.Popen([self.program] + self.args, cwd=self.cwd, env=self.env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.stdout = OutputStream(self.process.stdout, "stdout")
        self.stderr = OutputStream(self.process.stderr, "stderr")
        return self


class AutostartEntryTest(SandboxTestCase):
    """The entry the program writes for "Start on login", from a copy of the
    program in a folder whose name needs quoting, as a user's folder may."""

    def test_autostart_entry_validates_and_starts_the_program_in_daemon_mode(self):
        folder = tempfile.mkdtemp(prefix="Nimbrel's \"build\" $HOME 100% dir ", dir=SCRATCH)
        program = os.path.join(folder, "nimbrel")
        shutil.copy(BINARY, program)

        # Signed in, no sync folder yet: the first-run window comes up, and
        # with "autostart" at its default "true" it writes the entry.
        run = ProgramCopyRun(program)
        self._runs.append(run)
        run.sign_in()
        os.makedirs(run.path(".config/autostart"))
        entry = run.path(".config/autostart/nimbrel.desktop")
        run.start()
        wait_until(lambda: os.path.exists(entry) and os.path.getsize(entry) > 0, timeout=30,
                   message="the autostart entry")
        run.stop()

        validate_desktop_entry(self, entry)
        argv = desktop_entry_argv(entry)
        self.assertEqual(argv, [program, "--daemon"])

        # What the desktop does at login: run that command. Signed in
        # without a sync folder, daemon mode refuses, which shows that it
        # was the program, in daemon mode, that ran.
        login = subprocess.run(argv, cwd=run.cwd, env=run.env, stdin=subprocess.DEVNULL,
                               capture_output=True, text=True, timeout=60)
        self.assertIn("Daemon mode requires sync_dir to be configured.", login.stderr)


if __name__ == "__main__":
    unittest.main()
