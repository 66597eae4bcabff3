#!/usr/bin/env bash
# The project's checks, in two tiers.
#   bash scripts/test.sh          the quick suite, for every change: the formatting, all tests
#                                 in the default warnings-as-errors build, and the tests that
#                                 work in real folders again on FUSE file systems
#                                 (tests/scripts/test-fuse.sh); a few minutes, and it installs only what
#                                 these need. With --quick, the FUSE file systems are left out:
#                                 what tests/scripts/test-release.sh runs of the source release, whose
#                                 program the FUSE stage tests already.
#   bash scripts/test.sh --all    the whole proof, which CI runs (.ci/run): the quick suite, then
#                                 clang-tidy, the source release built and tested on its own, the
#                                 tests under AddressSanitizer and UndefinedBehaviorSanitizer, the
#                                 fuzz run, the benchmarks' build, the .deb, the Windows build's
#                                 tests and .zip under Wine, the install as a user without root,
#                                 the packages made twice, byte for byte the same, the arm64 and
#                                 armhf builds' tests under qemu-user and their .debs, and the
#                                 folder tests on network shares. It installs everything these
#                                 need first, runs three lanes of stages side by side (below), and
#                                 ends with a table of each stage's time.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
all=false fuse=true
case ${1:-} in
  "") ;;
  --quick) fuse=false ;;
  --all) all=true ;;
  *) echo "Usage: $0 [--quick | --all]" >&2; exit 2 ;;
esac

# What the quick suite needs. The race test and the interrupt tests need strace (they skip
# without it, and fail in CI); the file manager actions' test fills in their command lines with
# GLib, through Debian's Python; the notifications go to a stand-in service on a session bus of
# the test's own, through notify-send or else gdbus (libglib2.0-bin); the FUSE file systems of
# tests/scripts/test-fuse.sh; GNU gettext's msgfmt, which builds the catalogs, and its other tools,
# which check the translations; and the locale sources that localedef makes the Russian locale of
# the translation tests from (locales).
quick_packages=(cmake g++ ninja-build libgtest-dev libgmock-dev clang-format-14 git strace
  gettext locales
  python3 python3-gi gir1.2-glib-2.0 dbus-daemon libnotify-bin libglib2.0-bin
  fuse3 bindfs unionfs-fuse exfat-fuse exfatprogs)
# What the rest of the whole proof needs, installed in one go before it starts, so that the lanes
# do not each update the package lists: clang-tidy; clang and its sanitizer and fuzzer runtimes
# for the fuzz run; Google Benchmark and ICU for the benchmarks; and what tests/scripts/test-deb.sh,
# test-windows.sh, test-reproducible.sh, test-cross.sh and test-net.sh name (each still asks for
# its own, so that it runs on its own too). wine32 is i386's, added as a foreign architecture
# first.
all_packages=(clang-tidy-14 clang-14 libclang-rt-14-dev libbenchmark-dev libicu-dev
  dpkg-dev groff-base mandoc man-db lintian devscripts desktop-file-utils
  mingw-w64 googletest wine wine32 unzip icoutils
  qemu-user g++-aarch64-linux-gnu g++-arm-linux-gnueabihf
  openssh-server openssh-client openssh-sftp-server sshfs samba smbclient smbnetfs rclone
  gvfs-fuse gvfs-backends gvfs-daemons dbus)

# A checkout lists its files through git. An unpacked source release is no checkout and has no
# history to ask; it holds the tracked files only, so the folders of the code are listed instead.
# Without a list nothing would be checked: git fails in a repository owned by another user
# (safe.directory), and that must fail the check, not pass it.
check_formatting() {
  local sources
  if [ -e .git ]; then
    sources=$(git ls-files '*.cpp' '*.h') || sources=""
  else
    sources=$(find translit i18n platform run notify cli tests bench -type f \( -name '*.cpp' -o -name '*.h' \) | sort)
  fi
  if [ -z "$sources" ]; then
    echo "Cannot list the C++ files to check their formatting (above)." >&2
    return 1
  fi
  if ! xargs -d '\n' clang-format-14 --dry-run --Werror <<<"$sources"; then
    echo "Not formatted: run clang-format-14 -i on the files above." >&2
    return 1
  fi
  # Every script that is run by its name carries its run bit, here and so in the source release.
  local not_executable
  not_executable=$(find scripts tests bench cmake -name '*.sh' -type f ! -perm -u+x \
    -exec grep -l '^#!' {} + || true)
  if [ -n "$not_executable" ]; then
    echo "Scripts without their run bit (git update-index --chmod=+x):" $not_executable >&2
    return 1
  fi
}

# The default build and all its tests. The tests write only into build folders: bytecode that an
# earlier run left in the tree goes first, so that what is found afterwards was written by this
# run.
default_build() {
  find . -path ./build -prune -o -name __pycache__ -type d -prune -exec rm -r {} +
  cmake --workflow --preset default || return 1
  local written
  written=$(find . -path ./build -prune -o \( -name __pycache__ -o -name '*.pyc' \) -print)
  if [ -n "$written" ]; then
    echo "The tests wrote Python bytecode into the source tree:" $written >&2
    return 1
  fi
}

# The folder tests again on FUSE file systems without RENAME_NOREPLACE or hard links; skips,
# saying why, where FUSE cannot be used (and fails so in CI). Given a folder that holds no build,
# the script must say so and stop before it mounts anything.
fuse_tests() {
  local unbuilt
  if unbuilt=$(bash tests/scripts/test-fuse.sh build/no-such-build 2>&1) ||
    [[ "$unbuilt" != *"holds no build"* || "$unbuilt" == *"the folder tests on"* ]]; then
    echo "$unbuilt" >&2
    echo "tests/scripts/test-fuse.sh did not stop at a folder without a build (above)." >&2
    return 1
  fi
  bash tests/scripts/test-fuse.sh build/default
}

if ! $all; then
  need_packages "${quick_packages[@]}"
  check_formatting
  default_build
  if $fuse; then fuse_tests; fi
  exit 0
fi

# --- The whole proof ------------------------------------------------------------------------
# Each stage's output goes to its log in build/test-all/; a stage's start and length, from the
# start of the run, go to times.tsv. Three lanes run side by side, each a sequence of stages that
# stops at its first failure:
#   checks:    the quick suite, clang-tidy, the source release, the sanitizers, the fuzz run and
#              the benchmarks' build, on this machine's compiler;
#   platforms: the Windows build under Wine, the .deb, the install without root, the packages
#              made twice, the ARM builds under qemu, which need nothing of the first lane;
#   shares:    the network shares, which need the default build and spend their time waiting on
#              FUSE clients and servers rather than on the processors; started once the default
#              build has passed its tests.
# The lanes' stages write to different build folders (the .deb's and the ARM reference run's
# share build/release, one after the other in one lane).
logs=build/test-all
rm -rf "$logs"
mkdir -p "$logs"
times=$logs/times.tsv
: >"$times"
begin=$(date +%s)

# The processor time a stage took (its processes' user and system time, those it waited for)
# says what it costs on a machine of fewer cores, where the lanes share them.
cpu_seconds() {  # the output of `times`: the second line is the children's
  sed -n 2p | awk '{ t = 0; for (i = 1; i <= 2; i++) { split($i, a, "m"); t += a[1] * 60 + a[2] }
    printf "%d", t }'
}
stage() {  # name, command...: runs the command with its output in the stage's log
  local name=$1 start status=0 log
  shift
  log=$logs/$name.log
  start=$(date +%s)
  echo "test: $name started, log $log"
  ("$@" </dev/null >"$log" 2>&1 || status=$?; times >"$log.times"; exit "$status") || status=$?
  printf '%s\t%s\t%s\t%s\t%s\n' "$name" "$((start - begin))" "$(($(date +%s) - start))" "$status" \
    "$(cpu_seconds <"$log.times")" >>"$times"
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log" | sed "s/^/$name: /" >&2
    echo "test: $name FAILED (status $status; the whole log: $log)" >&2
    return 1
  fi
  echo "test: $name passed in $(($(date +%s) - start)) s"
}

table() {
  echo
  echo "test: stages (seconds from the start, seconds taken, processor seconds used)"
  printf '  %-14s %7s %7s %7s  %s\n' stage start took cpu outcome
  sort -t$'\t' -k2,2n "$times" | while IFS=$'\t' read -r name start took status cpu; do
    outcome=passed
    [ "$status" -eq 0 ] || outcome="FAILED ($status)"
    printf '  %-14s %7s %7s %7s  %s\n' "$name" "$start" "$took" "$cpu" "$outcome"
  done
  echo "  whole run: $(($(date +%s) - begin)) s"
}

# The lanes run as jobs of their own process groups (set -m), so that stopping this script stops
# every stage, whose scripts each stop their own servers and mounts on SIGTERM; this script itself
# only waits, so that it handles a signal at once.
lanes=()
lane() {  # function: runs it as a job, its id in lanes
  set -m
  "$1" &
  lanes+=($!)
  set +m
}
stop_lanes() {
  local pid
  for pid in "${lanes[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
  for pid in "${lanes[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap 'stop_lanes; table' EXIT
trap 'exit 130' INT TERM HUP

installs() {
  # Wine's 32-bit half (wine32) lives in the i386 architecture; need_packages then updates the
  # lists.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    as_root dpkg --add-architecture i386
  fi
  need_packages "${quick_packages[@]}" "${all_packages[@]}"
}

# The shares' tests wait on servers and have time limits; the builds and the tests on this
# machine use every processor they can have and are in no hurry. Where there are few processors,
# the lanes of builds take second place, so that a share's run is not starved past its limits.
second_place() { renice -n 5 -p "$BASHPID" >/dev/null; }

quick_lane() {
  stage format check_formatting
  stage default default_build
}
checks_lane() {
  second_place
  # clang-tidy over every source as it is compiled, the tests included; any finding fails.
  stage tidy cmake --workflow --preset tidy
  # The folder tests on FUSE file systems without RENAME_NOREPLACE or hard links.
  stage fuse fuse_tests
  stage release bash tests/scripts/test-release.sh
  stage asan cmake --workflow --preset asan
  # libFuzzer over TransliterateName for a minute from the seeds in translit/fuzz_seeds.
  stage fuzz cmake --workflow --preset fuzz
  # The benchmarks are built, never timed, here, so that they keep compiling (bench/README.md).
  stage bench cmake --workflow --preset bench
}
platforms_lane() {
  second_place
  # The 32-bit Windows build and its tests, under Wine.
  stage windows bash tests/scripts/test-windows.sh
  # The .deb and what it holds.
  stage deb bash tests/scripts/test-deb.sh
  # scripts/install.sh as a user without root rights.
  stage install bash tests/scripts/test-install.sh
  # The .deb, the .exe, the .zip and the source release made again from two other clones, the
  # second under umask 077: the same bytes in both.
  stage reproducible bash tests/scripts/test-reproducible.sh
  # The arm64 and armhf builds: all tests under qemu-user, the folder tests on FUSE, the .debs,
  # and the same renames as amd64's over one large folder, against the .deb's program built
  # above.
  MP3TRANSLIT_REFERENCE_PROGRAM=build/release/cli/mp3translit stage cross bash tests/scripts/test-cross.sh
}
shares_lane() {
  # The folder tests on network shares (sshfs, smbnetfs, rclone, GVFS), from servers of its own
  # on 127.0.0.1; a share's failure is reported in its summary and hides no other stage.
  # Its summary is shown either way (a failed stage shows the end of its log, which holds it).
  stage shares bash tests/scripts/test-net.sh build/default || return 1
  sed -n '/^test-net: summary/,$p' "$logs/shares.log"
}

failed=0
stage packages installs
lane platforms_lane
lane quick_lane
if wait "${lanes[-1]}"; then
  lane checks_lane
  lane shares_lane
else
  failed=1
fi
for pid in "${lanes[@]}"; do wait "$pid" || failed=1; done
lanes=()
exit "$failed"
