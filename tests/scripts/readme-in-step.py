#!/usr/bin/python3
"""README.ru.md in step with README.md: as many sections, the same options in the option table,
the same letter table, and the same commands in the shell examples. A section, an option or an
example added to one alone fails here.

Usage: readme-in-step.py README.md README.ru.md
"""
import re
import sys


def read(path):
    with open(path, encoding="utf-8") as readme:
        return readme.read()


def facts(text):
    # The options of each row of the option table, whatever their arguments are called.
    rows = [re.findall(r"(?<![\w-])--?[a-z][a-z-]*", cell)
            for cell in re.findall(r"^\| (`-[^|]*`) \|", text, re.MULTILINE)]
    letters = re.findall(r"^\| [А-ЯЁ] [а-яё] \| .*$", text, re.MULTILINE)
    # The commands of the sh examples, their comments and the Russian folder names aside.
    commands = []
    for block in re.findall(r"```sh\n(.*?)```", text, re.DOTALL):
        for line in block.splitlines():
            command = line.split("  #")[0].strip().replace("Музыка", "Music")
            commands.append(re.sub(r"\(.*\)|\s+", " ", command).strip())
    return {
        "sections": len(re.findall(r"^## ", text, re.MULTILINE)),
        "options": rows,
        "letters": [re.sub(r"\(.*?\)", "", row).replace(" ", "") for row in letters],
        "commands": commands,
    }


english, russian = facts(read(sys.argv[1])), facts(read(sys.argv[2]))
failures = ["%s: %r against %r" % (key, english[key], russian[key])
            for key in english if english[key] != russian[key]]
for failure in failures:
    print("FAIL " + failure)
sys.exit(1 if failures else 0)
