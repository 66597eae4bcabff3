#!/usr/bin/env bash
# Builds mp3translit and installs it into /usr/local (another prefix: PREFIX=...). A prefix the
# user can write, such as PREFIX=~/.local (made if missing), needs no root; any other needs root
# or sudo, which is asked for before the build, not after it.
set -euo pipefail
# The prefix as the caller meant it, before this script changes folder.
prefix=$(realpath -m -- "${PREFIX:-/usr/local}")
cd "$(dirname "$0")/.."
. scripts/packages.sh
. scripts/buildflags.sh

# The prefix, or the nearest folder above it that exists, which the install would make it in.
existing=$prefix
while [ ! -e "$existing" ]; do existing=$(dirname "$existing"); done
if [ -w "$existing" ]; then
  install_with=""
elif command -v sudo >/dev/null &&
  { sudo -n true 2>/dev/null || { [ -t 0 ] && sudo -v -p "Password for $(id -un), to install into $prefix: "; }; }; then
  install_with=sudo
else
  echo "Cannot install into $prefix: $(id -un) may not write $existing, and has no root right" \
       "here (no sudo, or sudo needs a password and there is no terminal to ask for it)." >&2
  echo "To install for yourself alone, without root:  PREFIX=~/.local bash scripts/install.sh" >&2
  exit 1
fi

# gettext: msgfmt builds the messages in other languages.
need_packages cmake g++ ninja-build gettext
# Its own build folder, so that its install_manifest.txt (the list of what was installed, for
# uninstalling) is not overwritten by a package build. Afresh, so that the flags of this run count.
use_distribution_flags
cmake --preset release -B build/install --fresh -DMP3TRANSLIT_ORIGIN="installed by scripts/install.sh"
cmake --build build/install
# What is installed is for every user of the prefix: the folders the install makes get the mode
# mkdir gives them, which under umask 077 would be 0700 (sudo keeps the stricter umask too).
umask 022
# The folders the install makes, deepest first, in build/install/install_folders.txt beside
# CMake's list of its files: the uninstall removes those once they are empty, and no folder that
# was there before. An install into a folder of its own first shows which folders it uses; those
# missing now are made by this install, and those an earlier install listed were made by that one.
folders=build/install/install_folders.txt
made_before=$(cat "$folders" 2>/dev/null || true)
stage=$(mktemp -d "${TMPDIR:-/tmp}/mp3translit-stage-XXXXXX")
trap 'rm -rf "$stage"' EXIT
DESTDIR=$stage cmake --install build/install --prefix "$prefix" >/dev/null
find "$stage" -mindepth 1 -type d -printf '/%P\n' | while IFS= read -r folder; do
  if [ ! -e "$folder" ] || grep -qxF -- "$folder" <<<"$made_before"; then
    printf '%s\n' "$folder"
  fi
done | LC_ALL=C sort -r >"$folders"
if [ -n "$install_with" ]; then
  sudo cmake --install build/install --prefix "$prefix"
else
  cmake --install build/install --prefix "$prefix"
fi
