#!/usr/bin/env bash
# Builds mp3translit and installs it into /usr/local/bin (another prefix: PREFIX=... ).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh

need_packages cmake g++ ninja-build
cmake --workflow --preset release
if [ -w "${PREFIX:-/usr/local}" ]; then
  cmake --install build/release --prefix "${PREFIX:-/usr/local}"
else
  as_root cmake --install build/release --prefix "${PREFIX:-/usr/local}"
fi
