"""Nimbrel in the user's language: the catalogues of po/ are current and
complete, and the built program, started with LANGUAGE=de or fr, shows its
windows, menus and dialogs in that language (read through the accessibility
tree, as a screen reader would) and does what it does in English."""
import os
import re
import subprocess
import tempfile
import time
import unittest

from harness import SCRATCH, SOURCE_DIR, SandboxTestCase, wait_until
from signin_support import find, showing_windows, texts, wait_for_titled, wait_for_window, _walk
from test_data_files import BUILD_DIR
from test_file_browser import CoveredClientRun, rows
from tray_support import NO_TRAY, visible_named

PO_DIR = os.path.join(SOURCE_DIR, "po")
TIMEOUT = 60.0
# The calls that mark a text for translation, as xgettext is told of them.
MARKERS = re.compile(r"\b(?:N?C?_|NP_|g_dngettext|ngettext|count_text)\(")
# Placeholders a translation must keep: Glib::ustring::compose's %1, the
# counts' %d, and the date formats' %H, %M, %Y...
PLACEHOLDER = re.compile(r"%[0-9A-Za-z]")
ESCAPES = {"n": "\n", "t": "\t", '"': '"', "\\": "\\"}


def languages():
    with open(os.path.join(PO_DIR, "LINGUAS"), encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip() and not line.startswith("#")]


def _unquote(text):
    return re.sub(r"\\(.)", lambda m: ESCAPES[m.group(1)], text.strip()[1:-1])


def catalogue(path):
    """{(context, msgid, msgid_plural): [msgstr, ...]} of a .po or .pot,
    without its header and obsolete entries."""
    text = subprocess.run(["msgattrib", "--no-obsolete", "--no-wrap", path], capture_output=True, text=True,
                          check=True, timeout=60).stdout
    entries = {}
    for block in text.strip().split("\n\n"):
        fields, last = {}, None
        for line in block.split("\n"):
            if line.startswith("#"):
                continue
            if line.startswith('"'):
                fields[last] += _unquote(line)
                continue
            key, value = line.split(" ", 1)
            last = key
            fields[key] = _unquote(value)
        if fields.get("msgid", "") == "":
            continue
        strings = [v for k, v in sorted(fields.items()) if k.startswith("msgstr")]
        entries[(fields.get("msgctxt"), fields["msgid"], fields.get("msgid_plural"))] = strings
    return entries


class CatalogueTest(unittest.TestCase):
    def test_the_committed_template_has_every_text_of_the_sources(self):
        subprocess.run(["cmake", "--build", BUILD_DIR, "--target", "nimbrel-pot"], check=True,
                       capture_output=True, timeout=300)
        made = catalogue(os.path.join(BUILD_DIR, "po", "nimbrel.pot"))
        committed = catalogue(os.path.join(PO_DIR, "nimbrel.pot"))
        self.assertEqual(sorted(set(made) - set(committed), key=str), [],
                         "texts missing from po/nimbrel.pot: run cmake --build --target nimbrel-pot-update")
        self.assertEqual(sorted(set(committed) - set(made), key=str), [], "texts of po/nimbrel.pot gone from the sources")

    def test_every_source_file_that_marks_texts_is_listed(self):
        with open(os.path.join(PO_DIR, "POTFILES"), encoding="utf-8") as f:
            listed = {line.strip() for line in f if line.strip() and not line.startswith("#")}
        marking = set()
        for directory, _, names in os.walk(os.path.join(SOURCE_DIR, "src")):
            for name in names:
                path = os.path.join(directory, name)
                relative = os.path.relpath(path, SOURCE_DIR)
                if relative.startswith("src/core/translation."):
                    continue  # declares count_text, translates nothing itself
                with open(path, encoding="utf-8") as f:
                    if MARKERS.search(f.read()):
                        marking.add(relative)
        self.assertEqual(sorted(marking - listed), [], "files whose texts xgettext never sees")
        self.assertEqual(sorted(p for p in listed if not os.path.exists(os.path.join(SOURCE_DIR, p))), [])

    def test_every_language_is_complete_current_and_compiles(self):
        template = catalogue(os.path.join(PO_DIR, "nimbrel.pot"))
        self.assertEqual(sorted(name[:-3] for name in os.listdir(PO_DIR) if name.endswith(".po")), sorted(languages()))
        for lang in languages():
            with self.subTest(lang=lang):
                path = os.path.join(PO_DIR, lang + ".po")
                proc = subprocess.run(["msgfmt", "--check", "--statistics", "-o", "/dev/null", path],
                                      capture_output=True, text=True, timeout=60)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertRegex(proc.stderr.strip(), r"^\d+ translated messages\.$", "fuzzy or untranslated")
                translated = catalogue(path)
                self.assertEqual(sorted(set(template) - set(translated), key=str), [], "not in the catalogue")
                self.assertEqual(sorted(set(translated) - set(template), key=str), [], "no longer in the sources")

    def test_translations_keep_placeholders_and_mnemonics(self):
        # msgfmt checks %d but not compose's %1 nor the date formats: a lost
        # %1 would drop the file name from a line without any error.
        for lang in languages():
            for (context, msgid, plural), strings in catalogue(os.path.join(PO_DIR, lang + ".po")).items():
                source = plural or msgid
                for string in strings:
                    with self.subTest(lang=lang, msgid=msgid):
                        self.assertEqual(sorted(PLACEHOLDER.findall(string)), sorted(PLACEHOLDER.findall(source)))
                        if msgid.startswith("_") or re.search(r"\w_\w|\s_\w", msgid):
                            self.assertEqual(string.count("_"), 1, "a menu item needs exactly one mnemonic")

    def test_install_puts_every_catalogue_under_the_locale_folder(self):
        with tempfile.TemporaryDirectory(dir=SCRATCH) as prefix:
            subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", prefix], check=True, capture_output=True,
                           timeout=120)
            for lang in languages():
                with self.subTest(lang=lang):
                    self.assertTrue(os.path.isfile(os.path.join(prefix, "share", "locale", lang, "LC_MESSAGES",
                                                                "nimbrel.mo")))


# What a German and a French user must see, and the keys for their menus.
SHOWN = {
    "de": {"first_run_title": "Synchronisierungsordner festlegen", "start_sync": "Synchronisierung starten",
           "first_run_labels": ["Bitte bestätigen Sie den Ort, an dem Ihre OneDrive-Dateien synchronisiert werden "
                                "sollen.", "Bei der Anmeldung starten", "Benachrichtigungen einschalten"],
           "menu": ["Datei", "Info", "Konto entfernen", "Beenden", "Synchronisierung einschalten",
                    "Bei der Anmeldung starten", "Benachrichtigungen einschalten"],
           "pages": ["Dateien", "Aktivität"], "skipped": "Übersprungen", "synced": "Synchronisiert",
           "complete": "Synchronisierung: Synchronisierung abgeschlossen", "file_key": "alt+d", "about_key": "i",
           "about": "Eine grafische Oberfläche für den OneDrive-Client für Linux.",
           "error_title": "Fehler im Synchronisierungsprozess",
           "error_text": "Der OneDrive-Synchronisierungsprozess wurde unerwartet beendet."},
    "fr": {"first_run_title": "Choisir le dossier de synchronisation", "start_sync": "Démarrer la synchronisation",
           "first_run_labels": ["Veuillez confirmer l’emplacement où synchroniser vos fichiers OneDrive.",
                                "Démarrer à l’ouverture de session", "Activer les notifications"],
           "menu": ["Fichier", "À propos", "Supprimer le compte", "Quitter", "Activer la synchronisation",
                    "Démarrer à l’ouverture de session", "Activer les notifications"],
           "pages": ["Fichiers", "Activité"], "skipped": "Ignoré", "synced": "Synchronisé",
           "complete": "Synchronisation\u00a0: Synchronisation terminée", "file_key": "alt+f", "about_key": "p",
           "about": "Une interface graphique pour le client OneDrive pour Linux.",
           "error_title": "Erreur du processus de synchronisation",
           "error_text": "Le processus de synchronisation OneDrive s’est arrêté de manière inattendue."},
}


def english_texts(lang):
    """The English texts whose translation differs: none of them may show."""
    english = set()
    for (_, msgid, plural), strings in catalogue(os.path.join(PO_DIR, lang + ".po")).items():
        for text in (msgid, plural):
            if text and text not in strings:
                english.update({text, text.replace("_", "")})  # menu items show without their mnemonic
    return english


def all_names(node):
    names = []
    for n in _walk(node):
        try:
            names.append(n.name)
        except Exception:
            continue
    return names


class TranslatedProgramTest(SandboxTestCase):
    def start(self, lang, run_class=None, **kwargs):
        env = {"NO_AT_BRIDGE": None, "LANGUAGE": lang, "LANG": "C.UTF-8", "LC_ALL": None}
        if run_class:
            run = run_class(env=env, **kwargs)
            self._runs.append(run)
        else:
            run = self.run_nimbrel(env=env, **kwargs)
        run.sign_in()
        return run

    def assert_no_english(self, lang, labels):
        english = english_texts(lang)
        self.assertEqual([label for label in labels if label in english or label.startswith("Sync: ")], [],
                         f"English texts in the {lang} program")

    def test_first_run_window(self):
        for lang, shown in SHOWN.items():
            with self.subTest(lang=lang):
                run = self.start(lang)
                run.start()
                window = wait_for_titled(shown["first_run_title"], TIMEOUT)
                labels = texts(window)
                for label in shown["first_run_labels"]:
                    self.assertIn(label, labels)
                self.assertIsNotNone(find(window, "push button", shown["start_sync"]))
                self.assert_no_english(lang, labels)
                run.stop()

    def test_main_window_menus_and_a_completed_pass_keep_skipped_rows_skipped(self):
        for lang, shown in SHOWN.items():
            with self.subTest(lang=lang):
                run = self.start(lang, CoveredClientRun)
                folder = run.make_sync_dir(["Docs/a.txt", "Archive/old.zip", "notes.txt"])
                go = run.path("go")
                run.set_scenario({"runs": [
                    {"when": ["--monitor"], "steps": [
                        {"print": "Starting a sync with Microsoft OneDrive\n"}, {"wait_for_file": go},
                        {"print": "Sync with Microsoft OneDrive is complete\n"}, {"wait": True}]},
                    {"when": ["--display-sync-status"], "steps": [{"print": "Docs: synced\n"}]},
                    {"when": ["--display-config"], "steps": [
                        {"print": "Config option 'skip_dir'                     = Archive\n"
                                  "Config option 'skip_dir_strict_match'        = false\n"}]},
                ]})
                run.write_settings({"sync_dir": folder, "sync_enabled": "true"})
                run.start()
                run.stdout.wait_for(NO_TRAY, TIMEOUT)
                run.stdout.wait_for("Async file status update complete.", timeout=TIMEOUT)
                window = wait_for_titled("Nimbrel", TIMEOUT)
                wait_until(lambda: rows(window).get("Archive") == shown["skipped"], TIMEOUT,
                           message="Archive shown as skipped")

                open(go, "w").close()
                wait_until(lambda: shown["complete"] in texts(window), TIMEOUT, message="the completed pass")
                self.assertEqual(rows(window), {"Archive": shown["skipped"], "Docs": shown["synced"],
                                                "notes.txt": shown["synced"]})
                # The diagnostic lines stay English for whoever reads the log.
                self.assertNotEqual(run.stdout.find("Loaded 1 items into sync status cache"), -1, run.output())

                names = all_names(window)
                for name in shown["menu"] + shown["pages"]:
                    self.assertIn(name, names)
                self.assert_no_english(lang, texts(window) + names)

                # The About dialog through the translated mnemonics.
                x_window = visible_named("Nimbrel")[0]
                subprocess.run(["xdotool", "windowfocus", "--sync", str(x_window)], check=True)
                subprocess.run(["xdotool", "key", "--window", str(x_window), shown["file_key"]], check=True)
                time.sleep(0.5)  # the menu is open before its letter arrives
                subprocess.run(["xdotool", "key", "--window", str(x_window), shown["about_key"]], check=True)
                about = wait_for_window(lambda role, name, labels: any(shown["about"] in label for label in labels),
                                        TIMEOUT, "the About dialog")
                self.assert_no_english(lang, texts(about))
                run.stop()

    def test_sync_error_dialog(self):
        for lang, shown in SHOWN.items():
            with self.subTest(lang=lang):
                run = self.start(lang)
                folder = run.make_sync_dir(["Docs/"])
                run.set_scenario({"runs": [{"when": ["--monitor"], "steps": [
                    {"print": "Starting a sync with Microsoft OneDrive\n"}, {"exit": 1}]}]})
                run.write_settings({"sync_dir": folder, "sync_enabled": "true"})
                run.start()
                run.stderr.wait_for("Sync process exited with code 1", timeout=TIMEOUT)
                dialog = wait_for_window(lambda role, name, labels: shown["error_title"] in labels, TIMEOUT,
                                         "the error dialog")
                labels = texts(dialog)
                self.assertTrue(any(label.startswith(shown["error_text"]) for label in labels), labels)
                self.assert_no_english(lang, labels)
                run.stop()


if __name__ == "__main__":
    unittest.main()
