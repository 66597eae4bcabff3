#!/usr/bin/env bash
# The source release, unpacked outside the repository, must pass its own scripts/test.sh --quick
# there (the formatting and the default build's tests) without git: a git that only leaves a mark
# stands in for the real one. Called by scripts/test.sh --all; runs on its own
# too.
set -euo pipefail
cd "$(dirname "$0")/../.."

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
echo "test-release: the source release passed its own tests without git"
