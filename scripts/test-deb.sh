#!/usr/bin/env bash
# Builds the .deb (release build) and checks it: what it holds, that lintian finds no error or
# warning in it, that the manual page renders without a warning, that the Dolphin service menu is
# a valid desktop entry, that the Nautilus extension compiles, and that the program needs nothing
# but libc. Called by scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh

# dpkg-shlibdeps (dpkg-dev) works out the package's dependencies; groff renders the manual page;
# lintian is Debian's package checker; desktop-file-validate is in desktop-file-utils; python3
# compiles the Nautilus extension.
need_packages cmake g++ ninja-build dpkg-dev groff-base lintian desktop-file-utils python3

cmake --workflow --preset deb
deb=build/release/mp3translit_1.0.0_amd64.deb
expected="./usr/bin/mp3translit
./usr/share/doc/mp3translit/changelog.gz
./usr/share/doc/mp3translit/copyright
./usr/share/kio/servicemenus/mp3translit.desktop
./usr/share/lintian/overrides/mp3translit
./usr/share/man/man1/mp3translit.1.gz
./usr/share/mp3translit/thunar-uca.xml
./usr/share/nautilus-python/extensions/mp3translit.py
./usr/share/nemo/actions/mp3translit-folder.nemo_action
./usr/share/nemo/actions/mp3translit-here.nemo_action"
# Files only, each with its mode: the program must be executable, the rest not.
listing=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, substr($0, index($0, "./"))}' | sort -k2)
contents=$(cut -d' ' -f2- <<<"$listing")
if [ "$contents" != "$expected" ]; then
  echo "$deb holds:" >&2
  echo "$listing" >&2
  exit 1
fi
modes=$(cut -d' ' -f1 <<<"$listing" | tr '\n' ' ')
x=-rwxr-xr-x r=-rw-r--r--
if [ "$modes" != "$x $r $r $r $r $r $r $r $r $r " ]; then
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
if ! lintian --info --display-info --fail-on error,warning "$deb" >build/release/lintian.log 2>&1; then
  cat build/release/lintian.log >&2
  echo "lintian found errors or warnings in $deb" >&2
  exit 1
fi
grep -v "running with root privileges" build/release/lintian.log || true

unpacked=build/release/deb-contents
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
# The Nautilus extension must compile, and run the program the package installs; the
# notification needs notify-send.
extension="$unpacked/usr/share/nautilus-python/extensions/mp3translit.py"
/usr/bin/python3 -m py_compile "$extension"
if ! grep -qx 'PROGRAM = "/usr/bin/mp3translit"' "$extension"; then
  echo "The Nautilus extension runs another program: $(grep '^PROGRAM' "$extension")" >&2
  exit 1
fi
recommends=$(dpkg-deb -f "$deb" Recommends)
if [ "$recommends" != "libnotify-bin" ]; then
  echo "$deb recommends '$recommends', not libnotify-bin" >&2
  exit 1
fi
# Nemo shows every copy of an action: the package's must hide itself where install.sh put one.
for action in here folder; do
  file="$unpacked/usr/share/nemo/actions/mp3translit-$action.nemo_action"
  if ! grep -qx "Dependencies=mp3translit;!/usr/local/share/nemo/actions/mp3translit-$action.nemo_action;" "$file"; then
    echo "$file does not give way to install.sh's copy: $(grep Dependencies "$file")" >&2
    exit 1
  fi
done
# Thunar's custom action, for users to add, must be well-formed XML.
/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as t; t.parse(sys.argv[1])' \
  "$unpacked/usr/share/mp3translit/thunar-uca.xml"

echo "$deb: depends on $depends; holds" $contents
