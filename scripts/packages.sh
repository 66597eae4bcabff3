# Sourced by the other scripts: installs the Debian packages given as arguments that are missing.
# Uses sudo only when not already root, and updates the package lists only when something is
# missing, so a machine that has everything is left alone.

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; return; fi
  if ! command -v sudo >/dev/null; then
    echo "Needs root: $*; this is not root, and there is no sudo." >&2
    return 1
  fi
  sudo "$@"
}

missing_packages() {
  missing=""
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" ||
      missing="$missing $package"
  done
}

need_packages() {
  missing_packages "$@"
  [ -z "$missing" ] && return 0
  # Scripts run side by side (the lanes of scripts/test.sh --all) take turns: apt-get update
  # does not wait for another's lock on the package lists, and what the one before installed is
  # not asked for again. Another install outside these scripts may hold dpkg's lock: wait for it.
  local lock
  exec {lock}>>"${TMPDIR:-/tmp}/mp3translit-packages.lock"
  flock "$lock"
  missing_packages "$@"
  if [ -n "$missing" ]; then
    echo "Installing:$missing"
    as_root apt-get -o DPkg::Lock::Timeout=900 update -q &&
      # shellcheck disable=SC2086
      as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y \
        -q --no-install-recommends $missing
  fi
  local status=$?
  exec {lock}>&-
  return $status
}
