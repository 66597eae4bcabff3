# Sourced by the scripts that build what is installed or shipped (install.sh, the .deb): puts the
# compiler and linker flags Debian builds its own packages with (dpkg-buildflags: the stack
# protector, _FORTIFY_SOURCE, -fstack-clash-protection, relro and the rest) where dpkg-buildflags
# exists, into the environment, where CMake reads them (CXXFLAGS, LDFLAGS) when it configures a
# build afresh. CMake does not read CPPFLAGS: as Debian's own CMake builds do
# (dh_auto_configure), they go with the compile flags.

use_distribution_flags() {
  command -v dpkg-buildflags >/dev/null || return 0
  # The documented form (dpkg-buildflags(1)): its output is shell-quoted assignments.
  eval "$(dpkg-buildflags --export=sh)"
  export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS"
}
