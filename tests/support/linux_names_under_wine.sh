#!/usr/bin/env bash
# The Windows program under Wine over names that only the Linux side can make: names holding `\`
# or a drive, which Wine lists as they are and which would be paths into other folders; bytes
# that are not UTF-8, which Wine shows as U+FFFD and then matches ignoring letter case; and a
# folder Wine cannot enter, where it starts the program in C:\windows. Nothing outside the
# working folder may move, nor any of these names; an ordinary name beside them is renamed.
# Usage: linux_names_under_wine.sh WINE PROGRAM.exe (WINEPREFIX as for the other tests).
set -euo pipefail
wine=$1
program=$(realpath "$2")

. "$(dirname "$0")/wine_test.sh"
need_wine "$wine"

root=$(mktemp -d)
log=$(mktemp)
# C:Пеня.mp3 is Пеня.mp3 in the folder drive C: was last in: for a new process, its root.
on_c="$WINEPREFIX/drive_c/Пеня.mp3"
window="$WINEPREFIX/drive_c/windows/Витраж.mp3"  # not program_windows_test's Окно.mp3
if [ -e "$on_c" ] || [ -e "$window" ]; then fail "$on_c or $window is there already"; fi
trap 'rm -rf "$root"; rm -f "$log" "$on_c" "${on_c%/*}/Pen'"'"'ya.mp3" "$window" "${window%/*}/Vitrazh.mp3"' EXIT

# Every file below $root with its content, and every folder.
snapshot() {
  (cd "$root" && find . -mindepth 1 -type d | LC_ALL=C sort &&
    find . -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum)
}

mkdir -p "$root/work/a" "$root/other"
printf 'in the parent' >"$root/Песня.mp3"
printf 'in a subfolder' >"$root/work/a/Звезда.mp3"
printf 'elsewhere' >"$root/other/Документ.mp3"
printf 'on drive C:' >"$on_c"
printf '1' >"$root/work/..\\Песня.mp3"
printf '2' >"$root/work/a\\Звезда.mp3"
printf '3' >"$root/work/C:Пеня.mp3"
printf '4' >"$root/work/Z:${root//\//\\}\\other\\Документ.mp3"
printf '5' >"$root/work/Пе"$'\xff'".mp3"
printf '6' >"$root/work/ПЕ"$'\xfe'".mp3"
printf 'ordinary' >"$root/work/Звезда.mp3"
before=$(snapshot)
# Wine's output to a file, never to a pipe that a Wine process might hold open.
(cd "$root/work" && "$wine" "$program" </dev/null >"$log" 2>&1) || {
  status=$?
  cat "$log" >&2
  fail "exit status $status"
}
after=$(snapshot)
without_ordinary() { grep -a -v -e '  \./work/Звезда\.mp3$' -e '  \./work/Zvezda\.mp3$'; }
if [ "$(without_ordinary <<<"$before")" != "$(without_ordinary <<<"$after")" ]; then
  diff <(echo "$before") <(echo "$after") >&2 || true
  fail "an entry outside the folder, or one of the names Windows cannot hold, moved"
fi
[ -f "$root/work/Zvezda.mp3" ] || fail "the ordinary name beside them was not renamed"
[ -f "$on_c" ] || fail "C:\\Пеня.mp3 was renamed"

# A folder name with `?`: Wine cannot enter it and starts the program in C:\windows instead.
mkdir "$root/Музыка?"
printf 'song' >"$root/Музыка?/Звезда.mp3"
printf 'window' >"$window"
(cd "$root/Музыка?" && "$wine" "$program" </dev/null >"$log" 2>&1) || {
  status=$?
  cat "$log" >&2
  fail "exit status $status"
}
[ -f "$window" ] || fail "C:\\windows\\Витраж.mp3 was renamed"
[ -f "$root/Музыка?/Звезда.mp3" ] || fail "Звезда.mp3 moved in a folder Wine could not enter"

# A link to a folder outside the tree: Wine's rename would move that folder in under the Latin
# name. It keeps its name, and -v says why.
mkdir -p "$root/links/tree" "$root/links/outside"
printf 'outside' >"$root/links/outside/Песня.mp3"
ln -s ../outside "$root/links/tree/Связь.mp3"
(cd "$root/links/tree" && "$wine" "$program" -r -v </dev/null >"$log" 2>&1) || {
  status=$?
  cat "$log" >&2
  fail "exit status $status"
}
[ -L "$root/links/tree/Связь.mp3" ] || fail "the link Связь.mp3 was renamed"
[ -f "$root/links/outside/Песня.mp3" ] || fail "the folder the link leads to moved"
[ ! -e "$root/links/tree/Svyaz'.mp3" ] || fail "Svyaz'.mp3 appeared"
# Written into a file, the program's text is UTF-16.
if ! iconv -f UTF-16 -t UTF-8 "$log" | tr -d '\r' |
    grep -qxF "kept: Связь.mp3 -> Svyaz'.mp3 (a link, which Wine's rename would follow)"; then
  iconv -f UTF-16 -t UTF-8 "$log" >&2 || cat "$log" >&2
  fail "the link was not told as kept, with its reason"
fi
echo "passed"
