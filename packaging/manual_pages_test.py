#!/usr/bin/python3
"""The Russian manual page in step with the English one: the same sections in the same order,
the same options, the same exit statuses, the same letter table, the same environment variables
and the same command lines in its examples. An option added to one page alone, or a table row
changed in one, fails here.

Usage: manual_pages_test.py ENGLISH_PAGE RUSSIAN_PAGE
"""
import re
import sys


def read(path):
    with open(path, encoding="utf-8") as page:
        return page.read().splitlines()


def sections(lines):
    return [line for line in lines if line.startswith(".SH")]


def options(lines):
    """Every option the page names anywhere: --long ones and -x ones."""
    text = "\n".join(lines)
    return (set(re.findall(r"\\-\\-[a-z][a-z\\-]*[a-z]", text))
            | set(re.findall(r"(?<![\\\w-])\\-[a-zA-Z]\b", text)))


def block(lines, start, end):
    found, inside = [], False
    for line in lines:
        if line == start:
            inside = True
        elif line == end and inside:
            inside = False
        elif inside:
            found.append(line)
    return found


def tables_of(lines):
    """Each .TS ... .TE table of the page: its rows, after its format lines."""
    tables, table = [], None
    for line in lines:
        if line == ".TS":
            table = []
        elif line == ".TE" and table is not None:
            rows = [row for row in table if "\t" in row]
            tables.append(rows)
            table = None
        elif table is not None:
            table.append(line)
    return tables


def section_lines(lines, index):
    """The lines of the page's section number `index` (0 for the first .SH)."""
    starts = [i for i, line in enumerate(lines) if line.startswith(".SH")] + [len(lines)]
    return lines[starts[index] + 1:starts[index + 1]]


def tagged(lines):
    """The tags of a section's .TP paragraphs: the line after each .TP."""
    return [lines[i + 1] for i, line in enumerate(lines[:-1]) if line == ".TP"]


def commands(lines):
    """The command lines of the examples ($ ...), and the lines that show no words."""
    return [line for line in block(lines, ".EX", ".EE") if line.startswith("$")]


english, russian = read(sys.argv[1]), read(sys.argv[2])
failures = []
if len(sections(english)) != len(sections(russian)):
    failures.append("sections: %s against %s" % (sections(english), sections(russian)))
else:
    # Sections whose tags are options, statuses or variables, by their place in the page.
    for index, heading in enumerate(sections(english)):
        if heading in (".SH OPTIONS", ".SH EXIT STATUS", ".SH ENVIRONMENT"):
            ours, theirs = tagged(section_lines(english, index)), tagged(section_lines(russian, index))
            if heading == ".SH OPTIONS":
                # The options themselves: an argument's name (NAME, ИМЯ) is a word.
                ours, theirs = [options([tag]) for tag in ours], [options([tag]) for tag in theirs]
            if ours != theirs:
                failures.append("%s: %s against %s" % (heading, ours, theirs))
if options(english) != options(russian):
    failures.append("options named in one page only: %s" % sorted(options(english) ^ options(russian)))
# The letter table whole; of the other tables (the schemes'), the columns that are no words: the
# name and the example.
tables = [tables_of(english), tables_of(russian)]
if len(tables[0]) != len(tables[1]):
    failures.append("%d tables against %d" % (len(tables[0]), len(tables[1])))
elif tables[0] and tables[0][0] != tables[1][0]:
    failures.append("the letter tables differ")
else:
    for ours, theirs in zip(tables[0][1:], tables[1][1:]):
        columns = lambda table: [row.split("\t")[:2] for row in table[1:]]  # not the heading
        if columns(ours) != columns(theirs):
            failures.append("a table differs: %s against %s" % (columns(ours), columns(theirs)))
if commands(english) != [line.replace("~/Музыка", "~/Music") for line in commands(russian)]:
    failures.append("the examples' commands: %s against %s" % (commands(english), commands(russian)))
for failure in failures:
    print("FAIL " + failure)
sys.exit(1 if failures else 0)
