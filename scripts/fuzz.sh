#!/usr/bin/env bash
# Builds the fuzz targets (the "fuzz" preset: clang, libFuzzer, AddressSanitizer
# + UndefinedBehaviorSanitizer) and runs every target for the given number of
# seconds (default 600), several at once, starting from its seed corpus in
# fuzz/corpus/<target>/. scripts/test.sh runs it for 20 seconds.
#
#   scripts/fuzz.sh [seconds]
#
# New inputs that reach new code are kept in build/fuzz/corpus/<target>/, so a
# later run goes on from there; the seed corpus is only read. A crash stops
# that target, leaves its input in build/fuzz/crashes/ and fails the script:
# once the fault is fixed, the input belongs in fuzz/corpus/<target>/ as a
# regression case.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
jobs=$(nproc)

scripts/install-deps.sh

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$jobs"

work=build/fuzz
# Every target the build made (an extractor's only when its library is there).
targets=()
for binary in "$work"/fuzz/*Fuzzer; do
  [ -x "$binary" ] && targets+=("$(basename "$binary")")
done
mkdir -p "$work/crashes" "$work/logs"

# Options per target beyond the common ones.
options_for() {
  case "$1" in
    # An index of a few KiB has no business allocating more than this: a
    # larger allocation was sized from a header's claims.
    IndexLoadingFuzzer) echo "-malloc_limit_mb=64" ;;
    # Long enough for a run of 4096 code units without a normalisation boundary.
    TextNormalizerFuzzer) echo "-max_len=12000" ;;
    # poppler takes a while on some mutated files, and its structures are large.
    PdfFuzzer) echo "-timeout=30 -rss_limit_mb=2560" ;;
    *) echo "" ;;
  esac
}

run() {
  local target=$1
  mkdir -p "$work/corpus/$target"
  local status=0
  # shellcheck disable=SC2046
  "$work/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/crashes/$target-" $(options_for "$target") \
    "$work/corpus/$target" "fuzz/corpus/$target" >"$work/logs/$target.log" 2>&1 || status=$?
  echo "$status" >"$work/logs/$target.status"
}

echo "=== fuzz: ${#targets[@]} targets, ${seconds} s each, up to ${jobs} at a time" >&2
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    sleep 1
  done
  run "$target" &
done
wait

failed=0
for target in "${targets[@]}"; do
  log="$work/logs/$target.log"
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  crash=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -1)
  printf '%-24s %12s executions  %s\n' "$target" "${executions:-?}" "${crash:+crash: $crash}" >&2
  if [ "$(cat "$work/logs/$target.status")" != 0 ]; then
    failed=1
    grep -E "property broken|ERROR|SUMMARY" "$log" | head -5 >&2 || true
  fi
done
if [ "$failed" -ne 0 ]; then
  echo "fuzz: a target failed (logs in $work/logs/)" >&2
  exit 1
fi
