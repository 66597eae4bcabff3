#!/usr/bin/python3
"""Runs each shipped file manager entry the way its file manager would, in every view.

For each file manager (Nemo, Dolphin, Thunar, Nautilus) and each view (the background of a
folder, a folder's icon, several folders, a file selected, Search, Recent), the test works out
whether the entry shows, the way the file manager decides it from the entry's own keys, and
fills in its command line with the selected paths exactly as the file manager does, splitting it
by the same rules; the Nautilus extension is imported as Nautilus imports it, with stand-ins for
Nautilus' objects, and asked for its menu items. Each command is run against the program just
built, from a HOME full of .mp3 names, over folders named with spaces, quotes, $, a leading
dash, backslashes, a newline and Cyrillic. Only the folders the view means may change; HOME,
the folders' parent and every folder not meant must keep every name. Each run must send one
notification, to a stand-in notification service on a private session bus.

Usage: file_manager_test.py PACKAGING_SOURCE_DIR PROGRAM NOTIFICATION_SERVICE [EMULATOR [ARGUMENT...]]

With an emulator (a cross build tested under qemu-user), the entries find on their PATH an
mp3translit that runs the program through it.
"""
import importlib.util
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import types

try:
    # Nemo and Thunar split their command lines with GLib's g_shell_parse_argv; KIO's
    # KShell::splitArgs follows the same POSIX quoting rules.
    from gi.repository import Gio, GLib, GObject
except ImportError:
    sys.exit("GLib's Python bindings are missing (packages python3-gi, gir1.2-glib-2.0)")


# Everything a shell, GLib or KIO could read as syntax, and a Russian name that stays as it is.
HOSTILE_NAMES = [
    "Мой альбом",
    "-x leading dash",
    "--",
    "quotes \" and ' and `back` ticks",
    "$HOME and ${PATH} and $(id) and $1",
    "back\\slash \\\" \\' ; & | < > * ? # ~ ( )",
    "new\nline and\ttab",
    "%f %F %P %U %% percent",
]

INSIDE = {"Звезда.mp3": b"star", "Песня.MP3": b"song", "Latin.mp3": b"latin"}
INSIDE_AFTER = {"Zvezda.mp3": b"star", "Pesnya.MP3": b"song", "Latin.mp3": b"latin"}
SELECTED_FILE = "Звезда.mp3"
BESIDE = "Кино.mp3"
HOME_NAMES = {"Дом.mp3": b"home", "Музыка.mp3": b"music", "Ещё.MP3": b"more"}


class Item:
    """One thing a file manager shows: a path on disk (or none, as in Search and Recent, whose
    own locations have none), its URI, whether it is a folder, and, for an item of Recent, the
    real file it stands for."""

    def __init__(self, path, is_dir, uri=None, activation_uri=None):
        self.path = path
        self.is_dir = is_dir
        self.uri = uri if uri is not None else GLib.filename_to_uri(path, None)
        self.activation_uri = activation_uri if activation_uri is not None else self.uri

    @property
    def scheme(self):
        return self.uri.split(":", 1)[0]


class View:
    """What a view shows; for a search's results, also the folder the search started in, which
    is what Thunar gives an action on the results' background."""

    def __init__(self, location, selection, started_in=None):
        self.location = location
        self.selection = selection
        self.started_in = started_in


def search_location():
    return Item(None, True, uri="x-nemo-search://0")


def search_view(started_in, selection):
    return View(search_location(), selection, started_in=Item(started_in, True))


def recent_location():
    return Item(None, True, uri="recent:///")


def recent_item(path, is_dir):
    """An item of Recent: its own URI has no path; it points at the real file."""
    return Item(None, is_dir, uri="recent:///" + GLib.uri_escape_string(path, None, False),
                activation_uri=GLib.filename_to_uri(path, None))


# The views, given the folders' parent, the two album folders a and b (each holding INSIDE) and
# the folder c beside them that nothing means; each with what it means, per file manager:
# the folders that must come out renamed, NONE (no entry shows), or REFUSED (the entry shows but
# the program refuses what it is given and renames nothing).
NONE = "no entry"
REFUSED = "refused"
VIEWS = [
    ("background", lambda p, a, b: View(Item(a, True), []),
     {"Nemo": "a", "Dolphin": "a", "Thunar": NONE, "Nautilus": "a"}),
    ("folder icon", lambda p, a, b: View(Item(p, True), [Item(a, True)]),
     {"Nemo": "a", "Dolphin": "a", "Thunar": NONE, "Nautilus": "a"}),
    ("several folders", lambda p, a, b: View(Item(p, True), [Item(a, True), Item(b, True)]),
     {"Nemo": "ab", "Dolphin": "ab", "Thunar": NONE, "Nautilus": "ab"}),
    ("a file selected",
     lambda p, a, b: View(Item(a, True), [Item(os.path.join(a, SELECTED_FILE), False)]),
     {"Nemo": NONE, "Dolphin": NONE, "Thunar": "a", "Nautilus": "a"}),
    ("files of two folders",
     lambda p, a, b: View(Item(p, True), [Item(os.path.join(a, SELECTED_FILE), False),
                                          Item(os.path.join(b, SELECTED_FILE), False)]),
     {"Nemo": NONE, "Dolphin": NONE, "Thunar": "ab", "Nautilus": "ab"}),
    ("search, background", lambda p, a, b: search_view(p, []),
     {"Nemo": NONE, "Dolphin": NONE, "Thunar": NONE, "Nautilus": NONE}),
    ("search, files found",
     lambda p, a, b: search_view(p, [Item(os.path.join(a, SELECTED_FILE), False),
                                     Item(os.path.join(b, SELECTED_FILE), False)]),
     {"Nemo": NONE, "Dolphin": NONE, "Thunar": "ab", "Nautilus": "ab"}),
    ("search, folders found",
     lambda p, a, b: search_view(p, [Item(a, True), Item(b, True)]),
     {"Nemo": "ab", "Dolphin": "ab", "Thunar": NONE, "Nautilus": "ab"}),
    ("recent, background", lambda p, a, b: View(recent_location(), []),
     {"Nemo": NONE, "Dolphin": NONE, "Thunar": NONE, "Nautilus": NONE}),
    ("recent, a file",
     lambda p, a, b: View(recent_location(), [recent_item(os.path.join(a, SELECTED_FILE), False)]),
     {"Nemo": NONE, "Dolphin": NONE, "Thunar": NONE, "Nautilus": "a"}),
    # Nemo shows its folder entry here, and gets no path for the item: quoted, the empty path
    # is still an argument, which the program refuses, rather than none, which would have
    # meant Nemo's own folder, HOME.
    ("recent, a folder",
     lambda p, a, b: View(recent_location(), [recent_item(b, True)]),
     {"Nemo": REFUSED, "Dolphin": NONE, "Thunar": NONE, "Nautilus": "b"}),
]


def desktop_group(path, group):
    """A desktop-entry group's keys as GLib's reader (Nemo's, KDE's KConfig alike) unescapes
    them."""
    key_file = GLib.KeyFile()
    key_file.load_from_file(path, GLib.KeyFileFlags.NONE)
    keys = {}
    for key in key_file.get_keys(group)[0]:
        try:
            keys[key] = key_file.get_string(group, key)
        except GLib.Error:  # a list whose items hold an escaped ";", which only lists may hold
            keys[key] = key_file.get_string_list(group, key)
    return keys


def split(command_line):
    return GLib.shell_parse_argv(command_line)[1]


# Nemo (nemo-action.c): whether an action shows, and its Exec line filled in.
def nemo_escape(path, quote):
    """How Nemo escapes a path for the Quote= type it puts around it."""
    if quote == "double":  # eel_str_escape_double_quoted_content
        return path.replace("\\", "\\\\").replace('"', '\\"')
    if quote == "single":
        return path.replace("'", "'\\''")
    escaped = ""  # eel_str_escape_shell_characters
    for char in path:
        if char == "\n":
            escaped += "'\n'"
        elif char in " \t'\"\\#":
            escaped += "\\" + char
        else:
            escaped += char
    return escaped


def nemo_shows(keys, view):
    selection = view.selection
    kind = keys["Selection"]
    count_fits = {"none": not selection, "notnone": bool(selection), "s": len(selection) == 1,
                  "m": len(selection) > 1, "any": True}[kind]
    if not count_fits:
        return False
    extensions = keys["Extensions"].rstrip(";").split(";")
    if selection and extensions == ["dir"] and not all(item.is_dir for item in selection):
        return False
    if "UriScheme" in keys and view.location.scheme != keys["UriScheme"]:
        return False
    return True


def nemo_commands(action_file, view):
    keys = desktop_group(action_file, "Nemo Action")
    if not nemo_shows(keys, view):
        return []
    quote = keys.get("Quote", "")
    marks = {"double": '"', "single": "'", "backtick": "`"}.get(quote, "")

    def one(path):  # an item without a local path is an empty string to Nemo
        return marks + nemo_escape(path or "", quote) + marks

    # One pass over the tokens: a path put in is never read for tokens again.
    tokens = {"P": lambda: one(view.location.path),
              "F": lambda: " ".join(one(item.path) for item in view.selection),
              "%": lambda: "%"}
    exec_line = re.sub("%(.)", lambda match: tokens[match.group(1)](), keys["Exec"])
    return [split(exec_line)]


def nemo(source_dir, view):
    commands = []
    for action in ("mp3translit-here.nemo_action", "mp3translit-folder.nemo_action"):
        commands += nemo_commands(os.path.join(source_dir, action), view)
    return commands


# Dolphin: KFileItemActions shows a service menu when every item (the selection, or on the
# background the folder shown) has one of its MimeTypes and one of its X-KDE-Protocols; KIO's
# DesktopExecParser puts each local path in for %F, quoted by KShell::quoteArg.
def kio_quote(path):
    return "'" + path.replace("'", "'\\''") + "'"


def dolphin(source_dir, view):
    service_menu = os.path.join(source_dir, "mp3translit-dolphin.desktop")
    entry = desktop_group(service_menu, "Desktop Entry")
    action = desktop_group(service_menu, "Desktop Action transliterate")
    items = view.selection or [view.location]
    if entry["MimeType"] != "inode/directory;" or not all(item.is_dir for item in items):
        return []
    protocols = entry["X-KDE-Protocols"].split(",")
    if not all(item.scheme in protocols for item in items):
        return []
    exec_line = action["Exec"]
    assert exec_line.count("%") == 1 and "%F" in exec_line, exec_line
    return [split(exec_line.replace("%F", " ".join(kio_quote(item.path) for item in items)))]


# Thunar (thunar-uca-model.c): a custom action matches local items only, each of a kind it
# names (<directories/> for folders); on the background the item is the folder shown, and on a
# search's results the folder the search started in, which is not among them. %F is each path
# through g_shell_quote, %D the folder of each.
def thunar(source_dir, view):
    import xml.etree.ElementTree as ElementTree
    actions = ElementTree.parse(os.path.join(source_dir, "mp3translit-thunar.xml")).getroot()
    items = view.selection or [view.started_in or view.location]
    commands = []
    for action in actions.findall("action"):
        assert action.findtext("patterns") == "*"
        kinds_fit = all((action.find("directories") is not None) if item.is_dir else
                        any(action.find(kind) is not None for kind in
                            ("audio-files", "image-files", "other-files", "text-files",
                             "video-files")) for item in items)
        if not kinds_fit or not all(item.scheme == "file" for item in items):
            continue
        exec_line = action.findtext("command")
        assert exec_line.count("%") == 1, exec_line
        if "%D" in exec_line:
            paths = " ".join(GLib.shell_quote(os.path.dirname(item.path)) for item in items)
            commands.append(split(exec_line.replace("%D", paths)))
        else:
            assert "%F" in exec_line, exec_line
            paths = " ".join(GLib.shell_quote(item.path) for item in items)
            commands.append(split(exec_line.replace("%F", paths)))
    return commands


# Nautilus: the extension itself, with stand-ins for Nautilus' objects.
class StandInMenuItem:
    def __init__(self, name, label, tip, icon):
        self.name, self.label, self.tip, self.icon = name, label, tip, icon
        self.handlers = []

    def connect(self, signal, handler):
        assert signal == "activate"
        self.handlers.append(handler)

    def activate(self):
        for handler in self.handlers:
            handler(self)


class StandInFileInfo:
    """What the extension may ask of a NautilusFileInfo."""

    def __init__(self, item):
        self.item = item

    def get_location(self):
        return Gio.File.new_for_uri(self.item.uri)

    def get_activation_uri(self):
        return self.item.activation_uri

    def is_directory(self):
        return self.item.is_dir


def stand_in_nautilus():
    module = types.ModuleType("Nautilus")
    module.MenuProvider = type("MenuProvider", (), {})
    module.MenuItem = lambda name, label, tip, icon: StandInMenuItem(name, label, tip, icon)
    return module


def load_extension(source_dir, module_name, program):
    import gi.repository
    nautilus = stand_in_nautilus()
    sys.modules["gi.repository.Nautilus"] = nautilus
    gi.repository.Nautilus = nautilus
    module = import_file(module_name, os.path.join(source_dir, "mp3translit-nautilus.py"))
    assert module.PROGRAM == "@MP3TRANSLIT_PROGRAM@", "filled in only when installed"
    module.PROGRAM = program
    return module


class Nautilus:
    def __init__(self, source_dir, program):
        self.extension = load_extension(source_dir, "mp3translit_nautilus", program)
        self.provider = self.extension.TransliterateMenu()

    def __call__(self, source_dir, view):
        if view.selection:
            items = self.provider.get_file_items(
                [StandInFileInfo(item) for item in view.selection])
        else:
            items = self.provider.get_background_items(StandInFileInfo(view.location))
        commands = []
        started = []
        real_run = self.extension.run
        self.extension.run = lambda folders: started.append(folders)
        try:
            for item in items:
                item.activate()
        finally:
            self.extension.run = real_run
        for folders in started:
            commands.append(self.extension.command(folders))
        return commands


def check_two_copies_show_one_entry(source_dir, program, folder):
    """The package's copy and install.sh's, loaded into one Nautilus: one entry, not two."""
    sys.modules.pop("mp3translit-menu-provider", None)  # as in a Nautilus just started
    first = load_extension(source_dir, "mp3translit_usr_local", program).TransliterateMenu()
    second = load_extension(source_dir, "mp3translit_usr", program).TransliterateMenu()
    view = StandInFileInfo(Item(folder, True))
    shown = len(first.get_background_items(view)) + len(second.get_background_items(view))
    if shown != 1:
        print("FAIL Nautilus with two copies of the extension: %d entries" % shown)
        return False
    print("ok   Nautilus with two copies of the extension: one entry")
    return True


NEMO_ACTIONS = ("mp3translit-here.nemo_action", "mp3translit-folder.nemo_action")


def nemo_condition_holds(condition, env):
    """An exec condition as Nemo runs it: g_spawn_command_line_sync, shown where it exits 0."""
    assert condition.startswith("exec ") and "%" not in condition, condition
    result = subprocess.run(GLib.shell_parse_argv(condition[len("exec "):])[1], env=env,
                            capture_output=True, timeout=30)
    return result.returncode == 0


def nemo_visible(action_file, env):
    """Whether Nemo loads the action and shows it, as far as its Dependencies and Conditions go."""
    key_file = GLib.KeyFile()
    key_file.load_from_file(action_file, GLib.KeyFileFlags.NONE)
    for dependency in key_file.get_string_list("Nemo Action", "Dependencies"):
        wanted = not dependency.startswith("!")
        path = dependency.lstrip("!")
        if os.path.isabs(path) and os.path.exists(path) != wanted:
            return False
    keys = key_file.get_keys("Nemo Action")[0]
    conditions = key_file.get_string_list("Nemo Action", "Conditions") if "Conditions" in keys else []
    return all(nemo_condition_holds(condition, env) for condition in conditions)


def check_nemo_copies_show_one_entry(source_dir, root):
    """Installs under ~/.local, /usr/local and /usr (here in folders of the test's own, named by
    XDG_DATA_DIRS as those are by default), in every combination: Nemo reads the user's data
    folder first, then XDG_DATA_DIRS in order, and shows each copy it finds and does not hide."""
    home = tempfile.mkdtemp(dir=root)
    user = os.path.join(home, ".local", "share")
    system = [os.path.join(root, "usr-local", "share"), os.path.join(root, "usr", "share")]
    env = {"HOME": home, "XDG_DATA_DIRS": ":".join(system), "PATH": "/usr/bin:/bin"}
    prefixes = [user] + system
    passed = True
    for mask in range(1, 8):
        installed = [prefix for bit, prefix in enumerate(prefixes) if mask & (1 << bit)]
        for prefix in prefixes:
            shutil.rmtree(os.path.join(prefix, "nemo"), ignore_errors=True)
        for prefix in installed:
            os.makedirs(os.path.join(prefix, "nemo", "actions"))
            for action in NEMO_ACTIONS:
                with open(os.path.join(source_dir, action), encoding="utf-8") as source:
                    text = source.read().replace("@MP3TRANSLIT_DATADIR@", prefix)
                with open(os.path.join(prefix, "nemo", "actions", action), "w",
                          encoding="utf-8") as copy:
                    copy.write(text)
        for action in NEMO_ACTIONS:
            shown = [prefix for prefix in prefixes
                     if os.path.exists(os.path.join(prefix, "nemo", "actions", action)) and
                     nemo_visible(os.path.join(prefix, "nemo", "actions", action), env)]
            if shown != installed[:1]:
                print("FAIL Nemo, %s installed under %s: shown from %s" % (
                    action, [os.path.relpath(p, root) for p in installed],
                    [os.path.relpath(p, root) for p in shown]))
                passed = False
    if passed:
        print("ok   Nemo with copies under several prefixes: one entry, the first read")
    return passed


def write_files(folder, files):
    for entry, content in files.items():
        with open(os.path.join(folder, entry), "wb") as file:
            file.write(content)


def contents(folder):
    found = {}
    for entry in os.listdir(folder):
        path = os.path.join(folder, entry)
        if os.path.isfile(path) and not os.path.islink(path):
            with open(path, "rb") as file:
                found[entry] = file.read()
        else:
            found[entry] = None
    return found


def make_tree(root, name):
    """A parent folder holding the album folders a and b, each named after `name`, and c, which
    nothing means; with a Russian .mp3 beside them."""
    parent = tempfile.mkdtemp(dir=root)
    folders = {}
    for key, prefix in (("a", ""), ("b", "2 "), ("c", "3 ")):
        folders[key] = os.path.join(parent, prefix + name)
        os.mkdir(folders[key])
        write_files(folders[key], INSIDE)
    write_files(parent, {BESIDE: b"beside"})
    return parent, folders


def check_view(manager, commands_for, view_label, view, expected, name, run, session):
    """Runs what the entry gives for the view and checks every folder afterwards."""
    commands = commands_for(view)
    problems = []
    if expected == NONE:
        if commands:
            problems.append("an entry shows: %r" % commands)
    elif len(commands) != 1:
        problems.append("%d entries show: %r" % (len(commands), commands))
    for command in commands:
        sent_before = len(session.notifications())
        result = run(command)
        # A refusal is a usage error, on standard error as well as in the notification.
        wanted_status = 2 if expected == REFUSED else 0
        if (result.returncode != wanted_status or result.stdout or
                bool(result.stderr) != (expected == REFUSED)):
            problems.append("status %d, output %r %r, argv %r" % (
                result.returncode, result.stdout, result.stderr, command))
        sent = len(session.notifications()) - sent_before
        if sent != 1:
            problems.append("%d notifications sent" % sent)
    if problems:
        print("FAIL %s, %s, folder %r: %s" % (manager, view_label, name, "; ".join(problems)))
        return False
    return True


def check_disk(manager, view_label, name, home, parent, folders, meant):
    problems = []
    if contents(home) != HOME_NAMES:
        problems.append("HOME holds %r" % sorted(contents(home)))
    if contents(parent) != {BESIDE: b"beside", **{os.path.basename(f): None
                                                   for f in folders.values()}}:
        problems.append("the parent holds %r" % sorted(contents(parent)))
    for key, folder in folders.items():
        wanted = INSIDE_AFTER if key in meant else INSIDE
        if contents(folder) != wanted:
            problems.append("folder %s holds %r" % (key, sorted(contents(folder))))
    if problems:
        print("FAIL %s, %s, folder %r: %s" % (manager, view_label, name, "; ".join(problems)))
        return False
    return True


def import_file(module_name, path):
    module_spec = importlib.util.spec_from_file_location(module_name, path)
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


def emulated_program(folder, program, emulator):
    """An mp3translit in `folder` that runs `program` through the emulator."""
    wrapper = os.path.join(folder, "mp3translit")
    command = emulator + [program]
    with open(wrapper, "w", encoding="utf-8") as file:
        file.write('#!/bin/sh\nexec %s "$@"\n' % " ".join(shlex.quote(word) for word in command))
    os.chmod(wrapper, 0o755)


def main():
    source_dir = os.path.abspath(sys.argv[1])
    program = os.path.abspath(sys.argv[2])
    service = os.path.abspath(sys.argv[3])
    # The program just built, or a failure: never one found on PATH in its place.
    if not (os.path.isfile(program) and os.access(program, os.X_OK)):
        sys.exit("The program to test is missing: %s (build it first)" % program)

    root = tempfile.mkdtemp(prefix="mp3translit-actions-")
    try:
        # The entries name the program as "mp3translit", found on PATH: here that is the one
        # just built, first on a PATH that has nothing else of ours.
        bin_dir = os.path.join(root, "bin")
        os.mkdir(bin_dir)
        if sys.argv[4:]:
            emulated_program(bin_dir, program, sys.argv[4:])
        else:
            os.symlink(program, os.path.join(bin_dir, "mp3translit"))
        home = os.path.join(root, "home")
        os.mkdir(home)
        write_files(home, HOME_NAMES)
        env = {"PATH": bin_dir + ":/usr/bin:/bin", "HOME": home, "LANG": "C.UTF-8"}
        notification_service = import_file("notification_service", service)
        with notification_service.Session(root) as session:
            env["DBUS_SESSION_BUS_ADDRESS"] = session.address

            def run(command):
                # File managers start what they run in their own working folder: HOME.
                return subprocess.run(command, cwd=home, env=env, capture_output=True,
                                      timeout=30)

            nautilus = Nautilus(source_dir, os.path.join(bin_dir, "mp3translit"))
            managers = [("Nemo", nemo), ("Dolphin", dolphin), ("Thunar", thunar),
                        ("Nautilus", nautilus)]
            passed = True
            for manager, commands_for in managers:
                for view_label, make_view, expected_by_manager in VIEWS:
                    expected = expected_by_manager[manager]
                    meant = expected if expected not in (NONE, REFUSED) else ""
                    view_passed = True
                    for name in HOSTILE_NAMES:
                        parent, folders = make_tree(root, name)
                        view = make_view(parent, folders["a"], folders["b"])
                        view_passed &= check_view(
                            manager, lambda v: commands_for(source_dir, v), view_label, view,
                            expected, name, run, session)
                        view_passed &= check_disk(manager, view_label, name, home, parent,
                                                  folders, meant)
                    if view_passed:
                        print("ok   %s, %s: %s" % (manager, view_label,
                                                   meant and "folders " + meant or expected))
                    passed &= view_passed
            passed &= check_two_copies_show_one_entry(source_dir, program, root)
            passed &= check_nemo_copies_show_one_entry(source_dir, root)
    finally:
        shutil.rmtree(root)
    sys.exit(0 if passed else 1)


if __name__ == "__main__":
    main()
