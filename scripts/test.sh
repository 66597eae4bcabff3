#!/usr/bin/env bash
# Runs every check the project has: formatting, all tests in a warnings-as-errors build,
# clang-tidy, the folder tests on FUSE file systems, then all tests again under AddressSanitizer
# and UndefinedBehaviorSanitizer, then the fuzz run, the benchmarks' build, the .deb, and the
# Windows build's tests and .zip.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh

need_packages cmake g++ make libgtest-dev libgmock-dev clang-format-14 clang-tidy-14 git
# The fuzz run; the race test (it skips without strace).
need_packages clang-14 libclang-rt-14-dev strace
# The file manager actions' test fills in their command lines with GLib, through Debian's Python.
need_packages python3 python3-gi gir1.2-glib-2.0

unformatted=$(git ls-files '*.cpp' '*.h' | xargs clang-format-14 --dry-run 2>&1 | grep -c warning || true)
if [ "$unformatted" != "0" ]; then
  git ls-files '*.cpp' '*.h' | xargs clang-format-14 --dry-run
  echo "Not formatted: run clang-format-14 -i on the files above." >&2
  exit 1
fi

cmake --workflow --preset default
# The program's own sources (not the tests, not another platform's layer) must pass clang-tidy.
git ls-files 'translit/*.cpp' 'rename/*.cpp' | grep -v -e '_test\.cpp$' -e '_fuzz\.cpp$' -e '_windows\.cpp$' -e '/testing/' |
  xargs clang-tidy-14 -p build/default --quiet --warnings-as-errors='*' \
    --extra-arg=-Wno-unknown-warning-option  # GCC-only flags (-Wno-restrict) in the build
# The folder tests again on FUSE file systems without RENAME_NOREPLACE or hard links; skips,
# saying why, where FUSE cannot be used.
need_packages fuse3 bindfs unionfs-fuse exfat-fuse exfatprogs
bash scripts/test-fuse.sh build/default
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
