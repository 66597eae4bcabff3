#!/usr/bin/env bash
# Runs the tests that work in real folders (label "folders") again on FUSE file systems that lack
# what the usual ones have, so that the program's fallback renames run on the real thing:
#   bindfs over a temporary folder: refuses RENAME_NOREPLACE (EINVAL), has hard links;
#   bindfs --hide-hard-links: accepts links but shows every entry with one link only;
#   unionfs-fuse -o cow over two folders: accepts links but shows the new one as another inode;
#   exFAT through exfat-fuse, on an image: refuses the flag and hard links, has no symbolic links,
#   folds letter case, stores UTF-8 names.
# (FAT through fusefat would refuse links too, but it refuses every name that is not ASCII, so
# none of the program's cases could be stored there.)
# Where FUSE cannot be used (no /dev/fuse, mounting refused, no loop device), it says why and
# skips; in CI (CI set) it fails instead, since CI must run these tests. A test failing on a
# mounted file system fails the script.
# Usage: tests/scripts/test-fuse.sh [build folder, default build/default]
# MP3TRANSLIT_FUSE_ONLY="bindfs exFAT" runs on those file systems only (the names of the four:
# bindfs, hidden-links, unionfs, exFAT).
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/scripts/suites.sh
build=${1:-build/default}

# Before anything is mounted: ctest would otherwise fail in each mount with no more than a
# "Failed to change working directory".
if [ ! -f "$build/CTestTestfile.cmake" ] || [ ! -x "$build/cli/mp3translit" ]; then
  echo "test-fuse: $build holds no build of the tests; build it first, e.g." \
       "cmake --workflow --preset default (for build/default)" >&2
  exit 1
fi

skip() {
  if [ -n "${CI:-}" ]; then
    echo "test-fuse: CI must run $1, but cannot: $2" >&2
    exit 1
  fi
  echo "test-fuse: skipped $1: $2"
}

if [ ! -c /dev/fuse ]; then
  skip "all FUSE tests" "there is no /dev/fuse here"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/mp3translit-fuse-XXXXXX")
mounted=()
loop=""
cleanup() {
  for point in "${mounted[@]}"; do
    fusermount3 -u "$point" 2>/dev/null || umount -l "$point" 2>/dev/null || true
  done
  if [ -n "$loop" ]; then losetup -d "$loop" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

run_tests() {
  echo "test-fuse: the folder tests on $1 ($2)"
  MP3TRANSLIT_TEST_ROOT="$2" ctest --test-dir "$build" -L folders -E "$same_on_every_file_system" \
    --output-on-failure --no-tests=error -j 4
}

# Mounts with the command given after the name and the mount point, runs the tests there. (Other
# users, whom the permission tests run as, may use a mount only with allow_other, which bindfs
# sets itself when run as root.)
chosen() {
  [ -z "${MP3TRANSLIT_FUSE_ONLY:-}" ] || [[ " $MP3TRANSLIT_FUSE_ONLY " == *" $1 "* ]]
}
mount_and_test() {
  local name=$1 point=$2
  shift 2
  mkdir -p "$point"
  if error=$("$@" 2>&1); then
    mounted+=("$point")
    run_tests "$name" "$point"
  else
    skip "$name" "mounting failed: $error"
  fi
}

mkdir "$work/bindfs-source" "$work/hidden-links-source" "$work/union-rw" "$work/union-ro"
chosen bindfs && mount_and_test bindfs "$work/bindfs" bindfs "$work/bindfs-source" "$work/bindfs"
chosen hidden-links && mount_and_test "bindfs --hide-hard-links" "$work/hidden-links" \
  bindfs --hide-hard-links "$work/hidden-links-source" "$work/hidden-links"
chosen unionfs && mount_and_test "unionfs-fuse -o cow" "$work/union" \
  unionfs-fuse -o cow,allow_other "$work/union-rw=RW:$work/union-ro=RO" "$work/union"

chosen exFAT || exit 0
mkdir "$work/exfat"
truncate -s 256M "$work/exfat.img"
mkfs.exfat "$work/exfat.img" >/dev/null
# exfat-fuse mounts block devices only.
if ! loop=$(losetup --find --show "$work/exfat.img" 2>&1); then
  skip exFAT "no loop device for the image: $loop"
  loop=""
elif ! error=$(mount.exfat-fuse "$loop" "$work/exfat" 2>&1); then
  skip exFAT "mounting failed: $error"
else
  mounted+=("$work/exfat")
  run_tests exFAT "$work/exfat"
fi
