#!/usr/bin/python3
"""Makes, or lists, a large folder of every kind of name and entry the program meets.

  mixed-folder.py make FOLDER   makes FOLDER: 3,394 entries (26 of them folders,
                                with an entry each), the same every time
  mixed-folder.py list FOLDER   prints what FOLDER holds, one entry a line, sorted: kind, name as
                                bytes (escaped), then a file's content or a link's target

tests/scripts/test-cross.sh runs each architecture's program over a copy of one such folder and
compares the listings afterwards, byte for byte.
"""
import os
import sys

WORDS = ["Звезда", "Кино", "Группа крови", "Щедрый Ёж", "Объявление", "Мэр", "Мер", "Йод",
         "Ыод", "Подъезд", "Чайка", "Шёпот", "Юла", "Яхта", "Цветы", "Хорошо", "Жук", "ЖУК",
         "Ёлка", "Эхо", "Фонарь", "Бульвар", "Дождь", "Гроза", "Зима", "Лето"]
EXTENSIONS = [".mp3", ".MP3", ".Mp3", ".mP3"]


def names():
    """Yields (name as bytes, kind, data): kind is file, folder, link or fifo."""
    number = 0
    for word in WORDS:
        for other in WORDS:
            for extension in EXTENSIONS[:2]:
                number += 1
                name = "%03d %s и %s%s" % (number % 400, word, other, extension)
                yield name.encode(), "file", ("%d" % number).encode()
    for index, word in enumerate(WORDS):
        for extension in EXTENSIONS:
            # Names that collide once Latin (Мэр, Мер; Йод, Ыод; Жук, ЖУК differ) and names that
            # are Latin already and so taken.
            yield (word + extension).encode(), "file", word.encode()
        yield ("taken %d%s" % (index, ".mp3")).encode(), "file", b"latin"
        yield (word + " folder.mp3").encode(), "folder", None
        yield (word + " folder.mp3/" + word + ".mp3").encode(), "file", b"inside"
        yield (word + " link.mp3").encode(), "link", (word + ".mp3").encode()
        yield (word + " dangling.mp3").encode(), "link", b"nowhere/" + word.encode()
        yield ("." + word + ".mp3").encode(), "file", b"hidden"
        yield (word + ".mp3.txt").encode(), "file", b"not mp3"
        yield (word + ".mp3x").encode(), "file", b"not mp3"
        yield (word + " pipe.mp3").encode(), "fifo", None
        # Decomposed Й and Ё, newlines, and names that are not UTF-8 (Windows-1251, stray bytes).
        yield ("И\u0306" + word + " Е\u0308.mp3").encode(), "file", b"decomposed"
        yield ("\n" + word + "\n.mp3").encode(), "file", b"newline"
        yield word.encode("cp1251") + b".mp3", "file", b"cp1251"
        yield word.encode()[:-1] + b".mp3", "file", b"cut"
        # Too long once Latin (Щ is two bytes, Chsh four), and just short enough.
        yield ("Щ" * (100 + index) + ".mp3").encode(), "file", b"long"
        yield ("Щ" * 62 + "abc" + ".mp3").encode()[: 255 - index % 3], "file", b"edge"
    for number in range(1, 1600):
        yield ("Альбом %04d - %s.mp3" % (number, WORDS[number % len(WORDS)])).encode(), "file", \
            b"track"


def make(folder):
    os.mkdir(folder)
    for name, kind, data in names():
        path = os.path.join(os.fsencode(folder), name)
        if os.path.lexists(path):
            continue
        if kind == "file":
            with open(path, "wb") as file:
                file.write(data)
        elif kind == "folder":
            os.mkdir(path)
        elif kind == "link":
            os.symlink(data, path)
        else:
            os.mkfifo(path)


def listing(folder):
    lines = []
    top = os.fsencode(folder)
    for parent, folders, files in os.walk(top):
        for name in folders + files:
            path = os.path.join(parent, name)
            relative = os.path.relpath(path, top)
            if os.path.islink(path):
                kind, data = "link", os.readlink(path)
            elif os.path.isdir(path):
                kind, data = "folder", b""
            elif os.path.isfile(path):
                with open(path, "rb") as file:
                    kind, data = "file", file.read()
            else:
                kind, data = "other", b""
            lines.append("%s %r %r" % (kind, relative, data))
    return sorted(lines)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("make", "list"):
        sys.exit(__doc__)
    if sys.argv[1] == "make":
        make(sys.argv[2])
    else:
        print("\n".join(listing(sys.argv[2])))


if __name__ == "__main__":
    main()
