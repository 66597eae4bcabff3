#!/usr/bin/env bash
# The translation check (po/check.sh) passes over the translations as they are, and fails over
# each fault a translation can have: an entry untranslated, one fuzzy, one missing (a message the
# sources have that the .po lacks), and one left over that the sources no longer have.
# Usage: tests/scripts/translation-check-test.sh PO_FOLDER
set -euo pipefail
po_dir=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/mp3translit-check-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
expect() {  # expect pass|fail NAME FILE.po
  local status=0
  bash "$po_dir/check.sh" "$3" >"$work/$2.log" 2>&1 || status=$?
  if { [ "$1" = pass ] && [ $status -ne 0 ]; } || { [ "$1" = fail ] && [ $status -eq 0 ]; }; then
    echo "FAILED: the check should $1 with $2:" >&2
    cat "$work/$2.log" >&2
    failures=$((failures + 1))
  fi
}
expect pass as-it-is "$po_dir/ru.po"
# Each fault made in a copy of ru.po, on the entry of "name taken".
python3 - "$po_dir/ru.po" "$work" <<'PY'
import re, sys
text = open(sys.argv[1], encoding="utf-8").read()
entry = re.search(r'\n\n((?:#.*\n)*msgid "name taken"\nmsgstr "(.*)"\n)', text)
assert entry, "ru.po has no entry for \"name taken\""
whole, translation = entry.group(1), entry.group(2)
def write(name, new_text):
    assert new_text != text, name
    open(f"{sys.argv[2]}/{name}.po", "w", encoding="utf-8").write(new_text)
write("untranslated", text.replace(whole, whole.replace(f'msgstr "{translation}"', 'msgstr ""')))
write("fuzzy", text.replace(whole, whole.replace('msgid "name taken"', '#, fuzzy\nmsgid "name taken"')))
write("missing", text.replace("\n\n" + whole, "\n"))
write("left-over", text + '\nmsgid "a message no source has"\nmsgstr "сообщение, которого нет"\n')
PY
for fault in untranslated fuzzy missing left-over; do
  expect fail "$fault" "$work/$fault.po"
done
exit $((failures != 0))
