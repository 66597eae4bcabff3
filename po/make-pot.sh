#!/usr/bin/env bash
# Writes the template of every message the sources mark (the files of po/POTFILES.in) to the file
# given, po/mp3translit.pot by default: run it after adding or changing a message, then
# `msgmerge --update po/ru.po po/mp3translit.pot` and translate what it marks.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-po/mp3translit.pot}
grep -v '^#' po/POTFILES.in | grep . >"$out.files"
trap 'rm -f "$out.files"' EXIT
# Each file in its language by its name (.cpp: C++, .py: Python).
xgettext --from-code=UTF-8 --package-name=mp3translit \
  --copyright-holder="the mp3translit developers" \
  --keyword=Translate --keyword=TranslatePlural:1,2 --keyword=ToTranslate --keyword=Translatable \
  --add-comments=TRANSLATORS: --sort-by-file --files-from="$out.files" --output="$out"
# The template's own title in place of xgettext's placeholder.
sed -i '1s/.*/# The messages of mp3translit, for translating./' "$out"
