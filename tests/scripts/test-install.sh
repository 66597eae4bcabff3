#!/usr/bin/env bash
# scripts/install.sh as a user without root rights, from a copy of this tree the user owns: with
# the default prefix it must stop before building and say what to run instead, with sudo missing
# and with a sudo that wants a password no one can type; with PREFIX=~/.local, a folder not made
# yet, it must install with no password, under umask 077 with the usual modes, and the README's
# uninstall must take it all away again. Needs root, to make the user. Called by scripts/test.sh --all.
set -euo pipefail
cd "$(dirname "$0")/../.."

if [ "$(id -u)" -ne 0 ]; then
  echo "test-install.sh: needs root, to make a user without root rights" >&2
  if [ -n "${CI:-}" ]; then exit 1; fi
  echo "test-install.sh: skipped" >&2
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/mp3translit-install-XXXXXX")
user=mp3translit-t$$
cleanup() {
  userdel "$user" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
home=$work/home
mkdir "$home"
useradd --no-create-home --home-dir "$home" --shell /bin/bash --user-group "$user"
# The files as they are in this tree, uncommitted changes too; no build folder.
mkdir "$work/src"
git ls-files -z | tar --null -T - -cf - | tar -xf - -C "$work/src"
chown -R "$user:" "$home" "$work/src"

# A sudo that, like a real one for a user without a terminal, wants a password.
mkdir "$work/sudo-wants-password"
cat >"$work/sudo-wants-password/sudo" <<STUB
#!/bin/sh
[ "\$1" = -n ] && { echo "sudo: a password is required" >&2; exit 1; }
touch "$work/sudo-was-asked"
exit 1
STUB
chmod 755 "$work/sudo-wants-password/sudo"

# As the user, in a clean environment of its own, no terminal on standard input.
as_user() {
  runuser -u "$user" -- env -i HOME="$home" PATH="$1:/usr/bin:/bin" LANG=C.UTF-8 \
    CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-6}" bash -c "cd '$work/src' && $2" \
    </dev/null
}
fail() { echo "test-install.sh: $*" >&2; exit 1; }

for sudo_dir in /nonexistent "$work/sudo-wants-password"; do
  if as_user "$sudo_dir" 'bash scripts/install.sh' >"$work/refused.log" 2>&1; then
    cat "$work/refused.log" >&2
    fail "install.sh into /usr/local succeeded without root"
  fi
  if ! grep -qF "PREFIX=~/.local bash scripts/install.sh" "$work/refused.log"; then
    cat "$work/refused.log" >&2
    fail "install.sh without root does not say to use PREFIX=~/.local"
  fi
  [ ! -e "$work/src/build" ] || fail "install.sh without root built before it refused"
  [ ! -e "$work/sudo-was-asked" ] || fail "install.sh asked sudo for a password with no terminal"
done

if ! as_user /nonexistent 'umask 077 && PREFIX=~/.local bash scripts/install.sh' \
  >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  fail "PREFIX=~/.local bash scripts/install.sh failed"
fi
program=$home/.local/bin/mp3translit
[ -x "$program" ] || fail "$program was not installed"
# Folders 0755 and files 0644 or 0755 whatever the umask: others may use what is installed.
modes=$(find "$home/.local" -mindepth 1 -printf '%M %P\n' | sort -k2)
wrong=$(grep -v -E '^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x) ' <<<"$modes" || true)
[ -z "$wrong" ] || fail "installed under umask 077 with modes: $wrong"
grep -qx -- "-rwxr-xr-x bin/mp3translit" <<<"$modes" || fail "the program's mode: $modes"
grep -qx -- "-rw-r--r-- share/man/man1/mp3translit.1.gz" <<<"$modes" || fail "modes: $modes"
grep -qx -- "-rw-r--r-- share/man/ru/man1/mp3translit.1.gz" <<<"$modes" ||
  fail "the Russian manual page was not installed: $modes"
grep -qx -- "-rw-r--r-- share/locale/ru/LC_MESSAGES/mp3translit.mo" <<<"$modes" ||
  fail "the Russian messages were not installed: $modes"
# What only the .deb needs stays out of a prefix: lintian's overrides, Debian's changelog.
debian_only=$(grep -E ' share/(lintian(/|$)|doc/mp3translit/changelog)' <<<"$modes" || true)
[ -z "$debian_only" ] || fail "installed what only the .deb needs: $debian_only"

# The installed program works.
music=$work/music
mkdir "$music" && printf 'a' >"$music/Звезда.mp3" && chown -R "$user:" "$music"
runuser -u "$user" -- sh -c "cd '$music' && '$program'"
[ "$(ls "$music")" = "Zvezda.mp3" ] || fail "the installed program left: $(ls "$music")"
# Where --version exists, it says where this copy came from.
version=$(runuser -u "$user" -- sh -c "cd '$work' && '$program' --version" 2>&1 || true)
if [ -n "$version" ] && [[ "$version" != *"installed by scripts/install.sh"* ]]; then
  fail "--version does not say it was installed by scripts/install.sh: $version"
fi

# It finds its own catalog under ~/.local, not under the prefix it was built for: in Russian
# where the user's language is (LANGUAGE counts in every locale but C), in English under LC_ALL=C.
help=$(runuser -u "$user" -- env -i LANG=C.UTF-8 LANGUAGE=ru "$program" --help)
[[ "$help" == "Использование: mp3translit "* ]] || fail "the installed program's help is not Russian: $help"
help=$(runuser -u "$user" -- env -i LC_ALL=C LANGUAGE=ru "$program" --help)
[[ "$help" == "Usage: mp3translit "* ]] || fail "under LC_ALL=C the help is not English: $help"

# The README's uninstall: the files, then the folders the install made, ~/.local among them; the
# home folder, which was there before, stays.
as_user /nonexistent "xargs -d '\\n' rm -f -- <build/install/install_manifest.txt &&
  xargs -r -d '\\n' rmdir --ignore-fail-on-non-empty -- <build/install/install_folders.txt"
if [ -e "$home/.local" ]; then
  fail "the uninstall left: $(find "$home/.local")"
fi
[ -d "$home" ] || fail "the uninstall removed $home, which was there before the install"
echo "test-install.sh: refused into /usr/local before building, installed into ~/.local and removed"
