#!/usr/bin/env bash
# Builds the .deb (release build) and checks what it holds: the program and its manual page,
# which must render without a warning. Called by scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh

# dpkg-shlibdeps (dpkg-dev) works out the package's dependencies; groff renders the manual page.
need_packages cmake g++ ninja-build dpkg-dev groff-base

cmake --workflow --preset deb
deb=$(ls build/release/mp3translit_*.deb)
contents=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort | tr '\n' ' ')
if [ "$contents" != "./usr/bin/mp3translit ./usr/share/man/man1/mp3translit.1 " ]; then
  echo "$deb holds: $contents" >&2
  exit 1
fi
dpkg-deb -f "$deb" Depends
# -k: the page is UTF-8 (it has the Cyrillic letters); -ww: every warning; -z: no output.
warnings=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/man/man1/mp3translit.1 |
  groff -k -man -t -Tutf8 -ww -z 2>&1)
if [ -n "$warnings" ]; then
  echo "$warnings" >&2
  exit 1
fi
echo "$deb: $contents"
