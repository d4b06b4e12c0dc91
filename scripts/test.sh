#!/usr/bin/env bash
# Builds everything and runs every test: the optimised build (with the Java
# bridge tested in a real JVM), the AddressSanitizer + UndefinedBehaviorSanitizer
# build, the 32-bit build and the ThreadSanitizer build; then every fuzz target
# for a short while (scripts/fuzz.sh, 20 seconds each unless
# VELBRIN_FUZZ_SECONDS says otherwise).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
presets=(default asan m32 tsan fuzz)
if [ $# -gt 0 ]; then
  presets=("$@")
fi

for preset in "${presets[@]}"; do
  if [ "$preset" = fuzz ]; then
    scripts/fuzz.sh "${VELBRIN_FUZZ_SECONDS:-20}"
    continue
  fi
  echo "=== ${preset}: configure and build" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  echo "=== ${preset}: test" >&2
  ctest --preset "$preset" -j"$jobs"
done
