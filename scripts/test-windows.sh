#!/usr/bin/env bash
# Cross-builds the Windows DLLs with mingw-w64 and tests them:
#   - x64 (preset windows-x64): the export table and imports of the DLL, and
#     the C tests (the C caller on the DLL, the GoogleTest suites that build
#     without the writer) under wine64;
#   - 32-bit x86 (preset windows-x86): the same, the tests under wine's
#     32-bit loader (wine32) in the same prefix; a wine that runs no 32-bit
#     programs is an error.
# Usage: scripts/test-windows.sh
# VELBRIN_WINDOWS_BUILD names another folder for the build trees (build/ by
# default); the wine prefix is made there too, on the first run.
set -euo pipefail
cd "$(dirname "$0")/.."

build_root=${VELBRIN_WINDOWS_BUILD:-$PWD/build}
jobs=$(nproc)

wine64=$(command -v wine64 || true)
if [ -z "$wine64" ] && [ -x /usr/lib/wine/wine64 ]; then
  wine64=/usr/lib/wine/wine64  # Debian's wine64 package keeps it out of PATH
fi
wineserver=$(command -v wineserver || true)
if [ -z "$wineserver" ] && [ -x /usr/lib/wine/wineserver ]; then
  wineserver=/usr/lib/wine/wineserver
fi
if [ -z "$wine64" ] || [ -z "$wineserver" ]; then
  echo "test-windows.sh: wine64 not found (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

# wine runs without a display and without asking anything: no window, no
# offer to install its .NET and HTML engines, no debug chatter. Its Windows
# tree lives in the build folder, not in the home directory.
export WINEPREFIX=$build_root/wine
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

configure_and_build() {
  local preset=$1
  shift
  echo "=== ${preset}: configure and build" >&2
  cmake --preset "$preset" -B "$build_root/$preset" "$@" >/dev/null
  cmake --build "$build_root/$preset" -j"$jobs"
}

configure_and_build windows-x64
configure_and_build windows-x86

# One wine server for the whole run, started here with its services detached
# from the tests' output: each test then starts in a fraction of a second,
# and no service outlives a test holding the pipe ctest reads. The server
# (and with it every process of this prefix) is ended on the way out.
mkdir -p "$WINEPREFIX"
"$wineserver" -p </dev/null >/dev/null 2>&1
trap '"$wineserver" -k </dev/null >/dev/null 2>&1 || true' EXIT
"$wine64" wineboot </dev/null >/dev/null 2>&1

echo "=== windows-x64: test under wine64" >&2
ctest --test-dir "$build_root/windows-x64" -j"$jobs" --output-on-failure --timeout 600

# The 32-bit programs run in the same 64-bit prefix, through its WoW64
# half, with the 32-bit loader of Debian's wine32 (which needs the i386
# architecture; scripts/install-deps.sh adds both). A 64-bit-only wine
# cannot start them: a test program that lists its tests tells.
wine32=""
for candidate in "$(command -v wine || true)" /usr/lib/wine/wine; do
  if [ -n "$candidate" ] && [ -x "$candidate" ] &&
     "$candidate" "$build_root/windows-x86/tests/ContainersTest.exe" --gtest_list_tests </dev/null 2>/dev/null |
       grep -q '^[A-Za-z]'; then
    wine32=$candidate
    break
  fi
done
if [ -z "$wine32" ]; then
  echo "test-windows.sh: this wine runs no 32-bit programs, so the 32-bit DLL cannot be tested:" \
       "install wine32:i386 (scripts/install-deps.sh does)" >&2
  exit 1
fi
cmake "$build_root/windows-x86" -DVELBRIN_WINE32="$wine32" >/dev/null
echo "=== windows-x86: test under $wine32" >&2
ctest --test-dir "$build_root/windows-x86" -j"$jobs" --output-on-failure --timeout 600
