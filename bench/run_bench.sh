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
#   bash bench/run_bench.sh fuse [N] [rounds]  the whole run at N entries (10,000) on bindfs,
#                                              sshfs and smbnetfs beside Perl rename and a C
#                                              link-and-unlink loop, with system calls per rename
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
  local size=${1:-10000} rounds=${2:-5} work
  need_packages bindfs fuse3 strace
  # One line: test-net.sh runs it through bash -c.
  local whole_run="python3 bench/whole_run.py --program build/bench/cli/mp3translit"
  whole_run+=" --floor build/bench/bench/syscall_floor --cpu $cpu --sizes $size"
  whole_run+=" --rounds $rounds --only mp3translit,perl-rename,link-loop --syscalls"
  # smbnetfs now and then refuses one rename of thousands; the run is kept, the count shown.
  whole_run+=" --tolerate 4"
  work=$(mktemp -d "${TMPDIR:-/tmp}/mp3translit-bench-fuse-XXXXXX")
  mkdir "$work/source" "$work/bindfs"
  if bindfs "$work/source" "$work/bindfs"; then
    echo "bindfs:"
    $whole_run --root "$work/bindfs" --server-root "$work/source" \
      --json "build/bench/whole_run_bindfs_$size.json" || true
    fusermount3 -u "$work/bindfs"
  fi
  rmdir "$work/source" "$work/bindfs" "$work"
  # shellcheck disable=SC2016  # expanded by test-net.sh's shell, where the variable is set
  MP3TRANSLIT_NET_RUN="$whole_run"' --server-root "$MP3TRANSLIT_NET_SERVER_FOLDER" --root' \
    bash tests/scripts/test-net.sh build/bench sshfs smbnetfs
}

if [ "${1:-}" = fuse ]; then
  fuse_runs "${2:-10000}" "${3:-5}"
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
