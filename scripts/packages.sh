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

need_packages() {
  missing=""
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" ||
      missing="$missing $package"
  done
  [ -z "$missing" ] && return 0
  echo "Installing:$missing"
  # Another install may hold dpkg's lock (a second script run side by side): wait for it.
  as_root apt-get -o DPkg::Lock::Timeout=900 update -q
  # shellcheck disable=SC2086
  as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 install -y -q \
    --no-install-recommends $missing
}
