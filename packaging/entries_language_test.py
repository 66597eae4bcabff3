#!/usr/bin/python3
"""The file manager entries in Russian where the user's language is Russian, English elsewhere.

Dolphin's and Nemo's entries are read as those file managers read them (GLib's key file, the
label for a locale); each Name and Comment has a Russian twin. Thunar's actions carry a Russian
<name> and <description> beside the English ones. The Nautilus extension, installed as an
install lays it out with the catalog the build made, labels its items in Russian with
LANGUAGE=ru and in English without it.

Usage: entries_language_test.py PACKAGING_SOURCE_DIR CATALOG(.mo)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

from gi.repository import GLib

source_dir, catalog = sys.argv[1], sys.argv[2]
failures = []


def cyrillic(text):
    return any("\u0400" <= c <= "\u04ff" for c in text)


def check_key_file(name, group):
    keys = GLib.KeyFile()
    keys.load_from_file(os.path.join(source_dir, name), GLib.KeyFileFlags.KEEP_TRANSLATIONS)
    groups = [g for g in keys.get_groups()[0] if g == group or g.startswith(group)]
    for each in groups:
        for key in ("Name", "Comment"):
            if key not in keys.get_keys(each)[0]:
                continue
            english = keys.get_locale_string(each, key, "C")
            russian = keys.get_locale_string(each, key, "ru_RU.UTF-8")
            if russian == english or not cyrillic(russian):
                failures.append("%s [%s] %s has no Russian label: %r" % (name, each, key, russian))


check_key_file("mp3translit-dolphin.desktop", "Desktop Action")
check_key_file("mp3translit-here.nemo_action", "Nemo Action")
check_key_file("mp3translit-folder.nemo_action", "Nemo Action")

LANG_ATTRIBUTE = "{http://www.w3.org/XML/1998/namespace}lang"
for action in ElementTree.parse(os.path.join(source_dir, "mp3translit-thunar.xml")).getroot():
    for tag in ("name", "description"):
        texts = {element.get(LANG_ATTRIBUTE): element.text for element in action.findall(tag)}
        if None not in texts or not cyrillic(texts.get("ru") or ""):
            failures.append("Thunar's <%s> has no Russian twin: %r" % (tag, texts))

# The extension as installed under a prefix of its own, with the catalog beside it, asked for its
# label for one folder in a child Python, with stand-ins for Nautilus.
STAND_IN = r"""
import importlib.util, sys, types
from gi.repository import GObject
nautilus = types.ModuleType("Nautilus")
nautilus.MenuProvider = type("MenuProvider", (), {})
class MenuItem:
    def __init__(self, name, label, tip, icon):
        self.label, self.tip = label, tip
    def connect(self, signal, handler):
        pass
nautilus.MenuItem = MenuItem
sys.modules["gi.repository.Nautilus"] = nautilus
import gi.repository
gi.repository.Nautilus = nautilus
module_spec = importlib.util.spec_from_file_location("extension", sys.argv[1])
module = importlib.util.module_from_spec(module_spec)
module_spec.loader.exec_module(module)
class Folder:
    def is_directory(self):
        return True
provider = module.TransliterateMenu()
print(module._label([Folder()], ["/a"]))
print(module._label([Folder(), Folder()], ["/a", "/b"]))
print(provider._item("background", "", ["/a"]).tip)
"""
with tempfile.TemporaryDirectory() as prefix:
    extensions = os.path.join(prefix, "share", "nautilus-python", "extensions")
    messages = os.path.join(prefix, "share", "locale", "ru", "LC_MESSAGES")
    os.makedirs(extensions)
    os.makedirs(messages)
    extension = os.path.join(extensions, "mp3translit.py")
    shutil.copy(os.path.join(source_dir, "mp3translit-nautilus.py"), extension)
    shutil.copy(catalog, os.path.join(messages, "mp3translit.mo"))
    cases = [
        ({"LANGUAGE": "ru", "LANG": "ru_RU.UTF-8"},
         ["Транслитерировать имена .mp3 в этой папке",
          "Транслитерировать имена .mp3 в этих папках",
          "Переименовывает записи .mp3: кириллица становится латиницей"]),
        ({"LANG": "C.UTF-8"},
         ["Transliterate .mp3 names in this folder", "Transliterate .mp3 names in these folders",
          "Renames the .mp3 entries from Russian Cyrillic to Latin letters"]),
    ]
    for settings, expected in cases:
        environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                       "PYTHONDONTWRITEBYTECODE": "1", **settings}
        run = subprocess.run([sys.executable, "-c", STAND_IN, extension], env=environment,
                             capture_output=True, text=True, timeout=60, check=False)
        if run.returncode != 0 or run.stdout.splitlines() != expected:
            failures.append("Nautilus with %s said %r (%s), not %r"
                            % (settings, run.stdout, run.stderr.strip(), expected))

for failure in failures:
    print("FAIL " + failure)
sys.exit(1 if failures else 0)
