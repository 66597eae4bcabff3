#!/usr/bin/env python3
"""The collection checks: a music collection that is on the server before the share is mounted.

The folder tests make their folders through the mount, and a client may treat files it wrote
itself unlike files it finds on the server (rclone keeps them in its cache, sshfs knows their
attributes). Users have their collection on the server long before they run the program, and what
counts is what the server holds afterwards, once the client has written back what it will. So:

  net_collection.py make  SERVER_DIR STATE [--owner USER] [--only NAME,...] [--mount NAME]
      before the mount exists: builds each scenario under SERVER_DIR/<scenario>, on the server's
      side, and records every entry made (kind, content, link target) in the file STATE
  net_collection.py run   MOUNT_DIR STATE PROGRAM
      through the mount: runs each scenario's command lines with PROGRAM, recording what each
      printed and its exit status in STATE
  net_collection.py check SERVER_DIR STATE
      after the client's write-back (or its unmount), on the server: every entry made has exactly
      one of its names, with its kind and content; nothing else appeared (placeholders, recycled
      or moved-aside copies); the renames a scenario requires happened, and nothing outside them
      was renamed; every "renamed:" and "kept:" line agrees with what the server holds.

Exit status: 0 when every check holds, 1 with a line per failure otherwise, 2 on a usage error.
"""

import argparse
import dataclasses
import hashlib
import json
import os
import pwd
import signal
import stat
import subprocess
import sys

RUN_TIMEOUT = 300  # seconds for one run of the program on a slow share


@dataclasses.dataclass
class Run:
    cwd: str = ""  # relative to the scenario's folder
    args: tuple = ()
    statuses: tuple = (0,)  # the exit statuses the run may end with
    # Seconds after the start at which the run is sent SIGINT, as Ctrl-C does; 0: never.
    interrupt_after: float = 0
    says: tuple = ()  # texts its standard output or error must hold


@dataclasses.dataclass
class Scenario:
    name: str  # the scenario's folder; ASCII, so that any share can hold it
    # Entries to make, parents first: ("file", path), ("dir", path), ("link", path, target).
    # Every file gets contents of its own, so that a file's content tells which file it is.
    tree: tuple
    runs: tuple
    # old path -> new path: renames that must have happened.
    renamed: dict = dataclasses.field(default_factory=dict)
    # old path -> new path: renames that may or may not happen (a contested Latin name, an entry
    # a file system shows otherwise); every entry in neither map must keep its name.
    may_rename: dict = dataclasses.field(default_factory=dict)
    # Mounts (test-net.sh's names, by prefix) the scenario is made on; empty: every mount.
    mounts: tuple = ()
    # The first run is a preview (-n), and what it lists must be what the second one does.
    preview_first: bool = False
    # Paths of the tree left to the user who makes it (root, as test-net.sh runs), not given to
    # --owner: another user's entries in the login's folders. Made only as root.
    foreign: tuple = ()
    # path -> permission bits, set once the whole tree is made.
    modes: dict = dataclasses.field(default_factory=dict)


def album(count):
    songs = ["Песня", "Звезда", "Кукушка", "Группа крови", "Пачка сигарет", "Восьмиклассница",
             "Мама анархия", "Спокойная ночь", "Видели ночь", "Хочу перемен"]
    latin = ["Pesnya", "Zvezda", "Kukushka", "Gruppa krovi", "Pachka sigaret", "Vos'miklassnitsa",
             "Mama anarhiya", "Spokoynaya noch'", "Videli noch'", "Hochu peremen"]
    tree, renamed = [], {}
    for i in range(count):
        old = f"{i + 1:02} {songs[i % len(songs)]}.mp3"
        new = f"{i + 1:02} {latin[i % len(latin)]}.mp3"
        tree.append(("file", old))
        renamed[old] = new
    return tree, renamed


ALBUM_TREE, ALBUM_RENAMED = album(20)
BOX_TREE, BOX_RENAMED = album(1000)
OUTAGE_TREE, OUTAGE_RENAMED = album(300)

SCENARIOS = [
    # A whole album renamed in one run, as a user does it.
    Scenario("album", tuple(ALBUM_TREE), (Run(args=("-v",)),), renamed=ALBUM_RENAMED),
    # A collection renamed with -r: a folder with an .mp3 name is renamed and then entered under
    # its new name. (On SMB no subfolder is entered: see "links".)
    Scenario(
        "tree",
        (("dir", "Сборник"), ("dir", "Сборник/Кино"), ("file", "Сборник/Кино/Кукушка.mp3"),
         ("dir", "Сборник/Алиса"), ("file", "Сборник/Алиса/Трасса.mp3"),
         ("dir", "Сборник/Альбом.mp3"), ("file", "Сборник/Альбом.mp3/Звезда.mp3"),
         ("file", "Сборник/Латиница.txt")),
        (Run(args=("-r", "-v", "Сборник")),),
        renamed={"Сборник/Кино/Кукушка.mp3": "Сборник/Кино/Kukushka.mp3",
                 "Сборник/Алиса/Трасса.mp3": "Сборник/Алиса/Trassa.mp3",
                 "Сборник/Альбом.mp3": "Сборник/Al'bom.mp3",
                 "Сборник/Альбом.mp3/Звезда.mp3": "Сборник/Альбом.mp3/Zvezda.mp3"},
        mounts=("sshfs", "rclone")),
    # Names that are taken: by an entry already there, and by an earlier entry of the same run.
    # A folder the server will not list (the login may enter it, not read it: sshfs opens it, and
    # only its listing is refused): named, it is a usage error before anything is renamed, as on a
    # local disk; under -r it is told and passed over, and the rest is done.
    Scenario(
        "unlistable",
        (("dir", "Закрытая"), ("file", "Закрытая/Песня.mp3"), ("dir", "Открытая"),
         ("file", "Открытая/Звезда.mp3")),
        (Run(args=("-v", "Открытая", "Закрытая"), statuses=(2,),
             says=("cannot list 'Закрытая': permission denied",)),
         Run(args=("-r", "-v", "."), says=("cannot list './Закрытая': permission denied",))),
        renamed={"Открытая/Звезда.mp3": "Открытая/Zvezda.mp3"},
        mounts=("sshfs",), foreign=("Закрытая", "Закрытая/Песня.mp3"), modes={"Закрытая": 0o311}),
    # Files of another user (root's) in the login's own folders: the login may rename them there,
    # as mv does, though a server with fs.protected_hardlinks=1 (Debian's default) refuses it a
    # link to them. In a folder of such files alone, and after one of the login's own.
    Scenario(
        "others_files",
        (("dir", "Чужие"), ("file", "Чужие/Корень.mp3"), ("file", "Чужие/Второй.mp3"),
         ("dir", "Смесь"), ("file", "Смесь/Мой.mp3"), ("file", "Смесь/Чужой.mp3")),
        (Run(args=("-n", "-r", "."), says=("would rename: ./Чужие/Корень.mp3 -> ./Чужие/Koren'.mp3",
                                           "would rename: ./Смесь/Чужой.mp3 -> ./Смесь/Chuzhoy.mp3")),
         Run(args=("-v", "-r", "."))),
        renamed={"Чужие/Корень.mp3": "Чужие/Koren'.mp3", "Чужие/Второй.mp3": "Чужие/Vtoroy.mp3",
                 "Смесь/Мой.mp3": "Смесь/Moy.mp3", "Смесь/Чужой.mp3": "Смесь/Chuzhoy.mp3"},
        mounts=("sshfs",), foreign=("Чужие/Корень.mp3", "Чужие/Второй.mp3", "Смесь/Чужой.mp3")),
    # Folders renamed, one empty: sshfs -o workaround=rename against a server without posix-rename
    # renames a folder onto the placeholder by moving the placeholder aside first, and leaves it.
    Scenario(
        "folders",
        (("dir", "Альбом.mp3"), ("file", "Альбом.mp3/Трек.mp3"), ("dir", "Пустая.mp3")),
        (Run(args=("-v",)),),
        renamed={"Альбом.mp3": "Al'bom.mp3", "Пустая.mp3": "Pustaya.mp3"},
        mounts=("sshfs",)),
    Scenario(
        "taken",
        (("file", "Звезда.mp3"), ("file", "Zvezda.mp3"), ("file", "Мэр.mp3"), ("file", "Мер.mp3"),
         ("dir", "Pesnya.mp3"), ("file", "Песня.mp3")),
        (Run(args=("-v",)),),
        may_rename={"Мэр.mp3": "Mer.mp3", "Мер.mp3": "Mer.mp3"}),
    # A symbolic link that points nowhere, beside a file. rclone's local remote does not show
    # links, and its sftp remote renames one and then answers ENOENT, having no entry to show
    # under the new name: either name will do, as long as the link keeps one.
    Scenario("dangling", (("link", "Битая.mp3", "нигде"), ("file", "Песня.mp3")),
             (Run(args=("-v",)),), renamed={"Песня.mp3": "Pesnya.mp3"},
             may_rename={"Битая.mp3": "Bitaya.mp3"}),
    # A box set of 1,000, the run stopped with Ctrl-C partway: every file keeps one of its names and
    # all of its content, whether it was renamed or not. (130 and -2: ended by SIGINT, once its
    # renames are whole.)
    Scenario("interrupted", tuple(BOX_TREE),
             (Run(args=("-v",), statuses=(0, 130, -2), interrupt_after=0.05),),
             may_rename=BOX_RENAMED),
    # Samba takes names that differ only in letter case for one (case sensitive = auto, its
    # default, for SMB2 clients, or no): of two Latin names that do, -n must say what the real run
    # does, as of a name taken in another case.
    Scenario(
        "preview",
        (("file", "Мэр.mp3"), ("file", "МЭР.mp3"), ("file", "ZVEZDA.mp3"), ("file", "Звезда.mp3"),
         ("file", "Луна.mp3")),
        (Run(args=("-n",)), Run(args=("-v",))),
        renamed={"Луна.mp3": "Luna.mp3"},
        may_rename={"Мэр.mp3": "Mer.mp3", "МЭР.mp3": "MER.mp3", "Звезда.mp3": "Zvezda.mp3"},
        mounts=("smbnetfs",), preview_first=True),
    # A share whose veto files take a Latin name: Samba refuses it as if its folder were missing,
    # and the entry, still there, is not "no longer there".
    Scenario(
        "vetoed",
        (("file", "Звезда.mp3"), ("file", "Луна.mp3")),
        (Run(args=("-v",)),),
        renamed={"Луна.mp3": "Luna.mp3"},
        mounts=("smbnetfs veto",)),
    # A share Samba keeps read-only: nothing is renamed, and every entry is kept, intact.
    Scenario(
        "readonly",
        (("file", "Звезда.mp3"), ("dir", "Альбом.mp3"), ("file", "Альбом.mp3/Луна.mp3")),
        (Run(args=("-n", "-r")), Run(args=("-v", "-r"))),
        mounts=("smbnetfs readonly",)),
    # The server stopped during the run and started again 5 s later (test-net.sh does both):
    # every entry has one of its names afterwards, and no placeholder is left.
    Scenario(
        "outage", tuple(OUTAGE_TREE), (Run(args=("-v",)),), may_rename=OUTAGE_RENAMED,
        mounts=("smbnetfs outage",)),
    # -r on SMB, whose server follows its symbolic links, so that the client shows a link to a
    # folder as a folder: T/Кино/Ссылка leads to T/Другое, outside the tree the run is given, and
    # T/Кино/Внутри to a folder inside it. Nothing outside T/Кино may change; no subfolder is
    # entered at all, since none can be told from a link; a link to a file is renamed itself.
    Scenario(
        "links",
        (("dir", "T"), ("dir", "T/Кино"), ("file", "T/Кино/Звезда.mp3"),
         ("dir", "T/Кино/Настоящая"), ("file", "T/Кино/Настоящая/Луна.mp3"),
         ("dir", "T/Другое"), ("file", "T/Другое/Песня.mp3"),
         ("link", "T/Кино/Ссылка", "../Другое"), ("link", "T/Кино/Внутри", "Настоящая"),
         ("link", "T/Кино/Файл.mp3", "../Другое/Песня.mp3")),
        (Run(cwd="T", args=("-r", "-v", "Кино")),),
        renamed={"T/Кино/Звезда.mp3": "T/Кино/Zvezda.mp3",
                 "T/Кино/Файл.mp3": "T/Кино/Fayl.mp3"},
        mounts=("smbnetfs", "gvfs")),
    # A folder and a link to it, both with .mp3 names, on SMB: once the folder is renamed the
    # link dangles, Samba hides it and answers its rename with ENOENT. The link keeps its name on
    # the server, is not said renamed, and no placeholder is left beside it. (Listed first, the
    # link is renamed itself.)
    Scenario(
        "folder-link",
        (("dir", "Альбом.mp3"), ("file", "Альбом.mp3/Трек.mp3"),
         ("link", "Ссылка.mp3", "Альбом.mp3")),
        (Run(args=("-v", "-r")),),
        renamed={"Альбом.mp3": "Al'bom.mp3"},
        may_rename={"Ссылка.mp3": "Ssylka.mp3"},
        mounts=("smbnetfs", "gvfs")),
]


def by_name(only):
    names = [s.name for s in SCENARIOS]
    for name in only:
        if name not in names:
            sys.exit(f"net_collection: no scenario {name!r}; there are {', '.join(names)}")
    return [s for s in SCENARIOS if not only or s.name in only]


def content_of(scenario, path):
    # Unique per scenario and path, and a few kilobytes, so that a file emptied, cut or swapped
    # for another shows.
    seed = f"{scenario}/{path}\n".encode()
    return seed * (4096 // len(seed) + 1)


def digest(data):
    return hashlib.sha256(data).hexdigest()


def save(state_path, state):
    with open(state_path, "w", encoding="utf-8", errors="surrogateescape") as f:
        json.dump(state, f, ensure_ascii=True, indent=1)


def load(state_path):
    with open(state_path, encoding="utf-8") as f:
        return json.load(f)


def make(args):
    owner = None
    if args.owner:
        entry = pwd.getpwnam(args.owner)
        owner = (entry.pw_uid, entry.pw_gid)
    state = {"scenarios": {}}
    os.makedirs(args.server, exist_ok=True)
    for scenario in by_name(args.only):
        if args.mount is not None and scenario.mounts and not any(
                args.mount.startswith(m) for m in scenario.mounts):
            continue
        if scenario.foreign and os.geteuid() != 0:
            print(f"net_collection: {scenario.name} needs entries of another user, made as root",
                  file=sys.stderr)
            if os.environ.get("CI"):
                return 1
            continue
        root = os.path.join(args.server, scenario.name)
        os.mkdir(root)
        made = [root]
        entries = []
        for kind, path, *rest in scenario.tree:
            full = os.path.join(root, path)
            if kind == "dir":
                os.mkdir(full)
                entries.append({"kind": "dir", "path": path})
            elif kind == "file":
                data = content_of(scenario.name, path)
                with open(full, "wb") as f:
                    f.write(data)
                entries.append({"kind": "file", "path": path, "digest": digest(data)})
            elif kind == "link":
                os.symlink(rest[0], full)
                entries.append({"kind": "link", "path": path, "target": rest[0]})
            else:
                sys.exit(f"net_collection: {scenario.name}: unknown kind {kind!r}")
            if path not in scenario.foreign:
                made.append(full)
        if owner:
            for full in made:
                os.lchown(full, *owner)
        for path, mode in scenario.modes.items():
            os.chmod(os.path.join(root, path), mode)
        state["scenarios"][scenario.name] = {"entries": entries, "runs": []}
    save(args.state, state)
    return 0


def run(args):
    state = load(args.state)
    scenarios = {s.name: s for s in SCENARIOS}
    for name, recorded in state["scenarios"].items():
        recorded["runs"] = []
        for each in scenarios[name].runs:
            cwd = os.path.join(args.mount, name, each.cwd)
            try:
                # SIGINT as the program's own default: a script started in the background
                # (test.sh's runs) has it ignored, and its children with it.
                with subprocess.Popen([os.path.abspath(args.program), *each.args], cwd=cwd,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      preexec_fn=lambda: signal.signal(signal.SIGINT,
                                                                       signal.SIG_DFL)) as started:
                    if each.interrupt_after:
                        try:
                            started.wait(timeout=each.interrupt_after)
                        except subprocess.TimeoutExpired:
                            started.send_signal(signal.SIGINT)
                    try:
                        stdout, stderr = started.communicate(timeout=RUN_TIMEOUT)
                    except subprocess.TimeoutExpired:
                        started.kill()
                        started.communicate()
                        raise
                outcome = {"status": started.returncode,
                           "stdout": stdout.decode("utf-8", "surrogateescape"),
                           "stderr": stderr.decode("utf-8", "surrogateescape")}
            except subprocess.TimeoutExpired:
                outcome = {"status": "timed out", "stdout": "", "stderr": ""}
            except OSError as error:
                outcome = {"status": f"not started: {error}", "stdout": "", "stderr": ""}
            outcome["args"] = list(each.args)
            outcome["cwd"] = each.cwd
            recorded["runs"].append(outcome)
    save(args.state, state)
    return 0


def held(root):
    """Every entry under root, not following links: path -> (kind, digest or target)."""
    found = {}
    for folder, dirs, files in os.walk(root, followlinks=False):
        for name in dirs + files:
            full = os.path.join(folder, name)
            path = os.path.relpath(full, root)
            mode = os.lstat(full).st_mode
            if stat.S_ISLNK(mode):
                found[path] = ("link", os.readlink(full))
            elif stat.S_ISDIR(mode):
                found[path] = ("dir", None)
            elif stat.S_ISREG(mode):
                with open(full, "rb") as f:
                    found[path] = ("file", digest(f.read()))
            else:
                found[path] = ("other", None)
    return found


def possible_paths(path, scenario):
    """Every path the entry made at `path` may have now, with its parents' renames."""
    parent, _, leaf = path.rpartition("/")
    parents = possible_paths(parent, scenario) if parent else [""]
    result = []
    for old_parent_path in parents:
        base = old_parent_path + "/" if old_parent_path else ""
        names = []
        if path in scenario.renamed:
            names.append(scenario.renamed[path].rpartition("/")[2])
        else:
            names.append(leaf)
            if path in scenario.may_rename:
                names.append(scenario.may_rename[path].rpartition("/")[2])
        result.extend(base + name for name in names)
    return result


def check_lines(name, recorded, found, dangling, failures):
    for outcome in recorded["runs"]:
        shown = " ".join(outcome["args"]) or "(no arguments)"
        if outcome["status"] not in outcome.get("statuses", [0]):
            failures.append(f"{name}: the run {shown} ended with {outcome['status']}: "
                            f"{outcome['stderr'].strip()[:400]}")
        for text in outcome.get("says", []):
            if text not in outcome["stdout"] and text not in outcome["stderr"]:
                failures.append(f"{name}: the run {shown} did not say {text!r}: "
                                f"{(outcome['stdout'] + outcome['stderr']).strip()[:400]}")
        base = outcome["cwd"]
        for line in outcome["stdout"].splitlines():
            for word, must_be in (("renamed: ", "new"), ("kept: ", "old")):
                if not line.startswith(word):
                    continue
                old, arrow, rest = line[len(word):].partition(" -> ")
                new = rest.rpartition(" (")[0] if word == "kept: " else rest
                if not arrow:
                    continue
                old = os.path.normpath(os.path.join(base, old))
                new = os.path.normpath(os.path.join(base, new))
                if must_be == "new" and (new not in found or old in found):
                    failures.append(f"{name}: said {line!r}, but the server holds "
                                    f"{'the old name' if old in found else 'no new name'}")
                if must_be == "old" and old not in found and new not in found:
                    failures.append(f"{name}: said {line!r}, but neither name is on the server")
                # Samba hides a symbolic link that leads nowhere: to its clients it is gone.
                if (must_be == "old" and line.endswith("(no longer there)") and old in found
                        and old not in dangling):
                    failures.append(f"{name}: said {line!r}, but the old name is on the server")


def check_preview(name, recorded, failures):
    """The preview's lines, made the real run's, against the real run's."""
    if len(recorded["runs"]) < 2:
        failures.append(f"{name}: a preview and a real run were wanted")
        return
    preview, real = recorded["runs"][0]["stdout"], recorded["runs"][1]["stdout"]
    foreseen = sorted(line.replace("would rename: ", "renamed: ", 1).replace("would keep: ", "kept: ", 1)
                      for line in preview.splitlines())
    done = sorted(real.splitlines())
    for line in sorted(set(foreseen) - set(done)):
        failures.append(f"{name}: -n said {line!r}, which the real run did not")
    for line in sorted(set(done) - set(foreseen)):
        failures.append(f"{name}: the real run did {line!r}, which -n did not say")


def check(args):
    state = load(args.state)
    scenarios = {s.name: s for s in SCENARIOS}
    failures = []
    for name, recorded in state["scenarios"].items():
        scenario = scenarios[name]
        for outcome, each in zip(recorded["runs"], scenario.runs):
            outcome["statuses"] = list(each.statuses)
            outcome["says"] = list(each.says)
        # A folder made unlistable is opened again for the look at what it holds.
        for path, mode in scenario.modes.items():
            try:
                os.chmod(os.path.join(args.server, name, path), mode | 0o700)
            except OSError:
                pass  # gone or renamed: the checks below say so
        if not recorded["runs"]:
            failures.append(f"{name}: the program was never run")
        found = held(os.path.join(args.server, name))
        accounted = set()
        for entry in recorded["entries"]:
            path, kind = entry["path"], entry["kind"]
            candidates = possible_paths(path, scenario)
            if kind == "file":
                where = [p for p, held_as in found.items() if held_as == ("file", entry["digest"])]
                emptied = [p for p in candidates if found.get(p, (None,))[0] == "file" and p not in where]
                if len(where) != 1 or where[0] not in candidates:
                    failures.append(f"{name}: the file {path!r} is now at {where or 'no path'}"
                                    f" (may be at {candidates})"
                                    + (f"; changed content at {emptied}" if emptied else ""))
                accounted.update(where)
            else:
                expected = ("link", entry["target"]) if kind == "link" else ("dir", None)
                where = [p for p in candidates if found.get(p) == expected]
                if len(where) != 1:
                    failures.append(f"{name}: the {kind} {path!r} is at {where or 'no path'} "
                                    f"(must be at one of {candidates})")
                accounted.update(where)
        for extra in sorted(set(found) - accounted):
            failures.append(f"{name}: {extra!r} ({found[extra][0]}) was not there before the run")
        root = os.path.join(args.server, name)
        dangling = {path for path, (kind, target) in found.items() if kind == "link"
                    and not os.path.exists(os.path.join(root, os.path.dirname(path), target))}
        check_lines(name, recorded, found, dangling, failures)
        if scenario.preview_first:
            check_preview(name, recorded, failures)
    for failure in failures:
        print(f"net_collection: {failure}")
    count = len(state["scenarios"])
    print(f"net_collection: {count} scenarios, "
          f"{'all checks hold' if not failures else f'{len(failures)} failures'}")
    return 1 if failures else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    verbs = parser.add_subparsers(dest="verb", required=True)
    made = verbs.add_parser("make")
    made.add_argument("server")
    made.add_argument("state")
    made.add_argument("--owner")
    made.add_argument("--mount")
    made.add_argument("--only", type=lambda s: [n for n in s.split(",") if n], default=[])
    ran = verbs.add_parser("run")
    ran.add_argument("mount")
    ran.add_argument("state")
    ran.add_argument("program")
    checked = verbs.add_parser("check")
    checked.add_argument("server")
    checked.add_argument("state")
    args = parser.parse_args()
    return {"make": make, "run": run, "check": check}[args.verb](args)


if __name__ == "__main__":
    sys.exit(main())
