#!/usr/bin/env bash
# Cross-builds the 32-bit Windows program with mingw-w64 and runs its tests under Wine, without a
# display. Called by scripts/test.sh --all; runs on its own too.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/packages.sh

# Wine's 32-bit half (wine32) lives in the i386 architecture; need_packages then updates the lists.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
fi
# wrestool (icoutils) lists and extracts the program's resources.
need_packages cmake ninja-build mingw-w64 googletest wine wine32 unzip clang-tidy-14 icoutils

build=build/windows
mkdir -p "$build"
export WINEPREFIX="$PWD/$build/wine" WINEDEBUG=-all
# No display: nothing may wait on a window. Without one, Wine's message boxes return at once.
unset DISPLAY WAYLAND_DISPLAY

# One Wine server for the whole suite, stopped however the script ends. Wine's processes (the
# server, services.exe, explorer.exe) outlive the command that started them, so they get files,
# never a pipe: a pipe they hold open would keep whoever reads it waiting for ever.
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
mkdir -p "$WINEPREFIX"
# Status 2: a server for this prefix runs already (a run before this one); it serves as well.
wineserver -p </dev/null >"$build/wineserver.log" 2>&1 || [ $? -eq 2 ]
wineboot -i </dev/null >"$build/wineboot.log" 2>&1

if ! cmake --workflow --preset windows </dev/null >"$build/workflow.log" 2>&1; then
  cat "$build/workflow.log"
  echo "The Windows build or its tests failed (log above: $build/workflow.log)." >&2
  exit 1
fi
grep -E "tests passed|Total Test time" "$build/workflow.log"

# The Windows platform layer must pass clang-tidy too, parsed as the cross compiler sees it:
# clang for the same target, with the cross compiler's C++ library headers.
cxx_includes=$(echo | i686-w64-mingw32-g++-posix -xc++ -E -v - 2>&1 |
  sed -n '/#include <...> search starts here:/,/End of search list./p' | grep '/c++' |
  sed 's/^ */--extra-arg=-isystem/')
# shellcheck disable=SC2086
clang-tidy-14 -p "$build" --quiet --warnings-as-errors='*' --extra-arg=--target=i686-w64-mingw32 \
  --extra-arg=-Wno-unknown-warning-option $cxx_includes platform/windows/platform_windows.cpp \
  platform/windows/progress_windows.cpp \
  >"$build/clang-tidy.log" 2>&1 || { cat "$build/clang-tidy.log"; exit 1; }

# The program must start on a bare Windows: 32-bit, GUI subsystem (no console), and no DLLs
# but Windows' own.
exe="$build/cli/mp3translit.exe"
headers=$(TZ=UTC0 i686-w64-mingw32-objdump -p "$exe")
grep -q "file format pei-i386" <<<"$headers" || { echo "$exe is not 32-bit x86" >&2; exit 1; }
grep -q "Subsystem.*(Windows GUI)" <<<"$headers" || { echo "$exe would open a console" >&2; exit 1; }
# Subsystem version 6.0, Vista, the oldest Windows the manifest names (ld's default is 4.0); and
# no link time in the header, so that the same sources give the same bytes.
subsystem=$(awk '$1 ~ /^M(aj|in)orSubsystemVersion$/ {print $1, $2}' <<<"$headers" | tr '\n' ' ')
if [ "$subsystem" != "MajorSubsystemVersion 6 MinorSubsystemVersion 0 " ]; then
  echo "$exe: subsystem version $subsystem, not 6.0" >&2
  exit 1
fi
if ! grep -q "^Time/Date[[:space:]]*Thu Jan  1 00:00:00 1970" <<<"$headers"; then
  echo "$exe carries its link time:" >&2
  grep "^Time/Date" <<<"$headers" >&2
  exit 1
fi
dlls=$(awk '/DLL Name:/ {print $3}' <<<"$headers" | sort -f | tr '\n' ' ')
if [ "$dlls" != "GDI32.dll KERNEL32.dll msvcrt.dll USER32.dll " ]; then
  echo "$exe needs DLLs beyond Windows' own: $dlls" >&2
  exit 1
fi

# What Explorer and Windows read from the program: a version resource (type 16) with the project's
# version, and an application manifest (type 24).
zip=$(ls "$build"/mp3translit-*-win32.zip)
version=${zip##*/mp3translit-}
version=${version%-win32.zip}
types=$(wrestool -l "$exe" 2>&1 | grep -o -- '--type=[0-9]*' | sort -u | tr '\n' ' ' || true)
if [ "$types" != "--type=16 --type=24 " ]; then
  echo "$exe has resources of types: $types (wanted 16, version, and 24, manifest)" >&2
  exit 1
fi
details=$(wrestool -x --raw --type=16 "$exe" | strings -el | paste -sd'|')
for field in "FileVersion|$version" "ProductVersion|$version" "ProductName|mp3translit" \
             "OriginalFilename|mp3translit.exe" "CompanyName|the mp3translit developers" \
             "LegalCopyright|Copyright (c) 2026 the mp3translit developers. MIT licence." \
             "FileDescription|Renames .mp3 files from Russian Cyrillic to Latin"; do
  if [[ "|$details|" != *"|$field|"* ]]; then
    echo "$exe: the version resource lacks $field; it holds: $details" >&2
    exit 1
  fi
done
manifest=$(wrestool -x --raw --type=24 "$exe")
for part in 'level="asInvoker" uiAccess="false"' '>true</longPathAware>' \
            '{e2011457-1546-43c5-a5fe-008deee3d3f0}' '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}' \
            '{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}' '{1f676c76-80e1-4239-95bb-83d0f6d0da78}' \
            '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'; do
  if [[ "$manifest" != *"$part"* ]]; then
    echo "$exe: the manifest lacks $part" >&2
    exit 1
  fi
done

# The .zip's program says where it comes from; the README's headings are underlined to their
# length and have a blank line before them.
unpacked=$(mktemp -d)
unzip -q "$zip" -d "$unpacked"
wine "$unpacked/mp3translit.exe" --version </dev/null >"$build/version.txt" 2>&1 || true
rm -rf "$unpacked"
# Written into a file, the text is UTF-16 after its byte order mark.
if ! iconv -f UTF-16 -t UTF-8 "$build/version.txt" | tr -d '\r' | grep -qx 'Windows package'; then
  echo "$zip: mp3translit.exe --version does not say \"Windows package\":" >&2
  iconv -f UTF-16 -t UTF-8 "$build/version.txt" >&2 || cat "$build/version.txt" >&2
  exit 1
fi
if ! unzip -p "$zip" README.txt | tr -d '\r' | sed '1s/^\xEF\xBB\xBF//' | awk '
    /^(=+|-+)$/ { if (length($0) != length(previous)) { print "underline: " previous; bad = 1 }
                  if (NR > 2 && before != "") { print "no blank line before: " previous; bad = 1 } }
    { before = previous; previous = $0 }
    END { exit bad }' >&2; then
  echo "$zip: README.txt has a heading out of shape (above)" >&2
  exit 1
fi
# The Russian one alike, counted in characters (awk here counts bytes), and with its byte order
# mark, without which Notepad on an older Windows reads it in the ANSI code page.
if ! unzip -p "$zip" README-ru.txt | python3 -c '
import sys
data = sys.stdin.buffer.read()
if not data.startswith(b"\xef\xbb\xbf"):
    sys.exit("no byte order mark")
lines = data[3:].decode("utf-8").replace("\r\n", "\n").split("\n")
for i in range(2, len(lines)):
    if lines[i] and set(lines[i]) <= set("=-"):
        if len(lines[i]) != len(lines[i - 1]):
            sys.exit("underline: " + lines[i - 1])
        if i > 2 and lines[i - 2] != "":
            sys.exit("no blank line before: " + lines[i - 1])
'; then
  echo "$zip: README-ru.txt is out of shape (above)" >&2
  exit 1
fi

# The package: the program, its README and the licence, nothing else, at the top of the archive;
# the text files with Windows line ends.
contents=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
if [ "$contents" != "LICENSE.txt README-ru.txt README.txt mp3translit.exe " ]; then
  echo "$zip holds: $contents" >&2
  exit 1
fi
for text in LICENSE.txt README.txt README-ru.txt; do
  lines=$(unzip -p "$zip" "$text" | wc -l)
  if [ "$(unzip -p "$zip" "$text" | grep -c $'\r$')" != "$lines" ]; then
    echo "$zip: $text has a line without a Windows line end" >&2
    exit 1
  fi
done
echo "$zip: $contents"
