#!/usr/bin/env bash
# Cross-builds the 32-bit Windows program with mingw-w64 and runs its tests under Wine, without a
# display. Called by scripts/test.sh; runs on its own too.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh

# Wine's 32-bit half (wine32) lives in the i386 architecture; need_packages then updates the lists.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
fi
need_packages cmake ninja-build mingw-w64 googletest wine wine32 unzip clang-tidy-14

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
  --extra-arg=-Wno-unknown-warning-option $cxx_includes rename/platform_windows.cpp \
  >"$build/clang-tidy.log" 2>&1 || { cat "$build/clang-tidy.log"; exit 1; }

# The program must start on a bare Windows: 32-bit, GUI subsystem (no console), and no DLLs
# but Windows' own.
exe="$build/rename/mp3translit.exe"
headers=$(i686-w64-mingw32-objdump -p "$exe")
grep -q "file format pei-i386" <<<"$headers" || { echo "$exe is not 32-bit x86" >&2; exit 1; }
grep -q "Subsystem.*(Windows GUI)" <<<"$headers" || { echo "$exe would open a console" >&2; exit 1; }
dlls=$(awk '/DLL Name:/ {print $3}' <<<"$headers" | sort -f | tr '\n' ' ')
if [ "$dlls" != "KERNEL32.dll msvcrt.dll USER32.dll " ]; then
  echo "$exe needs DLLs beyond Windows' own: $dlls" >&2
  exit 1
fi

# The package: the program and its README, nothing else, at the top of the archive.
zip=$(ls "$build"/mp3translit-*-win32.zip)
contents=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
if [ "$contents" != "README.txt mp3translit.exe " ]; then
  echo "$zip holds: $contents" >&2
  exit 1
fi
echo "$zip: $contents"
