#!/usr/bin/env bash
# The same sources give the same packages, byte for byte: the .deb, the Windows .exe and .zip and
# the source release, made here, are made again from another clone in another folder, under
# umask 077 and in another time zone, and must be the same bytes; where they are not, what
# differs is shown. The second time only the packages are built, not the tests. Called by
# scripts/test.sh after the steps that build the same things here, which leaves little to build
# here; runs on its own too.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
. scripts/buildflags.sh

need_packages cmake g++ ninja-build dpkg-dev mingw-w64 unzip git

# The files as this tree has them, uncommitted changes to tracked files too, so that both builds
# have the same sources. The source release holds HEAD in both.
work=$(mktemp -d "${TMPDIR:-/tmp}/mp3translit-reproducible-XXXXXX")
trap 'rm -rf "$work"' EXIT
(
  umask 077
  git clone -q --no-local --no-checkout . "$work/clone"
  git -C "$work/clone" checkout -q --detach "$(git rev-parse HEAD)"
  git diff --binary HEAD | git -C "$work/clone" apply --allow-empty
)

# The packages of one tree, each as its own workflow makes it (the .deb as scripts/test-deb.sh
# does); with $1 = second, the Windows build without its tests.
make_packages() {
  cmake --workflow --preset dist >"$work/$1-dist.log" 2>&1
  (use_distribution_flags && cmake --workflow --preset deb --fresh) >"$work/$1-deb.log" 2>&1
  if [ "$1" = second ]; then
    cmake --preset windows -DBUILD_TESTING=OFF >"$work/$1-windows.log" 2>&1
  else
    cmake --preset windows >"$work/$1-windows.log" 2>&1
  fi
  cmake --build --preset windows >>"$work/$1-windows.log" 2>&1
  cpack --preset windows >>"$work/$1-windows.log" 2>&1
}
packages=(build/dist/mp3translit-1.0.0.tar.gz build/release/mp3translit_1.0.0_amd64.deb
          build/windows/rename/mp3translit.exe build/windows/mp3translit-1.0.0-win32.zip)

if ! make_packages first; then
  tail -n 30 "$work"/first-*.log >&2
  echo "Making the packages here failed (above)." >&2
  exit 1
fi
# In a time zone 14 hours east of UTC, too (a POSIX TZ, no tzdata needed): a .zip entry's DOS
# time is local time.
if ! (cd "$work/clone" && umask 077 && export TZ=XYZ-14 && make_packages second); then
  tail -n 30 "$work"/second-*.log >&2
  echo "Making the packages in $work/clone under umask 077 failed (above)." >&2
  exit 1
fi

# What a package holds, as text, for showing where two of them differ.
describe() {
  case "$1" in
    *.deb) ar tv "$1"; dpkg-deb -I "$1"; dpkg-deb -c "$1" ;;
    *.zip) zipinfo -v "$1" ;;
    *.tar.gz) tar -tvzf "$1" ;;
    *.exe) TZ=UTC0 i686-w64-mingw32-objdump -p "$1" ;;
  esac
}
differ=0
for package in "${packages[@]}"; do
  if cmp "$package" "$work/clone/$package"; then
    echo "same bytes: $package"
    continue
  fi
  differ=1
  echo "$package differs between $PWD and $work/clone:" >&2
  diff <(describe "$package") <(describe "$work/clone/$package") | head -n 20 >&2 || true
  if [[ "$package" == *.deb ]]; then
    mkdir -p "$work/a" "$work/b"
    dpkg-deb -x "$package" "$work/a" && dpkg-deb -x "$work/clone/$package" "$work/b"
    diff -r "$work/a" "$work/b" | head -n 10 >&2 || true
  fi
done
exit "$differ"
