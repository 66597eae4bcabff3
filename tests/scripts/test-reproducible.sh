#!/usr/bin/env bash
# The same sources give the same packages, byte for byte: the .deb, the Windows .exe and .zip and
# the source release are made from two clones of this tree in two folders, the second in a folder
# whose path holds a space, by another user (run as root, a user made for the run), under umask
# 077 and in another time zone, and must be the same bytes; where they are not, what differs is
# shown. Both are built here and now, one after the other, rather than comparing with what this
# tree built earlier: installing a package can upgrade the C library's headers under a running
# test (wine32's i386 C library pulls libc6-dev along with it), and the packages would then differ
# for a reason that is no fault of the build. Only the packages are built, not the tests. Called by
# scripts/test.sh --all; runs on its own too.
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/packages.sh
. scripts/buildflags.sh

need_packages cmake g++ ninja-build gettext dpkg-dev mingw-w64 unzip git

# The files as this tree has them, uncommitted changes to tracked files too, so that both builds
# have the same sources. The source release holds HEAD in both.
work=$(mktemp -d "${TMPDIR:-/tmp}/mp3translit-reproducible-XXXXXX")
# The second build's user: another one where this is root, so that whose build it is shows.
builder=""
cleanup() {
  if [ -n "$builder" ]; then userdel "$builder" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
if [ "$(id -u)" -eq 0 ]; then
  builder=mp3translit-r$$
  useradd --no-create-home --home-dir "$work/home" --shell /bin/bash --user-group "$builder"
elif [ -n "${CI:-}" ]; then
  echo "test-reproducible.sh: CI must show that another user's build is the same, which needs" \
       "root, to make that user" >&2
  exit 1
else
  echo "test-reproducible.sh: not root: both builds are this user's, so a package that records" \
       "who built it is not caught"
fi
clone() {  # folder
  git clone -q --no-local --no-checkout . "$1"
  git -C "$1" checkout -q --detach "$(git rev-parse HEAD)"
  git diff --binary HEAD | git -C "$1" apply --allow-empty
}
first=$work/one
second="$work/another clone"
clone "$first"
(umask 077 && clone "$second")
if [ -n "$builder" ]; then
  chmod 755 "$work"
  mkdir "$work/home"
  touch "$work"/second-{dist,deb,windows}.log
  chown -R "$builder:" "$second" "$work/home" "$work"/second-*.log
fi

# The packages of the tree in the working folder, each as its own workflow makes it (the .deb as
# tests/scripts/test-deb.sh does; the Windows build without its tests), logs named after $1.
make_packages() {
  cmake --workflow --preset dist >"$work/$1-dist.log" 2>&1
  (use_distribution_flags && cmake --workflow --preset deb --fresh) >"$work/$1-deb.log" 2>&1
  cmake --preset windows -DBUILD_TESTING=OFF >"$work/$1-windows.log" 2>&1
  cmake --build --preset windows >>"$work/$1-windows.log" 2>&1
  cpack --preset windows >>"$work/$1-windows.log" 2>&1
}
packages=(build/dist/mp3translit-1.0.0.tar.gz build/release/mp3translit_1.0.0_amd64.deb
          build/windows/cli/mp3translit.exe build/windows/mp3translit-1.0.0-win32.zip)

if ! (cd "$first" && make_packages first); then
  tail -n 30 "$work"/first-*.log >&2
  echo "Making the packages in $first failed (above)." >&2
  exit 1
fi
# As the builder, in the environment this script has (CMake and the compilers as found here), but
# its own home.
as_builder() {
  if [ -n "$builder" ]; then
    runuser -u "$builder" -- env HOME="$work/home" "$@"
  else
    "$@"
  fi
}
export -f make_packages use_distribution_flags
export work
# In a time zone 14 hours east of UTC, too (a POSIX TZ, no tzdata needed): a .zip entry's DOS
# time is local time.
if ! (cd "$second" && as_builder bash -c 'umask 077 && export TZ=XYZ-14 && make_packages second'); then
  tail -n 30 "$work"/second-*.log >&2
  echo "Making the packages in $second under umask 077${builder:+ as $builder} failed (above)." >&2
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
