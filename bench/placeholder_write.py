#!/usr/bin/env python3
"""How often a write made on the server into the program's placeholder is lost, on a share.

Where a file system has neither RENAME_NOREPLACE nor links the program can confirm (sshfs,
smbnetfs, rclone, GVFS), it claims the Latin name with an empty placeholder, checks that the
placeholder is still empty, then renames onto it. Another program on the server writing into the
placeholder between its creation and the last check must be seen by that check. This script runs
the program under strace in a folder of one file, `Звезда.mp3`; the moment strace shows the
placeholder `Zvezda.mp3` created, it writes into that file on the server's side, then lets the
check run. Afterwards the server's words must still be on disk, under some name.

  --hold-us N    hold every status call at its entry for N microseconds (strace inject), so that
                 the write always lands before the check; 0 lets it land where it lands.
Also reports the window itself: from the placeholder's creation to the end of the last status
call before the rename, from strace's timestamps in runs without a hold (strace slows every call,
so the real window is narrower).

Run through tests/scripts/test-net.sh, which mounts the share and gives the server's folder:
  MP3TRANSLIT_NET_RUN="python3 bench/placeholder_write.py --program build/default/cli/mp3translit" \\
    bash tests/scripts/test-net.sh build/default sshfs
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys

PLACEHOLDER = "Zvezda.mp3"
SERVERS_WORDS = b"the server's words"
# mknodat, or the exclusive openat where a file system refuses mknod.
CREATE = re.compile(r'^(\d+\.\d+) (?:mknodat\(\d+, "Zvezda\.mp3", S_IFREG[^)]*\) = 0|'
                    r'openat\(\d+, "Zvezda\.mp3", [^)]*O_CREAT\|O_EXCL[^)]*\) = \d+)')
STATUS = re.compile(r'^(\d+\.\d+) (statx|newfstatat|fstat)\(.*\) = 0 <(\d+\.\d+)>')
RENAME = re.compile(r'^(\d+\.\d+) renameat2?\(\d+, "[^"]*", \d+, "Zvezda\.mp3"')


def one_round(args, folder, server_folder, hold_us):
    os.mkdir(folder)
    with open(os.path.join(folder, "Звезда.mp3"), "wb") as file:
        file.write(b"star")
    command = ["strace", "-qq", "-ttt", "-T", "-e", "signal=none",
               "-e", "trace=mknodat,openat,statx,newfstatat,fstat,renameat,renameat2,linkat,unlinkat"]
    if hold_us:
        command += ["-e", "inject=statx,newfstatat,fstat:delay_enter=%d" % hold_us]
    command += [os.path.abspath(args.program)]
    run = subprocess.Popen(command, cwd=folder, stderr=subprocess.PIPE, text=True)
    created = None
    last_status = None
    renamed_at = None
    wrote = False
    trace = []
    for line in run.stderr:
        trace.append(line)
        if created is None and CREATE.match(line):
            created = float(CREATE.match(line).group(1))
            if server_folder:
                # Into the file as it is, as a program on the server would: no create, no truncate.
                # (Where the share has not made it on the server yet, there is nothing to write into.)
                try:
                    descriptor = os.open(os.path.join(server_folder, PLACEHOLDER), os.O_WRONLY)
                except FileNotFoundError:
                    continue
                os.write(descriptor, SERVERS_WORDS)
                os.close(descriptor)
                wrote = True
            continue
        status = STATUS.match(line)
        if created is not None and renamed_at is None and status:
            last_status = float(status.group(1)) + float(status.group(3))
        if created is not None and RENAME.match(line):
            renamed_at = float(RENAME.match(line).group(1))
    run.wait()
    contents = []
    for name in os.listdir(server_folder or folder):
        with open(os.path.join(server_folder or folder, name), "rb") as file:
            contents.append(file.read())
    shutil.rmtree(folder)
    path = ("placeholder" if created is not None else
            "link" if any(" linkat(" in line for line in trace) else "flag or other")
    window = (last_status - created) if created is not None and last_status else None
    lost = wrote and SERVERS_WORDS not in contents
    return path, wrote, lost, window


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--hold-us", type=int, default=300000)
    parser.add_argument("folder", help="a folder on the share")
    args = parser.parse_args()
    server_folder = os.environ.get("MP3TRANSLIT_NET_SERVER_FOLDER", "")
    if not server_folder:
        sys.exit("no MP3TRANSLIT_NET_SERVER_FOLDER: the server's side of the folder is not known")
    paths = set()
    lost = 0
    written = 0
    for i in range(args.rounds):
        name = "placeholder-write-%d" % i
        path, wrote, was_lost, _ = one_round(args, os.path.join(args.folder, name),
                                             os.path.join(server_folder, name), args.hold_us)
        paths.add(path)
        written += wrote
        lost += was_lost
    windows = []
    for i in range(args.rounds):
        name = "placeholder-window-%d" % i
        _, _, _, window = one_round(args, os.path.join(args.folder, name), "", 0)
        if window is not None:
            windows.append(window)
    print("path taken: %s" % ", ".join(sorted(paths)))
    print("server's write held into the placeholder for %d us: lost %d of %d (written %d; in the "
          "other rounds the placeholder was not on the server yet)"
          % (args.hold_us, lost, args.rounds, written))
    if windows:
        print("window, creation to the end of the last check, under strace: median %.2f ms, "
              "min %.2f, max %.2f (%d runs)" % (statistics.median(windows) * 1e3,
                                                min(windows) * 1e3, max(windows) * 1e3,
                                                len(windows)))


if __name__ == "__main__":
    main()
