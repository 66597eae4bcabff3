#!/usr/bin/python3
"""Runs each shipped file manager action the way its file manager would, on hostile folder names.

For every action, a folder with a hostile name is made in a fresh temporary folder, the action's
command line gets that folder's path substituted exactly as the file manager substitutes it, the
result is split into arguments by the same rules, and the program is run from the parent folder.
The Russian .mp3 names inside must come out Latin, with their contents; the parent's own .mp3
must keep its name, which shows the program ran in the folder given and nowhere else.

Usage: file_manager_test.py PACKAGING_SOURCE_DIR PROGRAM_DIR [EMULATOR [ARGUMENT...]]

With an emulator (a cross build tested under qemu-user), the actions find on their PATH an
mp3translit that runs the program through it.
"""
import os
import shlex
import shutil
import subprocess
import sys
import tempfile

try:
    # Nemo hands its command line to GLib's g_spawn_command_line_async, that is to
    # g_shell_parse_argv; KIO's KShell::splitArgs follows the same POSIX quoting rules.
    from gi.repository import GLib
except ImportError:
    if os.environ.get("CI"):
        sys.exit("GLib's Python bindings are missing (packages python3-gi, gir1.2-glib-2.0)")
    print("skipped: GLib's Python bindings are missing (python3-gi, gir1.2-glib-2.0)")
    sys.exit(77)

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
BESIDE = "Кино.mp3"


def read_key(path, group, key):
    """A key's value as a desktop-entry reader (GLib's, KDE's KConfig alike) unescapes it."""
    key_file = GLib.KeyFile()
    key_file.load_from_file(path, GLib.KeyFileFlags.NONE)
    return key_file.get_string(group, key), key_file


def kio_quote(path):
    """KShell::quoteArg on Unix: the argument in single quotes, each ' as '\\''."""
    return "'" + path.replace("'", "'\\''") + "'"


def dolphin_argv(desktop_file, folder):
    """KIO's DesktopExecParser: %f becomes the local path, shell-quoted; then split."""
    exec_line, _ = read_key(desktop_file, "Desktop Action transliterate", "Exec")
    assert exec_line.count("%f") == 1, exec_line
    return GLib.shell_parse_argv(exec_line.replace("%f", kio_quote(folder)))[1]


def nemo_escape(path, quote):
    """How Nemo's get_path escapes a path for the Quote= type it puts around it."""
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


def nemo_argv(action_file, folder, token):
    """Nemo's expand_action_string for one path token, then g_shell_parse_argv."""
    exec_line, key_file = read_key(action_file, "Nemo Action", "Exec")
    keys = key_file.get_keys("Nemo Action")[0]
    quote = key_file.get_string("Nemo Action", "Quote") if "Quote" in keys else ""
    marks = {"double": '"', "single": "'", "backtick": "`"}.get(quote, "")
    assert exec_line.count("%") == 1 and token in exec_line, exec_line
    inserted = marks + nemo_escape(folder, quote) + marks
    return GLib.shell_parse_argv(exec_line.replace(token, inserted))[1]


def make_tree(root, name):
    parent = tempfile.mkdtemp(dir=root)
    folder = os.path.join(parent, name)
    os.mkdir(folder)
    for entry, content in INSIDE.items():
        with open(os.path.join(folder, entry), "wb") as file:
            file.write(content)
    with open(os.path.join(parent, BESIDE), "wb") as file:
        file.write(b"beside")
    return parent, folder


def contents(folder):
    found = {}
    for entry in os.listdir(folder):
        path = os.path.join(folder, entry)
        if os.path.isfile(path):
            with open(path, "rb") as file:
                found[entry] = file.read()
        else:
            found[entry] = None
    return found


def check_run(label, argv, cwd, parent, folder, name, env):
    result = subprocess.run(argv, cwd=cwd, env=env, capture_output=True, timeout=30)
    problems = []
    if result.returncode != 0 or result.stdout or result.stderr:
        problems.append("status %d, output %r %r" % (result.returncode, result.stdout,
                                                      result.stderr))
    if contents(folder) != INSIDE_AFTER:
        problems.append("the folder holds %r" % sorted(contents(folder)))
    if contents(parent) != {BESIDE: b"beside", name: None}:
        problems.append("its parent holds %r" % sorted(contents(parent)))
    if problems:
        print("FAIL %s, folder %r, argv %r: %s" % (label, name, argv, "; ".join(problems)))
        return False
    print("ok   %s, folder %r" % (label, name))
    return True


def emulated_program_dir(root, program_dir, emulator):
    """A folder whose mp3translit runs the one in program_dir through the emulator."""
    wrapper_dir = os.path.join(root, "emulated")
    os.mkdir(wrapper_dir)
    wrapper = os.path.join(wrapper_dir, "mp3translit")
    command = emulator + [os.path.join(program_dir, "mp3translit")]
    with open(wrapper, "w", encoding="utf-8") as file:
        file.write('#!/bin/sh\nexec %s "$@"\n' % " ".join(shlex.quote(word) for word in command))
    os.chmod(wrapper, 0o755)
    return wrapper_dir


def main():
    source_dir, program_dir = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    dolphin = os.path.join(source_dir, "mp3translit-dolphin.desktop")
    nemo_here = os.path.join(source_dir, "mp3translit-here.nemo_action")
    nemo_folder = os.path.join(source_dir, "mp3translit-folder.nemo_action")
    nautilus = os.path.join(source_dir, "nautilus-script.sh")

    # Each way in: (label, argv for the folder, working directory given the parent and folder).
    # Dolphin and Nemo start actions in their own working directory, here the parent; Nautilus
    # starts a script in the folder being viewed, with the selected items' names as arguments.
    ways = [
        ("Dolphin, folder or background", lambda f: dolphin_argv(dolphin, f), lambda p, f: p),
        ("Nemo, background (%P)", lambda f: nemo_argv(nemo_here, f, "%P"), lambda p, f: p),
        ("Nemo, folder icon (%F)", lambda f: nemo_argv(nemo_folder, f, "%F"), lambda p, f: p),
        ("Nautilus, background", lambda f: [nautilus], lambda p, f: f),
        ("Nautilus, folder icon", lambda f: [nautilus, os.path.basename(f)], lambda p, f: p),
        ("Nautilus, folder icon by path", lambda f: [nautilus, f], lambda p, f: p),
    ]
    root = tempfile.mkdtemp(prefix="mp3translit-actions-")
    try:
        if sys.argv[3:]:
            program_dir = emulated_program_dir(root, program_dir, sys.argv[3:])
        env = dict(os.environ, PATH=program_dir + os.pathsep + os.environ.get("PATH", ""))
        passed = True
        for label, argv_for, cwd_for in ways:
            for name in HOSTILE_NAMES:
                parent, folder = make_tree(root, name)
                passed &= check_run(label, argv_for(folder), cwd_for(parent, folder), parent,
                                    folder, name, env)
    finally:
        shutil.rmtree(root)
    sys.exit(0 if passed else 1)


if __name__ == "__main__":
    main()
