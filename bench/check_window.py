#!/usr/bin/env python3
"""The width of the window the fallback renames leave, on the file system of a folder.

Where the file system has no RENAME_NOREPLACE, the last check that a name is still ours comes a
few system calls before the step that drops or replaces a name (the unlink of the old name after
a link, the rename onto a placeholder). A program that replaces that name in between loses its
version. This runs the program under strace over N files with Russian names in a fresh folder
and reports, per rename, the time from the end of the last status call to the end of that step.
strace slows every call, so the real window is narrower; the figures compare file systems.

  python3 bench/check_window.py --program build/bench/cli/mp3translit FOLDER [--files 200]
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess

CALL = re.compile(r'^(\d+\.\d+) (\w+)\((.*)\) = (-?\d+)[^<]*<(\d+\.\d+)>')
# "Песня" as strace shows it, in octal escapes.
OLD_NAME = r'"\320\237\320\265\321\201\320\275\321\217'
STATUS_CALLS = {"statx", "newfstatat", "fstat", "fchmod", "fchmodat"}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--files", type=int, default=200)
    parser.add_argument("folder", help="a folder on the file system to measure")
    args = parser.parse_args()
    work = os.path.join(args.folder, "check-window-%d" % os.getpid())
    os.mkdir(work)
    for i in range(args.files):
        with open(os.path.join(work, "Песня %d.mp3" % i), "wb") as file:
            file.write(b"song")
    run = subprocess.run(["strace", "-qq", "-ttt", "-T", "-e", "signal=none",
                          os.path.abspath(args.program)], cwd=work, stderr=subprocess.PIPE,
                         text=True, check=True)
    shutil.rmtree(work)
    last_check = None
    windows = {}
    for line in run.stderr.splitlines():
        call = CALL.match(line)
        if not call:
            continue
        start, name, arguments, result, took = call.groups()
        end = float(start) + float(took)
        if name in STATUS_CALLS:
            last_check = end
            continue
        step = None
        if name == "unlinkat" and OLD_NAME in arguments:
            step = "unlink of the old name after the link"
        elif name == "renameat" and result == "0":
            step = "rename onto the placeholder (on rclone: the rename after the look)"
        if step and last_check is not None:
            windows.setdefault(step, []).append(end - last_check)
            last_check = None
    for step, widths in windows.items():
        widths_us = sorted(w * 1e6 for w in widths)
        print("%s: median %.0f us, 90th percentile %.0f us, max %.0f us (%d renames, under "
              "strace)" % (step, statistics.median(widths_us),
                           widths_us[int(len(widths_us) * 0.9)], widths_us[-1], len(widths_us)))
    if not windows:
        print("no two-step rename seen (the file system has RENAME_NOREPLACE?)")


if __name__ == "__main__":
    main()
