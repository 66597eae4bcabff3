#!/usr/bin/python3
"""Writes a language's translations from its .po file as a C++ table, for the Windows build,
which has no libintl: each entry the English message (and its plural), then its translations.
Fuzzy and untranslated entries are left out, as msgfmt leaves them out of a catalog.

Usage: po_table.py LANGUAGE.po OUTPUT.inc
"""
import re
import sys


def entries(text):
    for block in re.split(r"\n\s*\n", text):
        lines = [line for line in block.splitlines() if line and not line.startswith("#~")]
        if any(line.startswith("#,") and "fuzzy" in line for line in lines):
            continue
        fields, key = {}, None
        for line in lines:
            if line.startswith("#"):
                continue
            match = re.match(r'^(msgid_plural|msgid|msgstr(?:\[\d\])?) (".*")$', line)
            if match:
                key = match.group(1)
                fields[key] = [match.group(2)]
            elif line.startswith('"') and key:
                fields[key].append(line)
        if "msgid" not in fields:
            continue
        literal = lambda parts: " ".join(parts)
        msgid = literal(fields["msgid"])
        if msgid == '""':
            continue  # the header
        if "msgid_plural" in fields:
            forms = [literal(fields["msgstr[%d]" % i]) for i in range(3) if "msgstr[%d]" % i in fields]
            plural = literal(fields["msgid_plural"])
        else:
            forms = [literal(fields.get("msgstr", ['""']))]
            plural = "nullptr"
        if any(form == '""' for form in forms):
            continue
        while len(forms) < 3:
            forms.append("nullptr")
        yield msgid, plural, forms


with open(sys.argv[1], encoding="utf-8") as po:
    rows = list(entries(po.read()))
with open(sys.argv[2], "w", encoding="utf-8") as out:
    out.write("// Made from %s by i18n/po_table.py: do not edit.\n" % sys.argv[1].split("/")[-1])
    for msgid, plural, forms in rows:
        out.write("{%s,\n %s,\n {%s}},\n" % (msgid, plural, ",\n  ".join(forms)))
