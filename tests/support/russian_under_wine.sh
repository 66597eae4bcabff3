#!/usr/bin/env bash
# The Windows program under Wine with a Russian UI language (Wine takes it from LANG, where the
# Linux side has that locale: made with localedef into LOCALES where it has not): the help, a
# usage error and a run's totals and lines in Russian, with the plural forms, in its window and
# message box, written out by the test build; with LANG=C.UTF-8 the same in English (Wine reads
# the Linux names in the charset of LANG, so C alone would not do).
# The box of the build that runs out of memory, its title too, likewise.
# Usage: russian_under_wine.sh WINE BOXES.exe OUT_OF_MEMORY.exe LOCALES (WINEPREFIX as for the
# other tests).
set -euo pipefail
wine=$1
boxes=$(realpath "$2")
out_of_memory=$(realpath "$3")
locales=$(realpath -m "$4")
program=$boxes

. "$(dirname "$0")/wine_test.sh"
need_wine "$wine"
locpath=""
if ! locale -a 2>/dev/null | grep -qix 'ru_RU.utf-\?8'; then
  if [ ! -d "$locales/ru_RU.UTF-8/LC_MESSAGES" ]; then
    mkdir -p "$locales"
    made=$(mktemp -d "$locales/making-XXXXXX")
    localedef -i ru_RU -f UTF-8 "$made/ru_RU.UTF-8" >/dev/null 2>&1 ||
      missing "the locale ru_RU.UTF-8 (localedef, package locales)"
    mv -T "$made/ru_RU.UTF-8" "$locales/ru_RU.UTF-8" 2>/dev/null || true
    rm -rf "$made"
  fi
  locpath=$locales
fi

root=$(mktemp -d)
log=$(mktemp)
trap 'rm -rf "$root"; rm -f "$log"' EXIT

# Runs the program in $root/work with the language $1 and the arguments after it; its window or
# box, as written out, in $log (a file: a Wine process may hold a pipe open).
run_in() {
  local language=$1
  shift
  (cd "$root/work" && env -u LC_ALL -u LC_MESSAGES -u LANGUAGE LOCPATH="$locpath" LANG="$language" \
    "$wine" "$program" "$@" </dev/null >"$log" 2>&1) || true
  tr -d '\r' <"$log" >"$log.text" && mv "$log.text" "$log"
}
expect_line() {
  grep -qxF -- "$1" "$log" || { cat "$log" >&2; fail "no line \"$1\" ($2)"; }
}
album() {
  rm -rf "$root/work" && mkdir -p "$root/work"
  printf '1' >"$root/work/Звезда.mp3"
  printf '2' >"$root/work/Луна.mp3"
  printf '3' >"$root/work/Кино.mp3"
  printf '4' >"$root/work/Kino.mp3"
}

album
run_in ru_RU.UTF-8 /?
expect_line "Использование: mp3translit [ПАРАМЕТР]... [ПАПКА]..." "the help in Russian"
expect_line "  /n, /v, /r        то же, что -n, -v, -r (папка с таким именем: .\\n)" \
  "the Windows lines of the help in Russian"
run_in ru_RU.UTF-8 Нет
expect_line "mp3translit: не удаётся прочитать папку «Нет»: нет такого файла или папки" \
  "a usage error in its box in Russian"
expect_line "Ничего не переименовано." "a usage error in its box in Russian"
run_in ru_RU.UTF-8 -v
expect_line "2 файла переименованы, 1 файл оставлен как есть (имя занято: 1)" "the totals"
expect_line "переименовано: Звезда.mp3 -> Zvezda.mp3" "a renamed line"
expect_line "оставлено: Кино.mp3 -> Kino.mp3 (имя занято)" "a kept line"
[ -f "$root/work/Zvezda.mp3" ] && [ -f "$root/work/Luna.mp3" ] || fail "the run did not rename"

album
program=$out_of_memory
run_in ru_RU.UTF-8
expect_line "Ошибка приложения" "the out-of-memory box's title"
expect_line "mp3translit: Недостаточно памяти" "the out-of-memory box's text"
program=$boxes

album
run_in C.UTF-8 -n
expect_line "2 to rename, 1 to keep (1 name taken)" "the totals in English"
expect_line "would rename: Звезда.mp3 -> Zvezda.mp3" "a line in English"
run_in C.UTF-8 /?
expect_line "Usage: mp3translit [OPTION]... [FOLDER]..." "the help in English"
echo "passed"
