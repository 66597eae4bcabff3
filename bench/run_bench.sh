#!/usr/bin/env bash
# Builds the benchmarks and runs them as reported in bench/README.md: the whole run over one
# album's folder and at 10,000, 100,000 and 1,000,000 entries, the memory at 1,000,000, then
# TransliterateName beside ICU.
# Takes about 20 minutes, most of it building and removing folders of a million entries, which
# take about 1 GiB of memory.
#   bash bench/run_bench.sh                    everything
#   bash bench/run_bench.sh 10000 25           the whole run only, at 10,000 entries, 25 rounds
#   bash bench/run_bench.sh album 301          the whole run only, over one album, 301 rounds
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
  python3 bench/whole_run.py --program build/bench/rename/mp3translit \
    --floor build/bench/bench/syscall_floor --root "$root" --cpu "$cpu" \
    --sizes "$1" --rounds "$2" --json "build/bench/whole_run_$1.json"
}

if [ $# -gt 0 ]; then
  whole_run "$1" "${2:-5}"
  exit 0
fi
whole_run album 301
whole_run 10000 25
whole_run 100000 9
whole_run 1000000 5
python3 bench/memory.py --program mp3translit=build/bench/rename/mp3translit \
  --floor build/bench/bench/syscall_floor --root "$root" --size 1000000 --rounds 3
taskset -c "$cpu" build/bench/bench/translit_bench --benchmark_repetitions=10 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
