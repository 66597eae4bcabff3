#!/usr/bin/env bash
# The same sources give the same packages, byte for byte: the .deb, the Windows .exe and .zip and
# the source release are made from two clones of this tree in two folders, the second under umask
# 077 and in another time zone, and must be the same bytes; where they are not, what differs is
# shown. Both are built here and now, one after the other, rather than comparing with what this
# tree built earlier: installing a package can upgrade the C library's headers under a running
# test (wine32's i386 C library pulls libc6-dev along with it), and the packages would then differ
# for a reason that is no fault of the build. Only the packages are built, not the tests. Called by
# scripts/test.sh --all; runs on its own too.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
. scripts/buildflags.sh

need_packages cmake g++ ninja-build dpkg-dev mingw-w64 unzip git

# The files as this tree has them, uncommitted changes to tracked files too, so that both builds
# have the same sources. The source release holds HEAD in both.
work=$(mktemp -d "${TMPDIR:-/tmp}/mp3translit-reproducible-XXXXXX")
trap 'rm -rf "$work"' EXIT
clone() {  # folder
  git clone -q --no-local --no-checkout . "$1"
  git -C "$1" checkout -q --detach "$(git rev-parse HEAD)"
  git diff --binary HEAD | git -C "$1" apply --allow-empty
}
first=$work/one
second=$work/another-clone
clone "$first"
(umask 077 && clone "$second")

# The packages of the tree in the working folder, each as its own workflow makes it (the .deb as
# scripts/test-deb.sh does; the Windows build without its tests), logs named after $1.
make_packages() {
  cmake --workflow --preset dist >"$work/$1-dist.log" 2>&1
  (use_distribution_flags && cmake --workflow --preset deb --fresh) >"$work/$1-deb.log" 2>&1
  cmake --preset windows -DBUILD_TESTING=OFF >"$work/$1-windows.log" 2>&1
  cmake --build --preset windows >>"$work/$1-windows.log" 2>&1
  cpack --preset windows >>"$work/$1-windows.log" 2>&1
}
packages=(build/dist/mp3translit-1.0.0.tar.gz build/release/mp3translit_1.0.0_amd64.deb
          build/windows/rename/mp3translit.exe build/windows/mp3translit-1.0.0-win32.zip)

if ! (cd "$first" && make_packages first); then
  tail -n 30 "$work"/first-*.log >&2
  echo "Making the packages in $first failed (above)." >&2
  exit 1
fi
# In a time zone 14 hours east of UTC, too (a POSIX TZ, no tzdata needed): a .zip entry's DOS
# time is local time.
if ! (cd "$second" && umask 077 && export TZ=XYZ-14 && make_packages second); then
  tail -n 30 "$work"/second-*.log >&2
  echo "Making the packages in $second under umask 077 failed (above)." >&2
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
  if cmp "$first/$package" "$second/$package"; then
    echo "same bytes: $package"
    continue
  fi
  differ=1
  echo "$package differs between $first and $second:" >&2
  diff <(describe "$first/$package") <(describe "$second/$package") | head -n 20 >&2 || true
  if [[ "$package" == *.deb ]]; then
    mkdir -p "$work/a" "$work/b"
    dpkg-deb -x "$first/$package" "$work/a" && dpkg-deb -x "$second/$package" "$work/b"
    diff -r "$work/a" "$work/b" | head -n 10 >&2 || true
  fi
done
exit "$differ"
