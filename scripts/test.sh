#!/usr/bin/env bash
# Runs every check the project has: formatting, all tests in a warnings-as-errors build,
# clang-tidy, the folder tests on FUSE file systems, the source release built and tested on its
# own, then all tests again under AddressSanitizer and UndefinedBehaviorSanitizer, then the fuzz
# run, the benchmarks' build, the .deb, the Windows build's tests and .zip, the install as a user
# without root, the packages made twice, byte for byte the same, the arm64 and armhf builds'
# tests under qemu-user and their .debs, and the folder tests on network shares.
# With --quick, only the formatting and the default build's tests (the source release runs that
# part of its own copy of this script).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
quick=false
if [ "${1:-}" = --quick ]; then quick=true; fi

need_packages cmake g++ ninja-build libgtest-dev libgmock-dev clang-format-14 clang-tidy-14 git
# The fuzz run; the race test (it skips without strace).
need_packages clang-14 libclang-rt-14-dev strace
# The file manager actions' test fills in their command lines with GLib, through Debian's Python;
# the notifications go to a stand-in service on a session bus of the test's own, through
# notify-send or else gdbus (libglib2.0-bin).
need_packages python3 python3-gi gir1.2-glib-2.0 dbus-daemon libnotify-bin libglib2.0-bin

# A checkout lists its files through git. An unpacked source release is no checkout and has no
# history to ask; it holds the tracked files only, so the folders of the code are listed instead.
# Without a list nothing would be checked: git fails in a repository owned by another user
# (safe.directory), and that must fail the check, not pass it.
if [ -e .git ]; then
  list_sources() { git ls-files '*.cpp' '*.h'; }
else
  list_sources() { find translit rename bench -type f \( -name '*.cpp' -o -name '*.h' \) | sort; }
fi
if ! sources=$(list_sources) || [ -z "$sources" ]; then
  echo "Cannot list the C++ files to check their formatting (above)." >&2
  exit 1
fi
if ! xargs -d '\n' clang-format-14 --dry-run --Werror <<<"$sources"; then
  echo "Not formatted: run clang-format-14 -i on the files above." >&2
  exit 1
fi

# Every script that is run by its name carries its run bit, here and so in the source release.
not_executable=$(find scripts rename bench cmake -name '*.sh' -type f ! -perm -u+x \
  -exec grep -l '^#!' {} + || true)
if [ -n "$not_executable" ]; then
  echo "Scripts without their run bit (git update-index --chmod=+x):" $not_executable >&2
  exit 1
fi

# The tests write only into build folders. Bytecode that an earlier run left in the tree goes
# first, so that what is found afterwards was written by this run.
find . -path ./build -prune -o -name __pycache__ -type d -prune -exec rm -r {} +
cmake --workflow --preset default
written=$(find . -path ./build -prune -o \( -name __pycache__ -o -name '*.pyc' \) -print)
if [ -n "$written" ]; then
  echo "The tests wrote Python bytecode into the source tree:" $written >&2
  exit 1
fi
if $quick; then exit 0; fi
# clang-tidy over every source as it is compiled, the tests included; any finding fails the build.
cmake --workflow --preset tidy
# The folder tests again on FUSE file systems without RENAME_NOREPLACE or hard links; skips,
# saying why, where FUSE cannot be used.
need_packages fuse3 bindfs unionfs-fuse exfat-fuse exfatprogs
# Given a folder that holds no build, it must say so and stop before it mounts anything.
if unbuilt=$(bash scripts/test-fuse.sh build/no-such-build 2>&1) ||
  [[ "$unbuilt" != *"holds no build"* || "$unbuilt" == *"the folder tests on"* ]]; then
  echo "$unbuilt" >&2
  echo "scripts/test-fuse.sh did not stop at a folder without a build (above)." >&2
  exit 1
fi
bash scripts/test-fuse.sh build/default
# The source release, unpacked outside the repository, must pass its own scripts/test.sh there
# (the formatting and the default build's tests) without git: a git that only leaves a mark
# stands in for the real one.
cmake --workflow --preset dist
# In a folder whose path holds a space, as a user's "My projects" folder may.
release=$(mktemp -d "${TMPDIR:-/tmp}/mp3translit release-XXXXXX")
trap 'rm -rf "$release"' EXIT
mkdir "$release/no-git"
printf '#!/bin/sh\ntouch "%s/git-was-run"\nexit 1\n' "$release" >"$release/no-git/git"
chmod +x "$release/no-git/git"
tar -xzf build/dist/mp3translit-*.tar.gz -C "$release"
(cd "$release"/mp3translit-*/ && PATH="$release/no-git:$PATH" bash scripts/test.sh --quick)
if [ -e "$release/git-was-run" ]; then
  echo "Building the source release ran git." >&2
  exit 1
fi
cmake --workflow --preset asan
# libFuzzer over TransliterateName for a minute from the seeds in translit/fuzz_seeds; any
# failed check or sanitizer finding fails it.
cmake --workflow --preset fuzz
# The benchmarks are built, never timed, here, so that they keep compiling (bench/README.md).
need_packages libbenchmark-dev libicu-dev
cmake --workflow --preset bench
# The .deb and what it holds.
bash scripts/test-deb.sh
# The 32-bit Windows build and its tests, under Wine.
bash scripts/test-windows.sh
# scripts/install.sh as a user without root rights.
bash scripts/test-install.sh
# The .deb, the .exe, the .zip and the source release made again from another clone in another
# folder under umask 077: the same bytes as those made above.
bash scripts/test-reproducible.sh
# The arm64 and armhf builds: all tests under qemu-user, the folder tests on FUSE, the .debs, and
# the same renames as amd64's over one large folder.
bash scripts/test-cross.sh
# The folder tests on network shares (sshfs, smbnetfs, rclone, GVFS) from servers of its own on
# 127.0.0.1, about 8 minutes; last, so that a share's failure hides none of the checks above.
bash scripts/test-net.sh build/default
