#!/usr/bin/env bash
# Builds everything and runs every test: the optimised build (with the Java
# bridge tested in a real JVM), the AddressSanitizer + UndefinedBehaviorSanitizer
# build, and the 32-bit build.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs=$(nproc)
presets=(default asan m32)
if [ $# -gt 0 ]; then
  presets=("$@")
fi

for preset in "${presets[@]}"; do
  echo "=== ${preset}: configure and build" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j"$jobs"
  echo "=== ${preset}: test" >&2
  ctest --preset "$preset" -j"$jobs"
done
