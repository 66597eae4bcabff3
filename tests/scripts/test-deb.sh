#!/usr/bin/env bash
# Builds the .deb (release build, with Debian's hardening flags) and checks it: what it holds,
# that lintian finds nothing at all in it at its pedantic level, that the program is hardened,
# that the manual page lints clean, that the Dolphin service menu is a valid desktop entry, that
# the Nautilus extension compiles, and that the program needs nothing but libc. Called by
# scripts/test.sh --all, and for arm64 and armhf by tests/scripts/test-cross.sh.
# Usage: tests/scripts/test-deb.sh [amd64|arm64|armhf]   (default amd64, this machine's)
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/packages.sh
. scripts/buildflags.sh

arch=${1:-amd64}
# The cross builds' presets build the tests too, against GoogleTest's sources (googletest).
case $arch in
  amd64) preset=release compilers="g++" ;;
  arm64) preset=arm64 compilers="g++-aarch64-linux-gnu googletest" ;;
  armhf) preset=armhf compilers="g++-arm-linux-gnueabihf googletest" ;;
  *) echo "Usage: $0 [amd64|arm64|armhf]" >&2; exit 2 ;;
esac

# dpkg-shlibdeps and dpkg-buildflags (dpkg-dev) work out the package's dependencies and the
# hardening flags; groff, mandoc and man-db check the manual page; lintian is Debian's package
# checker; hardening-check is in devscripts; desktop-file-validate is in desktop-file-utils;
# python3 compiles the Nautilus extension; gettext's msgfmt builds the catalogs.
# shellcheck disable=SC2086
need_packages cmake $compilers ninja-build gettext dpkg-dev groff-base mandoc man-db lintian devscripts \
  desktop-file-utils python3

if [ "$arch" = amd64 ]; then
  # Afresh: CMake reads the flags from the environment only when it makes a build folder's cache.
  use_distribution_flags
  cmake --workflow --preset deb --fresh
else
  # The package of the cross build whose tests tests/scripts/test-cross.sh has run, configured there
  # with the target's distribution flags: its tests are not run again here.
  cmake --build --preset "$arch" && cpack --preset "$arch"
fi
deb=build/$preset/mp3translit_1.0.0_$arch.deb
expected="./usr/bin/mp3translit
./usr/share/doc/mp3translit/changelog.gz
./usr/share/doc/mp3translit/copyright
./usr/share/kio/servicemenus/mp3translit.desktop
./usr/share/lintian/overrides/mp3translit
./usr/share/locale/ru/LC_MESSAGES/mp3translit.mo
./usr/share/man/man1/mp3translit.1.gz
./usr/share/man/ru/man1/mp3translit.1.gz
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
if [ "$modes" != "$x $r $r $r $r $r $r $r $r $r $r $r " ]; then
  echo "$deb has wrong file modes:" >&2
  echo "$listing" >&2
  exit 1
fi
depends=$(dpkg-deb -f "$deb" Depends)
# The C++ runtime is linked into the program (cli/CMakeLists.txt): libc is all it needs, or,
# linked whole, nothing.
if [ "$depends" != "${depends#*libstdc++}" ] || [ "$depends" != "${depends#*libgcc}" ]; then
  echo "$deb depends on the shared C++ runtime: $depends" >&2
  exit 1
fi

# Any tag fails, down to the pedantic and informational ones; overrides count only where the
# package ships them with their reason.
lintian --pedantic --display-info --fail-on error,warning,info,pedantic "$deb" \
  >"build/$preset/lintian.log" 2>&1 || status=$?
if [ "${status:-0}" -ne 0 ] || grep -q '^[EWIPX]: ' "build/$preset/lintian.log"; then
  cat "build/$preset/lintian.log" >&2
  echo "lintian has something to say about $deb" >&2
  exit 1
fi

unpacked=build/$preset/deb-contents
rm -rf "$unpacked"
dpkg-deb -x "$deb" "$unpacked"
# Built with the distribution's flags: a stack protector (Debian's compiler adds none of its own,
# so this shows the flags went through), read-only relocations resolved at start, a
# position-independent program. Not checked: fortified calls, of which the program has none to
# make (packaging/lintian-overrides says why), and control-flow protection, which Debian 12's
# dpkg-buildflags does not give.
# A program linked whole (-static-pie, cli/CMakeLists.txt) has no program interpreter and imports
# nothing: hardening-check finds its stack protector by the imported __stack_chk_fail, so there it
# cannot see it, and the flag is checked in every compile instead (below). It must still be
# position-independent: an ELF of type DYN.
unchecked=
if ! readelf -lW "$unpacked/usr/bin/mp3translit" | grep -q 'Requesting program interpreter'; then
  unchecked=--nostackprotector
  if ! readelf -hW "$unpacked/usr/bin/mp3translit" | grep -qE 'Type: +DYN'; then
    echo "$deb: the program, linked whole, is not position-independent" >&2
    exit 1
  fi
fi
if ! hardening-check --nofortify --nocfprotection $unchecked "$unpacked/usr/bin/mp3translit" \
  >"build/$preset/hardening.log" 2>&1; then
  cat "build/$preset/hardening.log" >&2
  echo "$deb: the program lacks hardening (above)" >&2
  exit 1
fi
unprotected=$(grep -E '^ *FLAGS = ' "build/$preset/build.ninja" | grep -v -e '-fstack-protector-strong' || true)
if [ -n "$unprotected" ]; then
  echo "$deb: compiled without a stack protector: $unprotected" >&2
  exit 1
fi
# The flags that fortify libc calls were given to every compile of the program.
unfortified=$(grep -E '^ *FLAGS = ' "build/$preset/build.ninja" | grep -v -e '-D_FORTIFY_SOURCE=[23]' || true)
if [ -n "$unfortified" ]; then
  echo "$deb: compiled without _FORTIFY_SOURCE: $unfortified" >&2
  exit 1
fi

# The optimisation is the distribution's: the last -O of every compile is dpkg-buildflags' own,
# none that the build type adds after it; so, too, with DEB_BUILD_OPTIONS=noopt, in a build
# folder configured for nothing else.
last_optimisations() {  # build.ninja
  awk '$1 == "FLAGS" { o = "none"; for (i = 3; i <= NF; i++) if ($i ~ /^-O/) o = $i; print o }' "$1" |
    sort -u | tr '\n' ' '
}
if [ "$arch" = amd64 ]; then
  wanted=$(dpkg-buildflags --get CXXFLAGS | tr ' ' '\n' | grep '^-O' | tail -n 1)
  optimisations=$(last_optimisations "build/$preset/build.ninja")
  if [ "$optimisations" != "$wanted " ]; then
    echo "$deb: compiled with $optimisations, not dpkg-buildflags' $wanted" >&2
    exit 1
  fi
  noopt=build/$preset-noopt
  (export DEB_BUILD_OPTIONS=noopt && use_distribution_flags &&
    cmake --preset deb -B "$noopt" --fresh >"$noopt.log" 2>&1) || { cat "$noopt.log" >&2; exit 1; }
  optimisations=$(last_optimisations "$noopt/build.ninja")
  if [ "$optimisations" != "-O0 " ]; then
    echo "With DEB_BUILD_OPTIONS=noopt the build compiles with $optimisations, not -O0" >&2
    exit 1
  fi
fi

# The manual page as three tools read it, each of which must have nothing to say: mandoc's lint;
# groff with every warning (-ww) and no output (-z), without preconv (-k), which the installed
# page needs no more; man itself, as a user's man renders it, in a UTF-8 locale that has no
# language of its own.
# The Russian page gets the same checks, but for one of mandoc's: its line length counts every
# letter beyond ASCII as the escape it is read as (\[u0416], 8 bytes), which no line of
# Cyrillic text stays under.
for page in "$unpacked/usr/share/man/man1/mp3translit.1.gz" \
            "$unpacked/usr/share/man/ru/man1/mp3translit.1.gz"; do
  warnings=$(mandoc -Tlint "$page" 2>&1 || true)
  if [[ "$page" == */man/ru/* ]]; then
    warnings=$(grep -v ': STYLE: input text line longer than 80 bytes: ' <<<"$warnings" || true)
  fi
  warnings+=$(gzip -dc "$page" | groff -man -t -Tutf8 -ww -z 2>&1)
  warnings+=$(LC_ALL=C.UTF-8 man --warnings -l "$page" 2>&1 >/dev/null)
  if [ -n "$warnings" ]; then
    echo "$warnings" >&2
    echo "$deb: the manual page $page has warnings (above)" >&2
    exit 1
  fi
done

# The package's program speaks Russian from the package's own catalog, found beside it (the
# unpacked usr/), where the user's language is Russian; LANGUAGE counts in every locale but C.
if [ "$arch" = amd64 ]; then
  help=$(env -i LANG=C.UTF-8 LANGUAGE=ru "$unpacked/usr/bin/mp3translit" --help)
  if [[ "$help" != "Использование: mp3translit "* ]]; then
    echo "$deb: the program's help is not in Russian with LANGUAGE=ru: $help" >&2
    exit 1
  fi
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
# Nemo shows every copy of an action: the package's must hide itself where a folder read before
# /usr/share (the user's own, /usr/local/share) holds one, and so must name its own folder.
for action in here folder; do
  file="$unpacked/usr/share/nemo/actions/mp3translit-$action.nemo_action"
  if ! grep -q "^Conditions=exec sh -c .* sh '/usr/share' mp3translit-$action.nemo_action;\$" "$file" ||
    grep -q '@MP3TRANSLIT_DATADIR@' "$file"; then
    echo "$file does not give way to an earlier copy: $(grep Conditions "$file")" >&2
    exit 1
  fi
done
# Thunar's custom action, for users to add, must be well-formed XML.
/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as t; t.parse(sys.argv[1])' \
  "$unpacked/usr/share/mp3translit/thunar-uca.xml"

echo "$deb: depends on $depends; holds" $contents
