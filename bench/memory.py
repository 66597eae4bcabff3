#!/usr/bin/env python3
"""Memory benchmark: what mp3translit holds for a folder of N entries, beside the C floor.

Builds the whole-run benchmark's folder (whole_run.py: half Russian song names, a tenth of those
with their Latin name taken) and runs each program in a fresh copy of it, several rounds,
alternating. For each run it takes the whole process's peak memory (ru_maxrss: every page the
process ever had resident at once, its code, libraries and stack included) and its page faults
that needed no disk (ru_minflt), both from wait4 through run_timed. Prints medians, and bytes per
entry: the peak divided by the number of entries in the folder.
"""
import argparse
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import whole_run  # noqa: E402  the same folder as the whole-run benchmark


def run(timer, program, folder):
    """Peak RSS in KiB and minor page faults of one run of program in folder."""
    line = whole_run.subprocess.run([timer, program], cwd=folder, check=True, capture_output=True,
                                    text=True).stdout.split()
    code, faults = int(line[4]), int(line[5])
    if code != 0:
        sys.exit("%s exited with %d" % (program, code))
    return int(line[1]), faults


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", action="append", required=True,
                        help="NAME=PATH of an mp3translit binary; may be given more than once")
    parser.add_argument("--floor", required=True, help="the syscall_floor binary")
    parser.add_argument("--size", type=int, default=1000000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--root", default="/dev/shm", help="where the folders are made (tmpfs)")
    args = parser.parse_args()

    with open(os.path.join(HERE, "song_words.txt"), encoding="utf-8") as file:
        words = [w for w in file.read().split() if w]
    names, taken = whole_run.make_names(args.size, words)
    programs = dict(p.split("=", 1) for p in args.program)
    programs["floor"] = args.floor
    timer = os.path.join(os.path.dirname(os.path.abspath(args.floor)), "run_timed")
    print("%d entries (%d with the Latin name taken) in %s; %d rounds"
          % (len(names), taken, args.root, args.rounds))

    runs = {name: [] for name in programs}
    order = list(programs)
    for round_number in range(args.rounds):
        turn = order[round_number % len(order):] + order[:round_number % len(order)]
        for name in turn:
            folder = os.path.join(args.root, "mp3translit-memory-%d" % os.getpid())
            whole_run.build_folder(folder, names)
            try:
                runs[name].append(run(timer, os.path.abspath(programs[name]), folder))
            finally:
                whole_run.remove_folder(folder)

    print("| program | peak RSS | bytes per entry | page faults |")
    print("|---|---|---|---|")
    for name in order:
        rss = statistics.median(r[0] for r in runs[name])
        faults = statistics.median(r[1] for r in runs[name])
        print("| %s | %.1f MiB | %.1f | %d |" % (name, rss / 1024, rss * 1024 / len(names),
                                                 faults))


if __name__ == "__main__":
    main()
