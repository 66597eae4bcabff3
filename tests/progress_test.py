#!/usr/bin/python3
"""The progress line of the program just built, on a pseudo-terminal and in a pipe.

Each case runs the program in a fresh folder of its own, with standard error (and, where the case
says so, standard output) on a pseudo-terminal, a pipe or a file, and checks what reached each of
them, byte for byte where it matters, and what was renamed. MP3TRANSLIT_TEST_PROGRESS_MS=0, the
program's hook for tests, makes a run of a few hundred renames show what a long one shows.

Usage: progress_test.py PROGRAM [EMULATOR [ARGUMENT...]]
"""
import fcntl
import os
import pty
import re
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time

ERASE = b"\r\x1b[K"
# A progress line as drawn on a terminal: back to the start of the line, the text, the rest of
# the line erased.
DRAWN = re.compile(rb"\rmp3translit: (folder [^\r\n\x1b]*)\x1b\[K")
SONGS = 300


def make_folder(root, name, songs=SONGS):
    folder = os.path.join(root, name)
    os.makedirs(folder)
    for number in range(songs):
        with open(os.path.join(folder, "Песня %03d.mp3" % number), "wb") as file:
            file.write(b"song %d" % number)
    return folder


def renamed_whole(folder, songs=SONGS):
    """True when every song has its Latin name and its own content."""
    wanted = {"Pesnya %03d.mp3" % number: b"song %d" % number for number in range(songs)}
    found = {}
    for entry in os.listdir(folder):
        with open(os.path.join(folder, entry), "rb") as file:
            found[entry] = file.read()
    return found == wanted


def read_all(descriptor, process, seconds=60):
    """Everything the program writes on the terminal whose master is `descriptor`, until it ends
    and the terminal has nothing more, or `seconds` have passed."""
    data = b""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        ready, _, _ = select.select([descriptor], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(descriptor, 65536)
            except OSError:  # EIO: every copy of the terminal's other side is closed
                break
            if not chunk:
                break
            data += chunk
        elif process.poll() is not None:
            # Ended, and nothing left to read within the wait just made.
            break
    return data


def run(command, cwd, arguments, stdout, stderr, pace="0", columns=None, language=None):
    """Runs the program with standard output and error as named: "pty" (one terminal for both
    where both say so), "pipe" or "file". Returns (exit status, output bytes, error bytes), the
    terminal's bytes under each stream written to it. `columns`: the terminal's width."""
    env = {"PATH": "/usr/bin:/bin", "LANG": "C.UTF-8"}
    if language is not None:
        env["LANGUAGE"] = language
    if pace is not None:
        env["MP3TRANSLIT_TEST_PROGRESS_MS"] = pace
    master, slave = pty.openpty()
    if columns is not None:
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    output_file = tempfile.TemporaryFile()
    streams = {"pty": slave, "pipe": subprocess.PIPE, "file": output_file}
    try:
        process = subprocess.Popen(command + arguments, cwd=cwd, env=env,
                                   stdin=subprocess.DEVNULL, stdout=streams[stdout],
                                   stderr=streams[stderr])
        os.close(slave)
        slave = None
        piped = b""
        reader = None
        if stdout == "pipe" or stderr == "pipe":
            # Read beside the terminal: a terminal left unread fills, and the program waits.
            pipe = process.stdout if stdout == "pipe" else process.stderr
            chunks = []
            reader = threading.Thread(target=lambda: chunks.append(pipe.read()))
            reader.start()
        terminal = read_all(master, process)
        if reader is not None:
            reader.join(timeout=60)
            piped = b"".join(chunks)
        process.wait(timeout=60)
    finally:
        os.close(master)
        if slave is not None:
            os.close(slave)
    output_file.seek(0)
    filed = output_file.read()
    output_file.close()
    by_kind = {"pty": terminal, "file": filed}
    out = piped if stdout == "pipe" else by_kind[stdout]
    err = piped if stderr == "pipe" else by_kind[stderr]
    return process.returncode, out, err


class Checks:
    def __init__(self):
        self.failed = []

    def check(self, name, problems):
        if problems:
            print("FAIL %s: %s" % (name, "; ".join(problems)))
            self.failed.append(name)
        else:
            print("ok   %s" % name)


def case_terminal_shows_then_erases(command, root):
    folder = make_folder(root, "terminal")
    status, _, err = run(command, root, [folder], "pty", "pty")
    problems = []
    texts = [match.group(1) for match in DRAWN.finditer(err)]
    if status != 0:
        problems.append("status %d" % status)
    if not texts:
        problems.append("no progress line drawn: %r" % err[:300])
    elif not texts[-1].startswith(b"folder 1/1: %d done, %d renamed" % (SONGS, SONGS)):
        problems.append("last line drawn %r" % texts[-1])
    if b"left here" not in b"".join(texts):
        problems.append("never said how many are left")
    if not err.endswith(ERASE):
        problems.append("not erased at the end: %r" % err[-120:])
    if DRAWN.sub(b"", err).replace(ERASE, b"") != b"":
        problems.append("more than progress on the terminal: %r" % DRAWN.sub(b"", err)[:300])
    if not renamed_whole(folder):
        problems.append("not every song renamed")
    return problems


def case_short_run_shows_nothing(command, root):
    """Without the test hook: a run that takes less than a second shows nothing at all."""
    folder = make_folder(root, "short", 20)
    status, _, err = run(command, root, [folder], "pty", "pty", pace=None)
    problems = []
    if status != 0 or err:
        problems.append("status %d, terminal %r" % (status, err[:300]))
    if not renamed_whole(folder, 20):
        problems.append("not every song renamed")
    return problems


def case_pipe_without_option(command, root):
    folder = make_folder(root, "pipe")
    status, out, err = run(command, root, [folder], "file", "pipe")
    problems = []
    if status != 0 or out or err:
        problems.append("status %d, output %r, error %r" % (status, out[:200], err[:200]))
    if not renamed_whole(folder):
        problems.append("not every song renamed")
    return problems


def case_pipe_with_option(command, root):
    folder = make_folder(root, "forced")
    status, out, err = run(command, root, ["--progress", folder], "file", "pipe")
    problems = []
    if status != 0 or out:
        problems.append("status %d, output %r" % (status, out[:200]))
    records = err.split(b"\r")
    # Records ending in a carriage return, the last followed by a line feed.
    if len(records) < 2 or records[-1] != b"\n":
        problems.append("not records ending in \\r, then \\n: %r" % err[-200:])
    elif not all(record.startswith(b"mp3translit: folder 1/1: ") for record in records[:-1]):
        problems.append("a record that is not progress: %r" % err[:300])
    if b"\x1b" in err:
        problems.append("terminal sequences in a pipe")
    if not renamed_whole(folder):
        problems.append("not every song renamed")
    return problems


def case_verbose_to_file_stays_clean(command, root):
    folder = make_folder(root, "verbose")
    status, out, err = run(command, root, ["-v", folder], "file", "pty")
    problems = []
    lines = out.splitlines(keepends=True)
    if status != 0 or len(lines) != SONGS:
        problems.append("status %d, %d lines" % (status, len(lines)))
    if any(not line.startswith(b"renamed: ") or b"\r" in line or b"\x1b" in line
           for line in lines):
        problems.append("a line that is not a -v line: %r" % out[:300])
    if not DRAWN.search(err) or not err.endswith(ERASE):
        problems.append("no progress on the terminal, or not erased: %r" % err[-200:])
    return problems


def case_output_into_another_program(command, root):
    """`-v | less`: another program draws what it reads on the terminal the progress would be
    drawn on, so the line waits for --progress."""
    problems = []
    folder = make_folder(root, "piped")
    status, out, err = run(command, root, ["-v", folder], "pipe", "pty")
    if status != 0 or len(out.splitlines()) != SONGS or err:
        problems.append("status %d, %d lines, terminal %r" % (status, len(out.splitlines()),
                                                              err[:200]))
    forced = make_folder(root, "forced")
    status, out, err = run(command, root, ["-v", "--progress", forced], "pipe", "pty")
    if status != 0 or not DRAWN.search(err) or not err.endswith(ERASE):
        problems.append("with --progress: status %d, terminal %r" % (status, err[-200:]))
    return problems


def case_verbose_on_the_same_terminal(command, root):
    """Each -v line on a line of its own: the progress is erased before it and drawn after."""
    folder = make_folder(root, "same")
    status, out, _ = run(command, root, ["-v", folder], "pty", "pty")
    problems = []
    if status != 0:
        problems.append("status %d" % status)
    # The terminal turns each "\n" into "\r\n".
    written = out.replace(b"\r\n", b"\n")
    starts = [match.start() for match in re.finditer(rb"renamed: ", written)]
    if len(starts) != SONGS:
        problems.append("%d -v lines" % len(starts))
    if not DRAWN.search(written):
        problems.append("no progress drawn")
    for start in starts:
        before = written[:start]
        if not (before.endswith(ERASE) or before.endswith(b"\n") or start == 0):
            problems.append("a -v line after %r" % before[-80:])
            break
    if not written.endswith(ERASE):
        problems.append("not erased at the end: %r" % written[-120:])
    return problems


def case_bare_run_silent(command, root):
    """The run without arguments shows nothing, even on a terminal with the hook set."""
    folder = make_folder(root, "bare")
    status, _, err = run(command, folder, [], "pty", "pty")
    problems = []
    if status != 0 or err:
        problems.append("status %d, terminal %r" % (status, err[:300]))
    if not renamed_whole(folder):
        problems.append("not every song renamed")
    return problems


def case_error_erases_first(command, root):
    """An error written during the run (a subfolder the user may not list) begins at the start
    of a clean line, and the progress goes on below it."""
    folder = make_folder(root, "error")
    closed = os.path.join(folder, "Закрыта")
    os.makedirs(closed)
    os.chmod(closed, 0)
    prefix = []
    if os.geteuid() == 0:
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            return ["setpriv is missing (package util-linux)"]
        prefix = [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"]
        os.chmod(root, 0o777)
        os.chmod(folder, 0o777)
    status, _, err = run(prefix + command, root, ["-r", folder], "pty", "pty")
    os.chmod(closed, 0o755)
    problems = []
    message = b"mp3translit: cannot list '%s/\xd0\x97\xd0\xb0\xd0\xba\xd1\x80\xd1\x8b\xd1\x82" \
              b"\xd0\xb0': permission denied\r\n" % folder.encode()
    at = err.find(message)
    if status != 0 or at < 0:
        problems.append("status %d, no error message: %r" % (status, err[-300:]))
    elif not (err[:at].endswith(ERASE) or at == 0):
        problems.append("the message follows %r" % err[max(0, at - 80):at])
    if not err.endswith(ERASE):
        problems.append("not erased at the end: %r" % err[-120:])
    return problems


def case_cut_to_the_width(command, root):
    """A line wider than the terminal would wrap, and the carriage return that begins the next
    would go back to the start of its last row only: every line drawn fits in one row."""
    folder = make_folder(root, "narrow")
    status, _, err = run(command, root, [folder], "pty", "pty", columns=40)
    texts = [match.group(0) for match in DRAWN.finditer(err)]
    problems = []
    if status != 0 or not texts:
        problems.append("status %d, nothing drawn: %r" % (status, err[:200]))
    widest = max((len(text.decode()) - len("\r\x1b[K") for text in texts), default=0)
    if widest > 39:
        problems.append("a line %d characters wide on a terminal of 40" % widest)
    if not err.endswith(ERASE):
        problems.append("not erased at the end")
    return problems


def case_in_russian(command, root):
    """In the user's language, from the catalog the build made."""
    folder = make_folder(root, "russian")
    status, _, err = run(command, root, [folder], "pty", "pty", language="ru")
    wanted = "mp3translit: папка 1/1: готово %d, переименовано %d" % (SONGS, SONGS)
    texts = [text.decode() for text in re.findall(rb"\rmp3translit: [^\r\n\x1b]*\x1b\[K", err)]
    if status != 0 or not texts or not any(wanted in text for text in texts):
        return ["status %d, drawn %r" % (status, texts[-2:])]
    return []


CASES = [
    ("on a terminal: drawn, then erased", case_terminal_shows_then_erases),
    ("a run shorter than a second shows nothing", case_short_run_shows_nothing),
    ("a pipe without --progress gets nothing", case_pipe_without_option),
    ("a pipe with --progress gets records", case_pipe_with_option),
    ("-v into a file, progress on the terminal: the file holds -v lines only",
     case_verbose_to_file_stays_clean),
    ("-v into a pipe, error on the terminal: nothing drawn unless --progress",
     case_output_into_another_program),
    ("-v on the same terminal: each line on a clean line", case_verbose_on_the_same_terminal),
    ("the run without arguments shows nothing", case_bare_run_silent),
    ("an error message begins on a clean line", case_error_erases_first),
    ("a terminal 40 columns wide: every line fits in one row", case_cut_to_the_width),
    ("in Russian", case_in_russian),
]


def main():
    program = os.path.abspath(sys.argv[1])
    if not (os.path.isfile(program) and os.access(program, os.X_OK)):
        sys.exit("The program to test is missing: %s (build it first)" % program)
    command = sys.argv[2:] + [program]
    checks = Checks()
    for name, case in CASES:
        root = tempfile.mkdtemp(prefix="mp3translit-progress-")
        try:
            checks.check(name, case(command, root))
        finally:
            for folder, _, _ in os.walk(root):
                os.chmod(folder, 0o755)
            shutil.rmtree(root)
    sys.exit(1 if checks.failed else 0)


if __name__ == "__main__":
    main()
