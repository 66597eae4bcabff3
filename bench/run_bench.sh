#!/usr/bin/env bash
# Builds the benchmarks and runs them as reported in bench/README.md: the whole run over one
# album's folder and at 10,000, 100,000 and 1,000,000 entries, -r over a tree of 1,000 folders
# beside find starting the program per folder, the memory at 1,000,000, then TransliterateName
# beside ICU.
# Takes about 20 minutes, most of it building and removing folders of a million entries, which
# take about 1 GiB of memory.
#   bash bench/run_bench.sh                    everything
#   bash bench/run_bench.sh 10000 25           the whole run only, at 10,000 entries, 25 rounds
#   bash bench/run_bench.sh album 301          the whole run only, over one album, 301 rounds
#   bash bench/run_bench.sh tree [rounds]      -r over the tree only (11 rounds)
#   bash bench/run_bench.sh fuse [N] [rounds] [mount...]
#                                              the whole run at N entries (10,000) on bindfs,
#                                              sshfs, sshfs over a link with 1 ms of delay each
#                                              way, smbnetfs and rclone (or the mounts named)
#                                              beside Perl rename and a C link-and-unlink loop,
#                                              with system calls per rename; and with
#                                              MP3TRANSLIT_BENCH_IN_FLIGHT="1 4 ...", builds of
#                                              the program with that many renames under way
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh

need_packages cmake g++ ninja-build libbenchmark-dev libicu-dev rename python3 findutils util-linux
cmake --workflow --preset bench

# A folder on tmpfs measures the program and the kernel, not a disk.
root=/dev/shm
[ "$(stat -f -c %T "$root" 2>/dev/null)" = tmpfs ] || root=${TMPDIR:-/tmp}
# One core for everything, the last one, so that no run moves between cores midway.
cpu=$(($(nproc) - 1))

whole_run() {
  python3 bench/whole_run.py --program build/bench/cli/mp3translit \
    --floor build/bench/bench/syscall_floor --root "$root" --cpu "$cpu" \
    --sizes "$1" --rounds "$2" --json "build/bench/whole_run_$1.json"
}

# 1,000 folders of 105 entries: mp3translit -r beside find -depth -type d -exec mp3translit {} +.
tree_run() {
  python3 bench/tree_run.py --program build/bench/cli/mp3translit \
    --timer build/bench/bench/run_timed --root "$root" --cpu "$cpu" --rounds "$1"
}

# File systems without RENAME_NOREPLACE: the floor and the Python job cannot do the job there
# (they refuse to rename without the flag), so the yardstick is the C loop that claims each name
# with a link and drops the old one. sshfs and smbnetfs come from tests/scripts/test-net.sh's servers.
fuse_runs() {
  local size=${1:-10000} rounds=${2:-5} work n
  shift 2 || shift $#
  local mounts=("$@")
  [ ${#mounts[@]} -gt 0 ] || mounts=(bindfs sshfs "sshfs delayed" smbnetfs "rclone sftp, cache off")
  need_packages bindfs fuse3 strace
  # One line: test-net.sh runs it through bash -c.
  local whole_run="python3 bench/whole_run.py --program build/bench/cli/mp3translit"
  whole_run+=" --floor build/bench/bench/syscall_floor --cpu $cpu --sizes $size"
  whole_run+=" --rounds $rounds --only mp3translit,perl-rename,link-loop"
  # MP3TRANSLIT_BENCH_SYSCALLS= (empty) leaves out the runs under strace.
  [ -n "${MP3TRANSLIT_BENCH_SYSCALLS-yes}" ] && whole_run+=" --syscalls"
  # The program with another number of renames under way: 1 is one after another, as on a local
  # disk. Release builds of the program alone, beside the bench build.
  for n in ${MP3TRANSLIT_BENCH_IN_FLIGHT:-}; do
    cmake --preset bench -B "build/bench-in-flight-$n" \
      -DCMAKE_CXX_FLAGS="-DMP3TRANSLIT_RENAMES_IN_FLIGHT=$n" >/dev/null
    cmake --build "build/bench-in-flight-$n" --target mp3translit >/dev/null
    whole_run+=" --variant in-flight-$n=build/bench-in-flight-$n/cli/mp3translit"
  done
  # MP3TRANSLIT_BENCH_VARIANTS="NAME=PATH ...": other builds of the program (a throwaway one
  # without a check, to show what it costs), run beside the others.
  for n in ${MP3TRANSLIT_BENCH_VARIANTS:-}; do whole_run+=" --variant $n"; done
  # smbnetfs now and then refuses one rename of thousands; the run is kept, the count shown.
  whole_run+=" --tolerate 4"
  local wanted_mount
  for wanted_mount in "${mounts[@]}"; do
    [ "$wanted_mount" = bindfs ] || continue
    work=$(mktemp -d "${TMPDIR:-/tmp}/mp3translit-bench-fuse-XXXXXX")
    mkdir "$work/source" "$work/bindfs"
    if bindfs "$work/source" "$work/bindfs"; then
      echo "bindfs:"
      $whole_run --root "$work/bindfs" --server-root "$work/source" \
        --json "build/bench/whole_run_bindfs_$size.json" || true
      fusermount3 -u "$work/bindfs"
    fi
    rmdir "$work/source" "$work/bindfs" "$work"
  done
  local net=() rclone=() delayed=""
  for wanted_mount in "${mounts[@]}"; do
    case $wanted_mount in
      bindfs) ;;
      "sshfs delayed") delayed=yes ;;
      rclone*) rclone+=("$wanted_mount") ;;
      *) net+=("$wanted_mount") ;;
    esac
  done
  # rclone shows a folder made on the server only once its view of the folder above expires
  # (--dir-cache-time, 5 minutes): there the folders are made and removed through the mount.
  [ ${#rclone[@]} -eq 0 ] || MP3TRANSLIT_NET_MOUNTS=1 MP3TRANSLIT_NET_RUN="$whole_run --root" \
    bash tests/scripts/test-net.sh build/bench "${rclone[@]}"
  # One mount at a time: mounts side by side would share the cores and the server.
  # shellcheck disable=SC2016  # expanded by test-net.sh's shell, where the variable is set
  [ ${#net[@]} -eq 0 ] || MP3TRANSLIT_NET_MOUNTS=1 \
    MP3TRANSLIT_NET_RUN="$whole_run"' --server-root "$MP3TRANSLIT_NET_SERVER_FOLDER" --root' \
    bash tests/scripts/test-net.sh build/bench "${net[@]}"
  # sshfs again, its ssh reaching the server through a link with 1 ms of delay each way (on
  # 127.0.0.1), where each round trip costs what it does to a NAS on a home network.
  # shellcheck disable=SC2016
  [ -z "$delayed" ] || MP3TRANSLIT_NET_MOUNTS=1 \
    MP3TRANSLIT_NET_SSH_PROXY="python3 $PWD/bench/delay_proxy.py --delay-ms 1 %p" \
    MP3TRANSLIT_NET_RUN="$whole_run"' --server-root "$MP3TRANSLIT_NET_SERVER_FOLDER" --root' \
    bash tests/scripts/test-net.sh build/bench sshfs
}

if [ "${1:-}" = fuse ]; then
  shift
  fuse_runs "${1:-10000}" "${2:-5}" "${@:3}"
  exit 0
fi
if [ "${1:-}" = tree ]; then
  tree_run "${2:-11}"
  exit 0
fi
if [ $# -gt 0 ]; then
  whole_run "$1" "${2:-5}"
  exit 0
fi
whole_run album 301
tree_run 11
whole_run 10000 25
whole_run 100000 9
whole_run 1000000 5
python3 bench/memory.py --program mp3translit=build/bench/cli/mp3translit \
  --floor build/bench/bench/syscall_floor --root "$root" --size 1000000 --rounds 3
taskset -c "$cpu" build/bench/bench/translit_bench --benchmark_repetitions=10 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
