#!/usr/bin/python3
"""What --notify shows, checked through a stand-in notification service.

The program just built runs in fresh folders, with a session bus of the test's own on which a
stand-in service owns the notification name and records every Notify call. Each case gives the
folders, the arguments and which senders are on PATH (notify-send, gdbus, or neither), and what
must come of it: the exit status, the one notification (title and body, exactly), or, where no
sender can be started, the same text on standard error, and what was renamed.

Usage: notify_test.py PROGRAM NOTIFICATION_SERVICE [EMULATOR [ARGUMENT...]]

With an emulator (a cross build tested under qemu-user), the program runs through it.
"""
import importlib.util
import os
import shutil
import subprocess
import sys
import tempfile
import time

INSIDE = {"Звезда.mp3": b"star", "Zvezda.mp3": b"taken", "Песня.mp3": b"song",
          "Latin.mp3": b"latin"}
RENAMED = {"Звезда.mp3": b"star", "Zvezda.mp3": b"taken", "Pesnya.mp3": b"song",
           "Latin.mp3": b"latin"}
LATIN_ONLY = {"Latin.mp3": b"latin"}

# The folders' names: markup characters, which the body must carry as entities, and bytes that
# are no text at all, which it must show escaped.
MARKUP_FOLDER = "Кино & <Друзья>"
ODD_FOLDER = b"new\nline \xff"

TALLY = "1 renamed, 1 kept (1 name taken)"
TALLY_RU = "1 файл переименован, 1 файл оставлен как есть (имя занято: 1)"


# A folder whose name holds a right-to-left override, which must show escaped, not reversed.
BIDI_FOLDER = "Кино\u202e3pm"

# Stand-ins for notify-send: one that never ends, as on a session bus whose notification
# service never starts, and one that shows the notification and then exits 1.
HANGING = "#!/bin/sh\nexec /bin/sleep 30\n"
SHOWS_THEN_FAILS = '#!/bin/sh\n/usr/bin/notify-send "$@"\nexit 1\n'


class Case:
    def __init__(self, name, arguments, folders, senders, status, summary, body,
                 after=None, as_other_user=False, stdout=False, scripts=None, fallback=None,
                 language=None):
        self.name = name
        self.arguments = arguments  # "{MARKUP}" and "{ODD}" stand for the folders' paths
        self.folders = folders      # folder name -> its files
        self.senders = senders      # what is on PATH: "notify-send", "gdbus"
        self.status = status
        self.summary = summary      # None: no notification may be sent
        self.body = body            # "{MARKUP}", "{ODD}" and "{MARKUP_ESCAPED}" as above
        self.after = after or {}    # folder name -> its files afterwards (default: unchanged)
        self.as_other_user = as_other_user
        self.stdout = stdout
        self.scripts = scripts or {}  # sender -> the script that stands in for it
        # Whether the text goes to standard error too (as where no sender can be started).
        self.fallback = fallback if fallback is not None else senders == ()
        self.language = language  # LANGUAGE, which C.UTF-8 heeds; None: none set


BOTH = ("notify-send", "gdbus")
CASES = [
    Case("renamed and kept", ["--notify", "--", "{MARKUP}"], {MARKUP_FOLDER: INSIDE}, BOTH, 0,
         "mp3translit: " + TALLY, "{MARKUP_ESCAPED}: " + TALLY, {MARKUP_FOLDER: RENAMED}),
    Case("nothing to rename", ["--notify", "{MARKUP}"], {MARKUP_FOLDER: LATIN_ONLY}, BOTH, 0,
         "mp3translit: nothing to rename", "{MARKUP_ESCAPED}: nothing to rename"),
    Case("two folders, one with a name of odd bytes", ["--notify", "--", "{MARKUP}", "{ODD}"],
         {MARKUP_FOLDER: INSIDE, ODD_FOLDER: INSIDE}, BOTH, 0,
         "mp3translit: 2 renamed, 2 kept (2 name taken)",
         "{MARKUP_ESCAPED}: " + TALLY + "\n{ODD_ESCAPED}: " + TALLY,
         {MARKUP_FOLDER: RENAMED, ODD_FOLDER: RENAMED}),
    Case("preview", ["-n", "--notify", "{MARKUP}"], {MARKUP_FOLDER: INSIDE}, BOTH, 0,
         "mp3translit: 1 to rename, 1 to keep (1 name taken)",
         "{MARKUP_ESCAPED}: 1 to rename, 1 to keep (1 name taken)", stdout=True),
    Case("folder gone", ["--notify", "--", "{MARKUP}/gone"], {MARKUP_FOLDER: INSIDE}, BOTH, 2,
         "mp3translit: nothing renamed",
         "cannot list '{MARKUP_ESCAPED}/gone': no such file or folder"),
    Case("empty folder name", ["--notify", "--", ""], {}, BOTH, 2,
         "mp3translit: nothing renamed", "'': no folder named"),
    Case("unknown option", ["--notify", "--frobnicate", "{MARKUP}"], {MARKUP_FOLDER: INSIDE},
         BOTH, 2, "mp3translit: nothing renamed", "unrecognized option '--frobnicate'"),
    Case("read-only folder", ["--notify", "--", "{MARKUP}"], {MARKUP_FOLDER: INSIDE}, BOTH, 0,
         "mp3translit: 2 kept (1 name taken, 1 permission denied)",
         "{MARKUP_ESCAPED}: cannot rename in it (permission denied), nothing renamed",
         as_other_user=True),
    Case("through gdbus", ["--notify", "--", "{MARKUP}"], {MARKUP_FOLDER: INSIDE}, ("gdbus",),
         0, "mp3translit: " + TALLY, "{MARKUP_ESCAPED}: " + TALLY, {MARKUP_FOLDER: RENAMED}),
    Case("through gdbus, odd bytes", ["--notify", "--", "{ODD}"], {ODD_FOLDER: INSIDE},
         ("gdbus",), 0, "mp3translit: " + TALLY, "{ODD_ESCAPED}: " + TALLY,
         {ODD_FOLDER: RENAMED}),
    # notify-send must not read a body that begins with "-" as an option.
    Case("folder named with a leading dash", ["--notify", "--", "-Кино"], {"-Кино": INSIDE},
         ("notify-send",), 0, "mp3translit: " + TALLY, "-Кино: " + TALLY, {"-Кино": RENAMED}),
    Case("no sender: standard error", ["--notify", "--", "{MARKUP}"], {MARKUP_FOLDER: INSIDE},
         (), 0, None, None, {MARKUP_FOLDER: RENAMED}),
    Case("without --notify: nothing", ["{MARKUP}"], {MARKUP_FOLDER: INSIDE}, BOTH, 0, None, None,
         {MARKUP_FOLDER: RENAMED}),
    Case("a folder named twice counts once", ["--notify", "--", "{MARKUP}", "{MARKUP}/"],
         {MARKUP_FOLDER: INSIDE}, BOTH, 0, "mp3translit: " + TALLY,
         "{MARKUP_ESCAPED}: " + TALLY, {MARKUP_FOLDER: RENAMED}),
    Case("a right-to-left override shown escaped", ["--notify", "--", "{BIDI}"],
         {BIDI_FOLDER: INSIDE}, BOTH, 0, "mp3translit: " + TALLY, "{BIDI_ESCAPED}: " + TALLY,
         {BIDI_FOLDER: RENAMED}),
    Case("notify-send that hangs: stopped, the text on standard error",
         ["--notify", "--", "{MARKUP}"], {MARKUP_FOLDER: INSIDE}, BOTH, 0, None, None,
         {MARKUP_FOLDER: RENAMED}, scripts={"notify-send": HANGING}, fallback=True),
    Case("notify-send that shows it and exits 1: no second notification",
         ["--notify", "--", "{MARKUP}"], {MARKUP_FOLDER: INSIDE}, BOTH, 0, "mp3translit: " + TALLY,
         "{MARKUP_ESCAPED}: " + TALLY, {MARKUP_FOLDER: RENAMED},
         scripts={"notify-send": SHOWS_THEN_FAILS}, fallback=True),
    # In the user's language, from the catalog the build made beside the program.
    Case("in Russian", ["--notify", "--", "{MARKUP}"], {MARKUP_FOLDER: INSIDE}, BOTH, 0,
         "mp3translit: " + TALLY_RU, "{MARKUP_ESCAPED}: " + TALLY_RU, {MARKUP_FOLDER: RENAMED},
         language="ru"),
    Case("a usage error in Russian", ["--notify", "--frobnicate", "{MARKUP}"],
         {MARKUP_FOLDER: INSIDE}, BOTH, 2, "mp3translit: ничего не переименовано",
         "нераспознанный параметр «--frobnicate»", language="ru"),
]


def fill(text, paths):
    """Puts the folders' paths into a case's text: as given, or as the body shows them."""
    markup = os.fsdecode(paths.get(MARKUP_FOLDER, b""))
    escaped_markup = markup.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    odd = os.fsdecode(paths.get(ODD_FOLDER, b""))
    escaped_odd = os.fsdecode(paths.get(ODD_FOLDER, b"")).replace("\n", "\\n").replace(
        "\udcff", "\\xff")
    bidi = os.fsdecode(paths.get(BIDI_FOLDER, b""))
    escaped_bidi = bidi.replace("\u202e", "\\u{202E}")
    return (text.replace("{MARKUP_ESCAPED}", escaped_markup).replace("{MARKUP}", markup)
            .replace("{ODD_ESCAPED}", escaped_odd).replace("{ODD}", odd)
            .replace("{BIDI_ESCAPED}", escaped_bidi).replace("{BIDI}", bidi))


def write_files(folder, files):
    os.makedirs(folder, exist_ok=True)
    for entry, content in files.items():
        with open(os.path.join(folder, os.fsencode(entry)), "wb") as file:
            file.write(content)


def contents(folder):
    found = {}
    for entry in os.listdir(folder):
        with open(os.path.join(folder, entry), "rb") as file:
            found[os.fsdecode(entry)] = file.read()
    return found


def senders_folder(root, senders, scripts=None):
    """A folder holding only the senders given, for PATH; those in `scripts` as stand-ins."""
    folder = tempfile.mkdtemp(dir=root)
    os.chmod(folder, 0o755)
    for sender in senders:
        if sender in (scripts or {}):
            path = os.path.join(folder, sender)
            with open(path, "w", encoding="utf-8") as file:
                file.write(scripts[sender])
            os.chmod(path, 0o755)
            continue
        found = shutil.which(sender, path="/usr/bin:/bin")
        if found is None:
            raise SystemExit("%s is missing (package %s)" % (
                sender, {"notify-send": "libnotify-bin", "gdbus": "libglib2.0-bin"}[sender]))
        os.symlink(found, os.path.join(folder, sender))
    return folder


def other_user_prefix():
    """How to run the program as a user who may list the test's folders but not change them."""
    if os.geteuid() != 0:
        return []
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        raise SystemExit("setpriv is missing (package util-linux)")
    return [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"]


def run_case(case, command, session, root):
    problems = []
    parent = tempfile.mkdtemp(dir=root)
    os.chmod(parent, 0o755)
    paths = {}
    for name, files in case.folders.items():
        path = os.path.join(os.fsencode(parent), os.fsencode(name))
        write_files(path, files)
        paths[name] = path
    prefix = []
    if case.as_other_user:
        prefix = other_user_prefix()
        for path in paths.values():
            os.chmod(path, 0o555)
    env = {"PATH": senders_folder(root, case.senders, case.scripts),
           "DBUS_SESSION_BUS_ADDRESS": session.address, "LANG": "C.UTF-8"}
    if case.language:
        env["LANGUAGE"] = case.language
    arguments = [os.fsencode(fill(argument, paths)) for argument in case.arguments]
    sent_before = len(session.notifications())
    try:
        # Well within the 30 s a hanging stand-in sleeps: the program must not wait for it.
        result = subprocess.run(prefix + command + arguments, cwd=parent, env=env,
                                capture_output=True, timeout=20)
    except subprocess.TimeoutExpired:
        print("FAIL %s: still running after 20 s" % case.name)
        return False
    sent = session.notifications()[sent_before:]

    if result.returncode != case.status:
        problems.append("status %d" % result.returncode)
    if bool(result.stdout) != case.stdout:
        problems.append("standard output %r" % result.stdout)
    wanted_stderr = b""
    if case.status == 2:
        wanted_stderr = None  # the usage error, which the command line's own tests check
    elif case.fallback and "--notify" in case.arguments:
        wanted_stderr = ("mp3translit: " + TALLY + "\n" +
                         fill("{MARKUP}: ", paths) + TALLY + "\n").encode()
    elif case.as_other_user:
        wanted_stderr = None  # the folder's refusal, which the command line's tests check
    if wanted_stderr is not None and result.stderr != wanted_stderr:
        problems.append("standard error %r" % result.stderr)
    if case.summary is None:
        if sent:
            problems.append("notifications sent: %r" % sent)
    elif len(sent) != 1:
        problems.append("%d notifications sent: %r" % (len(sent), sent))
    else:
        app_name, _, icon, summary, body = sent[0][:5]
        wanted = ("mp3translit", "edit-rename", case.summary, fill(case.body, paths))
        if (app_name, icon, summary, body) != wanted:
            problems.append("sent %r, not %r" % ((app_name, icon, summary, body), wanted))
    for name, path in paths.items():
        os.chmod(path, 0o755)
        if contents(path) != case.after.get(name, case.folders[name]):
            problems.append("%r holds %r" % (name, sorted(contents(path))))
    if problems:
        print("FAIL %s: %s" % (case.name, "; ".join(problems)))
        return False
    print("ok   %s" % case.name)
    return True


def check_many_folders(command, session, root):
    """2,500 folders of long names: a body as long as all of them would be more than one
    argument may hold, and show nothing. The body names the first ten and counts the rest."""
    parent = tempfile.mkdtemp(dir=root)
    folders = []
    for number in range(2500):
        folder = os.path.join(parent, "Альбом номер %04d с очень длинным названием" % number)
        folder_bytes = os.fsencode(folder)
        write_files(folder_bytes, {"Песня.mp3": b"song"})
        folders.append(folder)
    env = {"PATH": senders_folder(root, BOTH), "DBUS_SESSION_BUS_ADDRESS": session.address,
           "LANG": "C.UTF-8"}
    sent_before = len(session.notifications())
    result = subprocess.run(command + ["--notify", "--"] + folders, cwd=parent, env=env,
                            capture_output=True, timeout=60)
    sent = session.notifications()[sent_before:]
    body = "\n".join(["%s: 1 renamed" % folder for folder in folders[:10]] +
                     ["and 2490 more folders"])
    wanted = [("mp3translit: 2500 renamed", body)]
    problems = []
    if result.returncode != 0 or result.stdout or result.stderr:
        problems.append("status %d, output %r %r" % (result.returncode, result.stdout[:200],
                                                    result.stderr[:200]))
    if [(notification[3], notification[4]) for notification in sent] != wanted:
        problems.append("sent %r" % [(n[3], n[4][:300]) for n in sent])
    if problems:
        print("FAIL 2,500 folders: %s" % "; ".join(problems))
        return False
    print("ok   2,500 folders: the first ten named, the rest counted")
    return True


def check_progress_replaced(command, session, root, senders):
    """A run that takes long enough (the test hook makes a few hundred renames so) shows a
    notification that it is under way, updates it in place, and ends with the last one in its
    place: every notification after the first replaces the first."""
    parent = tempfile.mkdtemp(dir=root)
    folder = os.path.join(parent, "Альбом")
    songs = {"Песня %03d.mp3" % number: b"song %d" % number for number in range(300)}
    write_files(os.fsencode(folder), songs)
    env = {"PATH": senders_folder(root, senders), "DBUS_SESSION_BUS_ADDRESS": session.address,
           "LANG": "C.UTF-8", "MP3TRANSLIT_TEST_PROGRESS_MS": "0"}
    sent_before = len(session.notifications())
    result = subprocess.run(command + ["--notify", "--", folder], cwd=parent, env=env,
                            capture_output=True, timeout=60)
    sent = session.notifications()[sent_before:]
    problems = []
    if result.returncode != 0 or result.stdout or result.stderr:
        problems.append("status %d, output %r %r" % (result.returncode, result.stdout[:200],
                                                    result.stderr[:200]))
    if len(sent) < 2:
        problems.append("%d notifications sent: %r" % (len(sent), sent))
    else:
        first, last = sent[0], sent[-1]
        updates = sent[:-1]
        if first[1] != 0:
            problems.append("the first replaces %r" % first[1])
        # The stand-in gave the first the next id it counts.
        ids = {notification[1] for notification in sent[1:]}
        if len(ids) != 1 or 0 in ids:
            problems.append("not all in place of one: %r" % sorted(ids))
        if any(notification[3] != "mp3translit: under way" or
               not notification[4].startswith("folder 1/1: ") for notification in updates):
            problems.append("an update says %r" % [(n[3], n[4]) for n in updates][:3])
        wanted = ("mp3translit: 300 renamed", "%s: 300 renamed" % folder)
        if (last[3], last[4]) != wanted:
            problems.append("the last says %r, not %r" % ((last[3], last[4]), wanted))
    renamed = {name.replace("Песня", "Pesnya"): content for name, content in songs.items()}
    if contents(folder) != renamed:
        problems.append("not every song renamed")
    name = "a long run through %s: under way, then replaced by the last" % " and ".join(senders)
    if problems:
        print("FAIL %s: %s" % (name, "; ".join(problems)))
        return False
    print("ok   %s" % name)
    return True


def check_hanging_sender_holds_nothing(command, session, root):
    """A notify-send that never ends, started for the notification of a long run: the renames go
    on without waiting for it, and the run still ends within the time limit, its text on
    standard error."""
    parent = tempfile.mkdtemp(dir=root)
    folder = os.path.join(parent, "Альбом")
    songs = {"Песня %03d.mp3" % number: b"song %d" % number for number in range(300)}
    write_files(os.fsencode(folder), songs)
    env = {"PATH": senders_folder(root, BOTH, {"notify-send": HANGING}),
           "DBUS_SESSION_BUS_ADDRESS": session.address, "LANG": "C.UTF-8",
           "MP3TRANSLIT_TEST_PROGRESS_MS": "0"}
    sent_before = len(session.notifications())
    started = time.monotonic()
    result = subprocess.run(command + ["--notify", "--", folder], cwd=parent, env=env,
                            capture_output=True, timeout=60)
    took = time.monotonic() - started
    sent = session.notifications()[sent_before:]
    problems = []
    # The 5 s the notification may take, and time to spare for a slow machine.
    if took > 15:
        problems.append("took %.1f s" % took)
    wanted_stderr = ("mp3translit: 300 renamed\n%s: 300 renamed\n" % folder).encode()
    if result.returncode != 0 or result.stderr != wanted_stderr or sent:
        problems.append("status %d, error %r, sent %r" % (result.returncode, result.stderr[:300],
                                                           sent))
    renamed = {name.replace("Песня", "Pesnya"): content for name, content in songs.items()}
    if contents(folder) != renamed:
        problems.append("not every song renamed")
    name = "a notify-send that hangs for a long run holds nothing"
    if problems:
        print("FAIL %s: %s" % (name, "; ".join(problems)))
        return False
    print("ok   %s" % name)
    return True


def main():
    program, service = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if not (os.path.isfile(program) and os.access(program, os.X_OK)):
        sys.exit("The program to test is missing: %s (build it first)" % program)
    command = sys.argv[3:] + [program]
    module_spec = importlib.util.spec_from_file_location("notification_service", service)
    notification_service = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(notification_service)

    root = tempfile.mkdtemp(prefix="mp3translit-notify-")
    try:
        with notification_service.Session(root) as session:
            passed = all([run_case(case, command, session, root) for case in CASES] +
                         [check_many_folders(command, session, root),
                          check_progress_replaced(command, session, root, BOTH),
                          check_progress_replaced(command, session, root, ("gdbus",)),
                          check_hanging_sender_holds_nothing(command, session, root)])
    finally:
        for folder, _, _ in os.walk(root):
            os.chmod(folder, 0o755)
        shutil.rmtree(root)
    sys.exit(0 if passed else 1)


if __name__ == "__main__":
    main()
