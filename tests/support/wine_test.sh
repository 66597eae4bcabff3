# Sourced by the tests that run the Windows program under Wine from a shell: how such a test
# skips (exit status 77, which CTest takes for a skip; a failure in CI, which must make the
# proof) and fails, and the check that Wine and its prefix are there.
missing() {
  if [ -n "${CI:-}" ]; then
    echo "CI must run this test, but this machine lacks what it needs: $1" >&2
    exit 1
  fi
  echo "skipped: $1" >&2
  exit 77
}
fail() {
  echo "FAILED: $1" >&2
  exit 1
}
need_wine() {  # wine
  command -v "$1" >/dev/null || missing "Wine"
  if [ -z "${WINEPREFIX:-}" ] || [ ! -d "$WINEPREFIX/drive_c/windows" ]; then
    missing "a Wine prefix (WINEPREFIX)"
  fi
}
