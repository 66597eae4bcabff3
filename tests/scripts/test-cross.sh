#!/usr/bin/env bash
# Cross-builds the program for arm64 and armhf with Debian's cross compilers and, for each, runs
# the whole test suite under qemu-user (cmake --workflow --preset <arch>, which also makes the
# .deb), the folder tests again on FUSE file systems (tests/scripts/test-fuse.sh), the .deb's checks
# (tests/scripts/test-deb.sh <arch>), and the program over a copy of one large mixed folder, whose
# result must be this machine's program's byte for byte. Called by scripts/test.sh --all; runs on its
# own too: tests/scripts/test-cross.sh [arm64] [armhf] (default both).
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/packages.sh
. scripts/buildflags.sh

# qemu-user runs the target's programs, with the cross sysroot's libc; strace, GLib's Python
# bindings and the FUSE file systems serve the tests as in scripts/test.sh.
need_packages cmake ninja-build g++ gettext locales dpkg-dev googletest qemu-user g++-aarch64-linux-gnu \
  g++-arm-linux-gnueabihf strace python3 python3-gi gir1.2-glib-2.0 \
  fuse3 bindfs unionfs-fuse exfat-fuse exfatprogs

work=$(mktemp -d "${TMPDIR:-/tmp}/mp3translit-cross-XXXXXX")
trap 'rm -rf "$work"' EXIT
# The program that runs here, as it ships (the release build), does the reference run; or the
# one given in MP3TRANSLIT_REFERENCE_PROGRAM, which scripts/test.sh --all sets to the .deb's,
# built just before from the same sources with the same build type.
reference=${MP3TRANSLIT_REFERENCE_PROGRAM:-}
if [ -z "$reference" ]; then
  cmake --workflow --preset release >"$work/release.log" 2>&1 || { cat "$work/release.log"; exit 1; }
  reference=build/release/cli/mp3translit
fi
reference=$(realpath "$reference")
python3 tests/scripts/mixed-folder.py make "$work/mixed"

# Runs `program` (with the emulator command before it, if any) over a fresh copy of the mixed
# folder named `copy`, and prints what the copy then holds.
renamed_copy() {
  local copy=$1
  shift
  cp -a "$work/mixed" "$work/$copy"
  # The copies must list their entries in one order: where two names want one Latin name, the
  # one listed first gets it.
  ls -f "$work/$copy" >"$work/$copy.order"
  if ! cmp -s "$work/amd64.order" "$work/$copy.order"; then
    echo "The copy $copy of the folder lists its entries in another order; cannot compare." >&2
    exit 1
  fi
  (cd "$work/$copy" && "$@")
  python3 tests/scripts/mixed-folder.py list "$work/$copy"
}
renamed_copy amd64 "$reference" >"$work/amd64.list"
python3 tests/scripts/mixed-folder.py list "$work/mixed" >"$work/before.list"
if cmp -s "$work/before.list" "$work/amd64.list"; then
  echo "The program renamed nothing in the mixed folder." >&2
  exit 1
fi

declare -A sysroot=([arm64]=/usr/aarch64-linux-gnu [armhf]=/usr/arm-linux-gnueabihf)
architectures=("$@")
[ $# -gt 0 ] || architectures=(arm64 armhf)
for arch in "${architectures[@]}"; do
  [ -n "${sysroot[$arch]:-}" ] || { echo "Usage: $0 [arm64] [armhf]" >&2; exit 2; }
  build=build/$arch
  mkdir -p "$build"
  start=$SECONDS
  # Built with the flags Debian builds that architecture's packages with, so that the tests run
  # on the program the .deb ships; afresh, since CMake reads them only into a new cache.
  if ! (DEB_HOST_ARCH=$arch use_distribution_flags &&
    cmake --workflow --preset "$arch" --fresh) </dev/null >"$build/workflow.log" 2>&1; then
    cat "$build/workflow.log"
    echo "The $arch build, its tests under qemu-user or its package failed (log above)." >&2
    exit 1
  fi
  grep -E "tests passed|Total Test time" "$build/workflow.log"
  # The two FUSE file systems that take the program down its two ways without the no-replace
  # flag: bindfs the hard link, exFAT the placeholder. The other two differ in how a link shows,
  # which the native run proves; how the program reads it is the same code on every architecture.
  MP3TRANSLIT_FUSE_ONLY="bindfs exFAT" bash tests/scripts/test-fuse.sh "$build"
  bash tests/scripts/test-deb.sh "$arch"
  # The qemu the build's tests ran under (cmake/linux-cross.cmake).
  qemu=$(sed -n 's/^MP3TRANSLIT_QEMU_PROGRAM:FILEPATH=//p' "$build/CMakeCache.txt")
  renamed_copy "$arch" "$qemu" -L "${sysroot[$arch]}" "$PWD/$build/cli/mp3translit" \
    >"$work/$arch.list"
  if ! cmp -s "$work/amd64.list" "$work/$arch.list"; then
    diff "$work/amd64.list" "$work/$arch.list" | head -40 >&2
    echo "The $arch program renamed the mixed folder otherwise than the amd64 one (above)." >&2
    exit 1
  fi
  echo "$arch: $(wc -l <"$work/$arch.list") entries as amd64's, byte for byte; $((SECONDS - start)) s"
done
