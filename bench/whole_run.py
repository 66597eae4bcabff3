#!/usr/bin/env python3
"""Whole-run benchmark: mp3translit beside the floor of system calls, Perl's rename and Python.

For each size, builds a folder of that many entries (half with Russian song names, a tenth of
those with their Latin name already taken), then runs every tool several rounds, alternating, each
time on a freshly built copy of the folder. Only the run is timed (spawn to exit, wall clock, by run_timed);
peak memory is the child's ru_maxrss from wait4. After each run the folder must look exactly as
after mp3translit, so every tool is known to do the same job. Prints a table and writes JSON.
"""
import argparse
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import translit  # noqa: E402  the same letter table for the Python job and the Perl expression

RUSSIAN_EXTENSIONS = [(".mp3", 85), (".MP3", 5), (".Mp3", 2), (".jpg", 3), (".m3u", 2),
                      (".txt", 2), (".flac", 1)]
LATIN_EXTENSIONS = [(".mp3", 90), (".jpg", 4), (".m3u", 3), (".txt", 3)]
TAKEN_SHARE = 0.1


def perl_expression():
    """The letter table as a Perl substitution on bytes, decomposed pairs first."""
    pairs = {pair: translit.latin(pair) for pair in translit.DECOMPOSED}
    pairs.update(zip(translit.CYRILLIC, translit.LATIN))

    def perl_bytes(text):
        return "".join("\\x%02X" % b for b in text.encode())

    def perl_latin(text):
        # Written as \x27 so that the expression holds no quote the shell would have to escape.
        return text.replace("'", "\\x27")

    table = ",".join('"%s"=>"%s"' % (perl_bytes(k), perl_latin(v)) for k, v in pairs.items())
    keys = sorted(pairs, key=lambda k: -len(k.encode()))
    pattern = "|".join(perl_bytes(k) for k in keys)
    return "our %%t; BEGIN{%%t=(%s)} s/(%s)/$t{$1}/g" % (table, pattern)


def pick(rng, weighted):
    return rng.choices([v for v, _ in weighted], [w for _, w in weighted])[0]


def song(rng, words, index):
    def cap(word):
        return word[0].upper() + word[1:]
    artist = " ".join(cap(rng.choice(words)) for _ in range(rng.randint(1, 2)))
    title = [cap(rng.choice(words))] + [rng.choice(words) for _ in range(rng.randint(0, 3))]
    return "%02d. %s - %s (%d)" % (index % 20 + 1, artist, " ".join(title), index)


def make_names(count, words):
    """Entry names in creation order: half Russian, some of their Latin names taken."""
    rng = random.Random(count)
    names = []
    russian = count // 2
    for i in range(russian):
        names.append(song(rng, words, i) + pick(rng, RUSSIAN_EXTENSIONS))
    taken = [translit.latin(n) for n in names
             if n[-4:].lower() == ".mp3" and rng.random() < TAKEN_SHARE / 0.92]
    names += taken[:count - len(names)]
    i = russian
    while len(names) < count:
        names.append(translit.latin(song(rng, words, i)) + pick(rng, LATIN_EXTENSIONS))
        i += 1
    rng.shuffle(names)
    return names, len(taken)


ALBUM_TRACKS = 20


def make_album(words):
    """One album as a user's folder holds it: 20 Russian-named tracks and the cover."""
    rng = random.Random(ALBUM_TRACKS)
    artist = " ".join(w[0].upper() + w[1:] for w in rng.sample(words, 2))
    names = ["%02d. %s - %s.mp3" % (i + 1, artist, " ".join(rng.sample(words, 3)).capitalize())
             for i in range(ALBUM_TRACKS)]
    return names + ["cover.jpg"], 0


def build_folder(path, names):
    os.mkdir(path)
    # Made on the server's side, as root it would be root's: the share's login (test-net.sh's
    # own user, not root) could rename nothing in it. The folder is the login's, as its parent.
    if os.geteuid() == 0:
        parent = os.stat(os.path.dirname(path))
        os.chown(path, parent.st_uid, parent.st_gid)
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC
    for name in names:
        os.close(os.open(os.path.join(path, name), flags, 0o644))


def remove_folder(path):
    subprocess.run(["rm", "-rf", "--", path], check=True)


def timed_run(timer, argv, folder):
    """Runs argv in folder; returns wall seconds, user+sys seconds, max RSS in KiB, status."""
    line = subprocess.run([timer] + argv, cwd=folder, check=True, capture_output=True,
                          text=True).stdout.split()
    wall_ns, rss, user_us, system_us, code = (int(field) for field in line[:5])
    return wall_ns / 1e9, (user_us + system_us) / 1e6, rss, code


def tools(args):
    perl = ("find . -mindepth 1 -maxdepth 1 -iname '*.mp3' -printf '%%f\\0' | rename -0 %s"
            % shlex_quote(perl_expression()))
    return {
        "mp3translit": [os.path.abspath(args.program)],
        "floor": [os.path.abspath(args.floor)],
        "perl-rename": ["/bin/sh", "-c", perl],
        "python": [args.python, os.path.join(HERE, "translit.py")],
        "link-loop": [os.path.abspath(args.floor), "link"],
    }


def count_calls(argv, folder):
    """System calls of one run of argv in folder and every process it starts, by name."""
    out = os.path.join(tempfile.gettempdir(), "mp3translit-strace-%d.txt" % os.getpid())
    subprocess.run(["strace", "-f", "-c", "-U", "name,calls", "-o", out] + argv, cwd=folder,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    counts = {}
    with open(out, encoding="utf-8") as file:
        for line in file:
            fields = line.split()
            if len(fields) == 2 and fields[1].isdigit() and fields[0] != "total":
                counts[fields[0]] = int(fields[1])
    os.remove(out)
    return counts


def shlex_quote(text):
    return "'" + text.replace("'", "'\"'\"'") + "'"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, help="the mp3translit binary")
    parser.add_argument("--floor", required=True, help="the syscall_floor binary")
    parser.add_argument("--python", default="/usr/bin/python3")
    parser.add_argument("--sizes", default="10000,100000,1000000",
                        help='entry counts, or "album": 20 Russian-named tracks and a cover')
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--only", default="", help="comma-separated tools to run (default all)")
    parser.add_argument("--variant", action="append", default=[], metavar="NAME=PATH",
                        help="another build of the program, run as the tool NAME (with --only, "
                             "beside the tools chosen): the same job, built otherwise")
    parser.add_argument("--root", default="/dev/shm", help="where the folders are made (tmpfs)")
    parser.add_argument("--server-root", default="",
                        help="the folder --root shows (a FUSE mount's source, a share's folder on "
                             "its server): the folders are built and removed there, faster")
    parser.add_argument("--tolerate", type=int, default=0,
                        help="entries a run may leave unlike the first before it is left out "
                             "(a share that now and then refuses one rename); counted and shown")
    parser.add_argument("--syscalls", action="store_true",
                        help="also run each tool once under strace -c -f and report its system "
                             "calls per renamed entry")
    parser.add_argument("--json", default="", help="file to write the results to")
    parser.add_argument("--show", action="store_true", help="print each tool's command and stop")
    parser.add_argument("--cpu", type=int, default=-1,
                        help="run everything on this one CPU (default: wherever the system likes)")
    args = parser.parse_args()
    if args.cpu >= 0:
        os.sched_setaffinity(0, {args.cpu})

    with open(os.path.join(HERE, "song_words.txt"), encoding="utf-8") as file:
        words = [w for w in file.read().split() if w]
    all_tools = tools(args)
    variants = []
    for variant in args.variant:
        name, _, path = variant.partition("=")
        all_tools[name] = [os.path.abspath(path)]
        variants.append(name)
    if args.show:
        for tool, argv in all_tools.items():
            shell = argv[:2] == ["/bin/sh", "-c"]
            print("%s: %s" % (tool, argv[2] if shell else " ".join(argv)))
        return
    if args.only:
        unknown = set(args.only.split(",")) - set(all_tools)
        if unknown:
            sys.exit("no such tool: %s" % ", ".join(sorted(unknown)))
    timer = os.path.join(os.path.dirname(os.path.abspath(args.floor)), "run_timed")
    chosen = [t for t in all_tools
              if not args.only or t in args.only.split(",") or t in variants]
    if "mp3translit" not in chosen:
        chosen.insert(0, "mp3translit")  # its result is what the others are checked against
    fs = subprocess.run(["stat", "-f", "-c", "%T", args.root], capture_output=True, text=True)
    print("folders in %s (%s); %d rounds each" % (args.root, fs.stdout.strip(), args.rounds))

    results = []
    for size_spec in args.sizes.split(","):
        if size_spec == "album":
            names, taken = make_album(words)
        else:
            names, taken = make_names(int(size_spec), words)
        size = len(names)
        to_rename = sum(1 for n in names if n[-4:].lower() == ".mp3" and translit.latin(n) != n)
        print("\n%d entries: %d to rename, %d of them with the Latin name taken"
              % (size, to_rename, taken))
        expected = None
        runs = {t: [] for t in chosen}
        unlike = {}
        unlike_entries = {}
        runs_made = 0

        def fresh_folder():
            """A folder name never used before in this run: a FUSE mount may still hold the name
            of one removed on the server's side, and a tool would then run in that old folder."""
            nonlocal runs_made
            runs_made += 1
            subfolder = "mp3translit-bench-%d-%d" % (os.getpid(), runs_made)
            return (os.path.join(args.root, subfolder),
                    os.path.join(args.server_root or args.root, subfolder))
        for round_number in range(args.rounds):
            order = chosen[round_number % len(chosen):] + chosen[:round_number % len(chosen)]
            if expected is None:
                order.remove("mp3translit")
                order.insert(0, "mp3translit")
            for tool in order:
                if tool in unlike:
                    continue
                folder, built = fresh_folder()
                build_folder(built, names)
                wall, cpu, rss, code = timed_run(timer, all_tools[tool], folder)
                after = sorted(os.listdir(built))
                remove_folder(built)
                if code != 0:
                    sys.exit("%s exited with %d" % (tool, code))
                if expected is None:
                    expected = after
                elif after != expected and len(set(after) ^ set(expected)) <= 2 * args.tolerate:
                    unlike_entries[tool] = unlike_entries.get(tool, 0) + len(
                        set(after) - set(expected))
                elif after != expected:
                    # On a file system without RENAME_NOREPLACE the floor and Python rename
                    # nothing, and where links are refused the link loop neither: not the job.
                    unlike[tool] = ("left the folder unlike mp3translit (%d vs %d entries, %d "
                                    "differ)" % (len(after), len(expected),
                                                 len(set(after) ^ set(expected))))
                    print("  %-12s %s: left out; for one: %s" % (
                        tool, unlike[tool], sorted(set(after) - set(expected))[:1]))
                    continue
                runs[tool].append({"wall": wall, "cpu": cpu, "max_rss_kib": rss})
        calls = {}
        if args.syscalls:
            for tool in chosen:
                if tool not in unlike:
                    folder, built = fresh_folder()
                    build_folder(built, names)
                    calls[tool] = count_calls(all_tools[tool], folder)
                    remove_folder(built)
        # The yardstick: the floor; where it cannot do the job (no RENAME_NOREPLACE), the link
        # loop; where links are refused too (SMB), Perl's rename.
        yardstick = next((t for t in ("floor", "link-loop", "perl-rename") if runs.get(t)), None)
        floor = (statistics.median(r["wall"] for r in runs[yardstick]) if yardstick else None)
        for tool in chosen:
            if tool in unlike:
                results.append({"entries": size, "tool": tool, "unlike": unlike[tool]})
                continue
            walls = [r["wall"] for r in runs[tool]]
            median = statistics.median(walls)
            rss = statistics.median(r["max_rss_kib"] for r in runs[tool])
            cpu = statistics.median(r["cpu"] for r in runs[tool])
            ratio = median / floor if floor else float("nan")
            print("  %-12s median %10.3f ms  (min %10.3f, max %10.3f)  %7.1f ns/entry  %6.2fx %s"
                  "  cpu %9.1f ms  max RSS %8d KiB"
                  % (tool, median * 1e3, min(walls) * 1e3, max(walls) * 1e3,
                     median / max(size, 1) * 1e9, ratio, yardstick, cpu * 1e3, rss))
            if tool in unlike_entries:
                print("  %-12s left %d entries unlike the first run, over %d rounds"
                      % (tool, unlike_entries[tool], args.rounds))
            results.append({"entries": size, "to_rename": to_rename, "taken": taken,
                            "tool": tool, "median_s": median, "ratio_to": yardstick, "ratio": ratio,
                            "ns_per_entry": median / max(size, 1) * 1e9, "cpu_s": cpu,
                            "max_rss_kib": rss,
                            "runs": runs[tool]})
            if tool in calls:
                total = sum(calls[tool].values())
                top = sorted(calls[tool].items(), key=lambda item: -item[1])[:8]
                print("  %-12s %8d system calls, %.2f per name to rename: %s"
                      % (tool, total, total / max(to_rename, 1),
                         ", ".join("%s %.2f" % (name, count / max(to_rename, 1))
                                   for name, count in top)))
                results[-1]["syscalls"] = calls[tool]
        sys.stdout.flush()
    if args.json:
        with open(args.json, "w", encoding="utf-8") as file:
            json.dump(results, file, indent=1)


if __name__ == "__main__":
    main()
