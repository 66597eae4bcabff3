#!/usr/bin/env python3
"""Whole-run benchmark over a tree: `mp3translit -r` beside `find` starting the program per folder.

Builds a tree of folders (artists, each holding albums), every folder holding the same mix of
entries as whole_run.py's folders, then runs each tool several rounds, alternating, each time on
a freshly built copy of the tree. Only the run is timed (spawn to exit, by run_timed). After each
run the whole tree must look exactly as after the first tool's, so every tool did the same job.
"""
import argparse
import os
import random
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import translit  # noqa: E402
import whole_run  # noqa: E402


def folder_names(rng, words, count):
    """`count` entry names for one folder, as whole_run.make_names mixes them."""
    names = []
    russian = count // 2
    for i in range(russian):
        names.append(whole_run.song(rng, words, i)
                     + whole_run.pick(rng, whole_run.RUSSIAN_EXTENSIONS))
    taken = [translit.latin(n) for n in names
             if n[-4:].lower() == ".mp3" and rng.random() < whole_run.TAKEN_SHARE / 0.92]
    names += taken[:count - len(names)]
    i = russian
    while len(names) < count:
        names.append(translit.latin(whole_run.song(rng, words, i))
                     + whole_run.pick(rng, whole_run.LATIN_EXTENSIONS))
        i += 1
    return names


def make_tree(words, folders, entries, artists):
    """(relative folder path, entry names) for every folder, parents before their subfolders:
    `artists` folders at the top, the other folders spread over them as albums."""
    rng = random.Random(folders * 1000 + entries)
    layout = []
    artist_paths = []
    for a in range(artists):
        name = " ".join(w[0].upper() + w[1:] for w in rng.sample(words, 2)) + " %d" % a
        artist_paths.append(name)
        layout.append((name, folder_names(rng, words, entries)))
    for b in range(folders - artists):
        album = "%d - %s" % (1970 + b % 50, " ".join(rng.sample(words, 2)).capitalize())
        layout.append((os.path.join(artist_paths[b % artists], album),
                       folder_names(rng, words, entries)))
    return layout


def build_tree(root, layout):
    os.mkdir(root)
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC
    for folder, names in layout:
        path = os.path.join(root, folder)
        os.mkdir(path)
        for name in names:
            os.close(os.open(os.path.join(path, name), flags, 0o644))


def read_tree(root):
    found = []
    for folder, subfolders, files in os.walk(root):
        relative = os.path.relpath(folder, root)
        found += [os.path.join(relative, name) for name in subfolders + files]
    return sorted(found)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, help="the mp3translit binary")
    parser.add_argument("--timer", required=True, help="the run_timed binary")
    parser.add_argument("--also", action="append", default=[], metavar="NAME=PATH",
                        help="another build of the program to run with -r beside it (a build "
                             "before a change, say)")
    parser.add_argument("--folders", type=int, default=1000)
    parser.add_argument("--entries", type=int, default=105, help="entries in each folder")
    parser.add_argument("--artists", type=int, default=25, help="folders at the top")
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--only", default="", help="comma-separated tools to run (default all)")
    parser.add_argument("--root", default="/dev/shm", help="where the trees are made (tmpfs)")
    parser.add_argument("--cpu", type=int, default=-1,
                        help="run everything on this one CPU (default: wherever the system likes)")
    args = parser.parse_args()
    if args.cpu >= 0:
        os.sched_setaffinity(0, {args.cpu})

    with open(os.path.join(HERE, "song_words.txt"), encoding="utf-8") as file:
        words = [w for w in file.read().split() if w]
    program = os.path.abspath(args.program)
    timer = os.path.abspath(args.timer)
    all_tools = {
        "mp3translit-r": [program, "-r"],
        # One program per batch of folders, deepest first, as the shell's way of doing a tree.
        "find-mp3translit": ["find", ".", "-depth", "-type", "d", "-exec", program, "{}", "+"],
    }
    for also in args.also:
        name, _, path = also.partition("=")
        all_tools[name + "-r"] = [os.path.abspath(path), "-r"]
    chosen = [t for t in all_tools if not args.only or t in args.only.split(",")]
    if not chosen:
        sys.exit("no such tool: %s" % args.only)

    layout = make_tree(words, args.folders, args.entries, args.artists)
    entries = sum(len(names) for _, names in layout) + len(layout)
    to_rename = sum(1 for _, names in layout for n in names
                    if n[-4:].lower() == ".mp3" and translit.latin(n) != n)
    fs = subprocess.run(["stat", "-f", "-c", "%T", args.root], capture_output=True, text=True)
    print("trees in %s (%s): %d folders, %d entries in all, %d to rename; %d rounds each"
          % (args.root, fs.stdout.strip(), len(layout), entries, to_rename, args.rounds))

    expected = None
    runs = {t: [] for t in chosen}
    made = 0
    for round_number in range(args.rounds):
        order = chosen[round_number % len(chosen):] + chosen[:round_number % len(chosen)]
        for tool in order:
            made += 1
            root = os.path.join(args.root, "mp3translit-tree-%d-%d" % (os.getpid(), made))
            build_tree(root, layout)
            wall, cpu, rss, code = whole_run.timed_run(timer, all_tools[tool], root)
            after = read_tree(root)
            whole_run.remove_folder(root)
            if code != 0:
                sys.exit("%s exited with %d" % (tool, code))
            if expected is None:
                expected = after
            elif after != expected:
                sys.exit("%s left the tree unlike the first run (%d entries differ)"
                         % (tool, len(set(after) ^ set(expected))))
            runs[tool].append((wall, cpu, rss))
    yardstick = "find-mp3translit" if "find-mp3translit" in chosen else chosen[0]
    floor = statistics.median(r[0] for r in runs[yardstick])
    for tool in chosen:
        walls = [r[0] for r in runs[tool]]
        median = statistics.median(walls)
        print("  %-18s median %9.1f ms  (min %9.1f, max %9.1f)  %5.2fx %s  cpu %8.1f ms  "
              "max RSS %7d KiB"
              % (tool, median * 1e3, min(walls) * 1e3, max(walls) * 1e3, median / floor,
                 yardstick, statistics.median(r[1] for r in runs[tool]) * 1e3,
                 statistics.median(r[2] for r in runs[tool])))


if __name__ == "__main__":
    main()
