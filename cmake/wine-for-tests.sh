#!/bin/sh
# Runs a Windows program under Wine for CTest, as the Windows build's emulator:
#   wine-for-tests.sh WINE PROGRAM.exe [ARGUMENT]...
# Wine's server and its services (services.exe, explorer.exe, ...) outlive the program whose start
# brought them up, and keep the standard output and error it had: brought up by a test, or by
# CTest listing a test program's tests, they would hold CTest's pipe, and CTest would wait for
# them until it gave up (a fresh prefix failed so). So the first run brings them up here, on
# /dev/null, and makes or updates the prefix; the server then stays for 60 seconds after the last
# program ends, and ends with its services. wineserver's status 2: a server for this prefix runs
# already (a later run, or tests/scripts/test-windows.sh's).
wine=$1
shift
if wineserver -p60 </dev/null >/dev/null 2>&1; then
  wineboot -i </dev/null >/dev/null 2>&1
fi
exec "$wine" "$@"
