#!/usr/bin/env bash
# Fails unless the translations are whole and in step with the sources: every message the
# sources mark (xgettext over po/POTFILES.in, now) is in the template and in each .po, translated
# and not fuzzy, and no .po or template holds a message the sources no longer have.
# Usage: po/check.sh [FILE.po]...   (default: every language of po/LINGUAS)
set -euo pipefail
po_dir=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/mp3translit-po-XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ $# -eq 0 ]; then
  while read -r language; do
    case $language in '' | '#'*) continue ;; esac
    set -- "$@" "$po_dir/$language.po"
  done <"$po_dir/LINGUAS"
fi
bash "$po_dir/make-pot.sh" "$work/now.pot"
status=0
# msgcmp DEF REF: every message of REF is in DEF; an untranslated or fuzzy one in DEF counts as
# missing unless --use-untranslated or --use-fuzzy say otherwise.
if ! msgcmp --use-untranslated "$po_dir/mp3translit.pot" "$work/now.pot" ||
   ! msgcmp --use-untranslated "$work/now.pot" "$po_dir/mp3translit.pot"; then
  echo "po/mp3translit.pot is not the sources' messages: run bash po/make-pot.sh" >&2
  status=1
fi
for po in "$@"; do
  name=$(basename "$po")
  msgfmt --check -o /dev/null "$po" || status=1
  if ! msgcmp "$po" "$work/now.pot"; then
    echo "$name: messages above are missing, untranslated or fuzzy:" \
         "msgmerge --update $name mp3translit.pot, then translate them" >&2
    status=1
  fi
  if ! msgcmp --use-untranslated --use-fuzzy "$work/now.pot" "$po"; then
    echo "$name holds messages the sources no longer have (above): msgmerge --update" >&2
    status=1
  fi
  fuzzy=$(msgattrib --only-fuzzy --no-obsolete "$po")
  if [ -n "$fuzzy" ]; then
    printf '%s: fuzzy entries:\n%s\n' "$name" "$fuzzy" >&2
    status=1
  fi
done
exit $status
