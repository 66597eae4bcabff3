#!/usr/bin/env bash
# Builds the .deb (release build) and checks it: what it holds, that lintian finds no error or
# warning in it, that the manual page renders without a warning, that the Dolphin service menu is
# a valid desktop entry, and that the program needs nothing but libc. Called by scripts/test.sh,
# and for arm64 and armhf by scripts/test-cross.sh.
# Usage: scripts/test-deb.sh [amd64|arm64|armhf]   (default amd64, this machine's)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh

arch=${1:-amd64}
# The cross builds' presets build the tests too, against GoogleTest's sources (googletest).
case $arch in
  amd64) preset=release compilers="g++" ;;
  arm64) preset=arm64 compilers="g++-aarch64-linux-gnu googletest" ;;
  armhf) preset=armhf compilers="g++-arm-linux-gnueabihf googletest" ;;
  *) echo "Usage: $0 [amd64|arm64|armhf]" >&2; exit 2 ;;
esac

# dpkg-shlibdeps (dpkg-dev) works out the package's dependencies; groff renders the manual page;
# lintian is Debian's package checker; desktop-file-validate is in desktop-file-utils.
# shellcheck disable=SC2086
need_packages cmake $compilers ninja-build dpkg-dev groff-base lintian desktop-file-utils

if [ "$arch" = amd64 ]; then
  cmake --workflow --preset deb
else
  # The package of the cross build whose tests scripts/test-cross.sh runs: its tests are not run
  # again here.
  cmake --preset "$arch" && cmake --build --preset "$arch" && cpack --preset "$arch"
fi
deb=build/$preset/mp3translit_1.0.0_$arch.deb
expected="./usr/bin/mp3translit
./usr/share/doc/mp3translit/changelog.gz
./usr/share/doc/mp3translit/copyright
./usr/share/kio/servicemenus/mp3translit.desktop
./usr/share/lintian/overrides/mp3translit
./usr/share/man/man1/mp3translit.1.gz
./usr/share/mp3translit/Transliterate .mp3 names here
./usr/share/nemo/actions/mp3translit-folder.nemo_action
./usr/share/nemo/actions/mp3translit-here.nemo_action"
# Files only, each with its mode: the Nautilus script must be executable, the rest not.
listing=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, substr($0, index($0, "./"))}' | sort -k2)
contents=$(cut -d' ' -f2- <<<"$listing")
if [ "$contents" != "$expected" ]; then
  echo "$deb holds:" >&2
  echo "$listing" >&2
  exit 1
fi
modes=$(cut -d' ' -f1 <<<"$listing" | tr '\n' ' ')
x=-rwxr-xr-x r=-rw-r--r--
if [ "$modes" != "$x $r $r $r $r $r $x $r $r " ]; then
  echo "$deb has wrong file modes:" >&2
  echo "$listing" >&2
  exit 1
fi
depends=$(dpkg-deb -f "$deb" Depends)
# The C++ runtime is linked into the program (rename/CMakeLists.txt): libc is all it needs.
if [ "$depends" != "${depends#*libstdc++}" ] || [ "$depends" != "${depends#*libgcc}" ]; then
  echo "$deb depends on the shared C++ runtime: $depends" >&2
  exit 1
fi

# Every error and warning fails, overrides included only where the package ships them with their
# reason; the informational tags are shown.
if ! lintian --info --display-info --fail-on error,warning "$deb" >"build/$preset/lintian.log" 2>&1; then
  cat "build/$preset/lintian.log" >&2
  echo "lintian found errors or warnings in $deb" >&2
  exit 1
fi
grep -v "running with root privileges" "build/$preset/lintian.log" || true

unpacked=build/$preset/deb-contents
rm -rf "$unpacked"
dpkg-deb -x "$deb" "$unpacked"
# -k: the page is UTF-8 (it has the Cyrillic letters); -ww: every warning; -z: no output.
warnings=$(gzip -dc "$unpacked/usr/share/man/man1/mp3translit.1.gz" |
  groff -k -man -t -Tutf8 -ww -z 2>&1)
if [ -n "$warnings" ]; then
  echo "$warnings" >&2
  exit 1
fi

# desktop-file-validate knows only the freedesktop.org entry types; Dolphin's service menus are
# KDE's Type=Service, for which it rejects the keys KDE defines there. Anything else it says
# (a field code in quotes, an unescaped character in Exec, a missing key) fails.
servicemenu="$unpacked/usr/share/kio/servicemenus/mp3translit.desktop"
complaints=$(desktop-file-validate "$servicemenu" 2>&1 |
  grep -v -E 'key "(MimeType|Actions|TryExec)" is present in group "Desktop Entry", but the type is "Service"' ||
  true)
if [ -n "$complaints" ]; then
  echo "$complaints" >&2
  exit 1
fi
echo "$deb: depends on $depends; holds" $contents
