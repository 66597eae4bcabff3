"""Nautilus menu entries that run mp3translit on folders: on the background of a folder, on
selected folders, and on selected files, which stand for the folder each one is in.

Loaded by nautilus-python (Debian's python3-nautilus) from share/nautilus-python/extensions.
Every folder goes to the program as an operand of its own, in an argument list and without a
shell; none is ever Nautilus' own working folder, which is what a search or a list of recent
files would leave otherwise.
"""
import gettext
import os
import subprocess
import sys
import threading

from gi.repository import GLib, GObject, Nautilus

# Where the program was installed beside this file (filled in when installed).
PROGRAM = "@MP3TRANSLIT_PROGRAM@"

# The labels in the user's language, from the program's own catalog: this file is
# PREFIX/share/nautilus-python/extensions/mp3translit.py, the catalogs PREFIX/share/locale.
_CATALOGS = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                         "locale")
_ = gettext.translation("mp3translit", localedir=_CATALOGS, fallback=True).gettext

# When two copies are installed (the package under /usr, scripts/install.sh under /usr/local),
# Nautilus loads both into one interpreter: the first provider made shows its entries, the others
# none, so that one entry appears, not two.
_OWNER_KEY = "mp3translit-menu-provider"


def local_path(file_info):
    """The local path of a Nautilus item, or None. A search result is the file itself; an item of
    Recent or Starred is a stand-in whose activation URI names the real file."""
    path = file_info.get_location().get_path()
    if path:
        return path
    uri = file_info.get_activation_uri()
    if uri and uri.startswith("file:"):
        return GLib.filename_from_uri(uri)[0]
    return None


def folders_of_selection(files):
    """Each selected folder, and the folder each selected file is in; each once, in order."""
    folders = []
    for file_info in files:
        path = local_path(file_info)
        if path is None:
            return []  # an item with no place on disk: no entry, rather than a partial one
        folder = path if file_info.is_directory() else os.path.dirname(path)
        if folder and folder not in folders:
            folders.append(folder)
    return folders


def command(folders):
    """The program's argument list for these folders."""
    return [PROGRAM, "--notify", "--"] + folders


def run(folders):
    """Starts the program on the folders without waiting for it; a thread reaps it."""
    try:
        process = subprocess.Popen(command(folders), stdin=subprocess.DEVNULL,
                                   start_new_session=True)
    except OSError as error:
        print("mp3translit: " + _("cannot start %s: %s") % (PROGRAM, error), file=sys.stderr)
        return None
    threading.Thread(target=process.wait, daemon=True).start()
    return process


def _label(files, folders):
    # "This" for one, "these" for more: no plural rule, whose forms follow the count's digits.
    if all(file_info.is_directory() for file_info in files):
        if len(folders) == 1:
            return _("Transliterate .mp3 names in this folder")
        return _("Transliterate .mp3 names in these folders")
    if len(folders) == 1:
        return _("Transliterate .mp3 names in the file's folder")
    return _("Transliterate .mp3 names in the files' folders")


class TransliterateMenu(GObject.GObject, Nautilus.MenuProvider):
    def __init__(self):
        super().__init__()
        self._owner = sys.modules.setdefault(_OWNER_KEY, type(sys)(_OWNER_KEY))
        if not hasattr(self._owner, "provider"):
            self._owner.provider = self

    def _shows(self):
        return self._owner.provider is self

    def _item(self, name, label, folders):
        item = Nautilus.MenuItem(name="mp3translit::" + name, label=label,
                                 tip=_("Renames the .mp3 entries from Russian Cyrillic to Latin "
                                       "letters"), icon="edit-rename")
        item.connect("activate", lambda _item: run(folders))
        return item

    # nautilus-python 4 passes (files) and (current_folder); version 1.x put the window first.
    def get_file_items(self, *args):
        files = args[-1]
        if not self._shows() or not files:
            return []
        folders = folders_of_selection(files)
        if not folders:
            return []
        return [self._item("selection", _label(files, folders), folders)]

    def get_background_items(self, *args):
        current_folder = args[-1]
        if not self._shows() or current_folder is None:
            return []
        # Only a folder on disk: the background of a search, Recent, Starred or the trash is none.
        path = current_folder.get_location().get_path()
        if not path or not current_folder.is_directory():
            return []
        return [self._item("background", _("Transliterate .mp3 names here"), [path])]
