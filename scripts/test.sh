#!/usr/bin/env bash
# Builds everything and runs every test: the optimised build (with the Java
# bridge tested in a real JVM); the install test (scripts/test-install.sh: the
# installed tree and the Debian packages used by C, C++ and Java programs);
# the AddressSanitizer + UndefinedBehaviorSanitizer build, the 32-bit build and
# the ThreadSanitizer build; the Windows DLLs (scripts/test-windows.sh, where
# present); then every fuzz target for a short while (scripts/fuzz.sh, 20
# seconds each unless VELBRIN_FUZZ_SECONDS says otherwise).
# Usage: scripts/test.sh [preset...]   e.g. scripts/test.sh default install
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
presets=(default install asan m32 tsan windows fuzz)
if [ $# -gt 0 ]; then
  presets=("$@")
fi

for preset in "${presets[@]}"; do
  case "$preset" in
    fuzz)
      scripts/fuzz.sh "${VELBRIN_FUZZ_SECONDS:-20}"
      continue
      ;;
    install)
      scripts/test-install.sh
      continue
      ;;
    windows)
      if [ -f scripts/test-windows.sh ]; then
        bash scripts/test-windows.sh
      else
        echo "=== windows: scripts/test-windows.sh is not there; skipped" >&2
      fi
      continue
      ;;
  esac
  echo "=== ${preset}: configure and build" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  echo "=== ${preset}: test" >&2
  ctest --preset "$preset" -j"$jobs"
done
