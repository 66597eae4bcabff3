#!/usr/bin/env python3
"""mp3translit's job as a Python user would write it, for the whole-run benchmark.

Lists the working folder once, then renames every entry whose name ends in ".mp3" (ASCII case
ignored) to its Latin form, never replacing anything: the rename is renameat2 with
RENAME_NOREPLACE through ctypes, the one way in Python that cannot overwrite a name taken
after a check (os.rename replaces silently, os.link+os.unlink would not do for folders).
"""
import ctypes
import os

CYRILLIC = "АБВГДЕЁЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдеёжзийклмнопрстуфхцчшщъыьэюя"
LATIN = ("A B V G D E Yo Zh Z I Y K L M N O P R S T U F H Ts Ch Sh Chsh '' Y ' E Yu Ya "
         "a b v g d e yo zh z i y k l m n o p r s t u f h ts ch sh chsh '' y ' e yu ya").split()
TABLE = str.maketrans(dict(zip(CYRILLIC, LATIN)))
# Ё ё Й й written as a base letter and a combining mark are those letters.
DECOMPOSED = {"Е\u0308": "Ё", "е\u0308": "ё", "И\u0306": "Й", "и\u0306": "й"}

AT_FDCWD = -100
RENAME_NOREPLACE = 1


def latin(name):
    if "\u0306" in name or "\u0308" in name:
        for pair, letter in DECOMPOSED.items():
            name = name.replace(pair, letter)
    return name.translate(TABLE)


def main():
    renameat2 = ctypes.CDLL(None, use_errno=True).renameat2
    for name in os.listdir("."):
        if name[-4:].lower() != ".mp3":
            continue
        new = latin(name)
        if new != name:
            # A taken name fails with EEXIST and is passed over, like any other refusal.
            renameat2(AT_FDCWD, os.fsencode(name), AT_FDCWD, os.fsencode(new), RENAME_NOREPLACE)


if __name__ == "__main__":
    main()
