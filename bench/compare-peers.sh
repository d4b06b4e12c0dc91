#!/usr/bin/env bash
# docindex side by side with Debian's peer tools, on the same generated work:
#   md5deep -r / md5deep -m   (package hashdeep)            exact MD5 of whole files
#   ssdeep -r  / ssdeep -m    (package ssdeep)              fuzzy hashes, compared pairwise
#   sim_text -p               (package similarity-tester)   token runs shared between texts
#
# Installs what it needs when it is missing, with apt-get (through sudo when
# not root): hashdeep ssdeep similarity-tester hyperfine gnuplot-nox time
# python3. Not part of scripts/test.sh; nothing here is a test.
#
# Usage: bench/compare-peers.sh [--quick | --scale] [--docs]
#   (none)    1k, 10k and 100k documents registered, 800 queries each
#             (about 15 minutes, most of it ssdeep's 800 queries against
#             100k hashes and docindex loading the 100k index); from 10k the
#             800 queries also go to an index built with --exact-only, which
#             is set against md5deep -m
#   --quick   1k and 10k only, every command run once (a smoke run for CI)
#   --scale   1M documents: build, load time, peak memory, time per query
#             (long: 11 GB of corpus under $WORK and an index of several GB;
#             the build's peak memory grows about 9 times per 10x documents,
#             1.8 GiB at 100k, and matching is skipped when the loaded index
#             would not fit in the memory available)
#   --docs    also write the plot to docs/performance-per-query.png and its
#             data to bench/peers/per-query.dat
# Environment:
#   DOCINDEX  the tool to measure (default build/release/tools/docindex/docindex,
#             built with the release preset if missing)
#   DOCINDEX_COMMIT  the commit DOCINDEX was built from, for the tables
#             (default: this tree's HEAD, said to have changes if it has)
#   WORK      corpora, indexes and results (default /tmp/peers-bench); corpora
#             are generated once per seed and kept
#   SEED      the corpus and queries' seed (default 1)
#   SIM_CAP   most documents given to sim_text (default 10000); its time per
#             query beyond that is extrapolated, and the tables say so
#   KEEP_RESULTS  when set, a command whose result this mode's results
#             folder already holds is not run again, and indexes and hash
#             lists already made are kept: a run stopped part way goes on
#             from where it stopped
#
# Commands are timed with hyperfine after a first run (the warm-up, also
# timed with /usr/bin/time -v for peak memory): at least 5 runs for quick
# commands, 3 from 2 s, 2 from 20 s; one that takes over a minute is timed by
# that first run alone. A docindex with -j is measured with its default and
# with -j 1.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
peers=$here/peers

mode=default
update_docs=0
for argument in "$@"; do
  case "$argument" in
    --quick) mode=quick ;;
    --scale) mode=scale ;;
    --docs) update_docs=1 ;;
    -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "compare-peers.sh: unknown argument '$argument' (see --help)" >&2; exit 2 ;;
  esac
done

# ------------------------------------------------------------------ packages
packages=(hashdeep ssdeep similarity-tester hyperfine gnuplot-nox time python3)
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    sudo="sudo"
  fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# ------------------------------------------------------------------ settings
DOCINDEX=${DOCINDEX:-$repo/build/release/tools/docindex/docindex}
if [ ! -x "$DOCINDEX" ]; then
  if [ "$DOCINDEX" != "$repo/build/release/tools/docindex/docindex" ]; then
    echo "compare-peers.sh: DOCINDEX=$DOCINDEX is not an executable" >&2
    exit 2
  fi
  echo "Building docindex (release preset) ..." >&2
  (cd "$repo" && cmake --preset release >/dev/null && cmake --build build/release --target docindex -j "$(nproc)" >/dev/null)
fi
WORK=${WORK:-/tmp/peers-bench}
SEED=${SEED:-1}
SIM_CAP=${SIM_CAP:-10000}
case "$WORK" in
  *[[:space:]]*) echo "compare-peers.sh: WORK must not contain white space" >&2; exit 2 ;;
esac
python=/usr/bin/python3
corpus=$WORK/corpus/seed-$SEED
results=$WORK/results/$mode
data=$WORK/results/per-query.dat
mkdir -p "$WORK/index" "$WORK/queries/seed-$SEED" "$corpus"
[ -n "${KEEP_RESULTS:-}" ] || rm -rf "$results"
mkdir -p "$results"

case "$mode" in
  quick) scales=(1000 10000) ;;
  default) scales=(1000 10000 100000) ;;
  scale) scales=(1000000) ;;
esac
largest=${scales[-1]}
middle=10000
per_kind=200

build_j="" match_j=""
"$DOCINDEX" build --help 2>&1 | grep -qE '(^|[ ,])-j([ ,]|$)|--jobs' && build_j=1
"$DOCINDEX" match --help 2>&1 | grep -qE '(^|[ ,])-j([ ,]|$)|--jobs' && match_j=1
exact_only=""
"$DOCINDEX" build --help 2>&1 | grep -q -- '--exact-only' && exact_only=1

if [ -n "${DOCINDEX_COMMIT:-}" ]; then
  commit=$DOCINDEX_COMMIT
else
  commit=$(git -C "$repo" rev-parse HEAD 2>/dev/null || echo unknown)
  if [ -n "$(git -C "$repo" status --porcelain -- src tools include CMakeLists.txt 2>/dev/null)" ]; then
    commit="$commit (with uncommitted changes in src, tools or include)"
  fi
fi
echo "$commit" >"$results/commit"
cpu=$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')
memory=$(awk '/MemTotal/ {printf "%.0f GiB", $2 / 1048576}' /proc/meminfo)
echo "$(nproc) × $cpu, $memory RAM, $(. /etc/os-release && echo "$PRETTY_NAME"); hyperfine $(hyperfine --version | cut -d' ' -f2), md5deep $(md5deep -v), ssdeep $(ssdeep -V), sim_text of similarity-tester $(dpkg-query -W -f='${Version}' similarity-tester)" >"$results/machine"
echo "${scales[*]}" >"$results/scales"
echo "$SIM_CAP" >"$results/sim_cap"
echo "docindex $DOCINDEX at $commit; work in $WORK; results in $results" >&2
[ -n "$build_j$match_j" ] && echo "docindex has -j (build: ${build_j:-no}, match: ${match_j:-no}): also measured with -j 1" >&2

# ------------------------------------------------------------------ helpers
log() { echo "== $*" >&2; }

seconds_since() { awk -v start="$1" -v now="$(date +%s.%N)" 'BEGIN { print now - start }'; }

# kept NAME: whether NAME's result is kept from an earlier run (KEEP_RESULTS).
kept() { [ -n "${KEEP_RESULTS:-}" ] && [ -f "$results/$1.json" ]; }

# remove_index PATH: an index or shard set with its manifests.
remove_index() { rm -f "$1" "$1".shard-*.idx "$1".shard-*.manifest.json "$1.manifest.json"; }

# bench NAME COMMAND: times COMMAND (one string, split on white space, no
# shell) into $results/NAME.json, hyperfine's export.
bench() {
  local name=$1 command=$2 start elapsed
  if kept "$name"; then
    printf '  %-34s (kept from an earlier run)\n' "$name" >&2
    return
  fi
  start=$(date +%s.%N)
  # shellcheck disable=SC2086
  /usr/bin/time -v -o "$results/$name.time" $command >/dev/null 2>&1 || true
  elapsed=$(seconds_since "$start")
  local runs
  if [ "$mode" = quick ] || awk -v e="$elapsed" 'BEGIN { exit !(e > 60) }'; then
    runs=""
  elif awk -v e="$elapsed" 'BEGIN { exit !(e > 20) }'; then
    runs="--runs 2"
  elif awk -v e="$elapsed" 'BEGIN { exit !(e > 2) }'; then
    runs="--runs 3"
  else
    runs="--min-runs 5 --max-runs 20"
  fi
  if [ -z "$runs" ]; then
    printf '{"results": [{"command": "%s", "mean": %s, "stddev": null, "times": [%s]}]}\n' \
      "$name" "$elapsed" "$elapsed" >"$results/$name.json"
    printf '  %-34s %10.3f s (one run)\n' "$name" "$elapsed" >&2
    return
  fi
  # shellcheck disable=SC2086
  hyperfine -N -i --style none $runs --export-json "$results/$name.json" "$command" >/dev/null 2>&1
  "$python" -c 'import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
print("  %-34s %10.3f s ± %.3f (%d runs)" % (sys.argv[2], r["mean"], r["stddev"] or 0, len(r["times"])))' \
    "$results/$name.json" "$name" >&2
}

# The memory (KiB) and wall time (s) /usr/bin/time -v recorded.
peak_kib() { awk -F': ' '/Maximum resident set size/ { print $2 }' "$1"; }

shards_of() {
  local n=$1 i
  for ((i = 0; i < n / 1000; i++)); do printf '%s/shard-%04d ' "$corpus" "$i"; done
}

# The first K queries of each kind of a query folder.
queries_of() {
  local folder=$1 k=$2 kind
  for kind in exact excerpt reformat unrelated; do
    find "$folder" -name "$kind-*.txt" | sort | head -n "$k" | tr '\n' ' '
  done
}

# ------------------------------------------------------------------ corpora
log "corpus of ${largest} documents (seed $SEED) in $corpus"
start=$(date +%s.%N)
"$python" "$peers/make_corpus.py" corpus --out "$corpus" --docs "$largest" --seed "$SEED"
for n in "${scales[@]}"; do
  folder=$WORK/queries/seed-$SEED/q$n
  if [ ! -f "$folder.truth.tsv" ]; then
    rm -rf "$folder"
    "$python" "$peers/make_corpus.py" queries --corpus "$corpus" --docs "$n" --out "$folder" \
      --seed "$SEED" --per-kind "$per_kind"
  fi
  # shellcheck disable=SC2046
  find $(shards_of "$n") -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f\n", s }' >"$results/bytes-$n"
done
printf '  ready in %.0f s\n' "$(seconds_since "$start")" >&2

# ------------------------------------------------------------------ per scale
for n in "${scales[@]}"; do
  shards=$(shards_of "$n")
  queries=$WORK/queries/seed-$SEED/q$n
  all=$(queries_of "$queries" "$per_kind")
  one=$queries/exact-0000.txt
  index=$WORK/index/d$n.idx
  md5=$WORK/index/md5-$n.txt
  fuzzy=$WORK/index/ssdeep-$n.txt
  log "$n documents registered ($(($(cat "$results/bytes-$n") / 1000000)) MB)"

  # Past 100k documents, one loaded index would take most of the memory of
  # a machine like the one measured (its tables take about 20 bytes per
  # fingerprint, and loading holds the file's fingerprints beside them):
  # docindex registers them as a shard set of 100k-document shards, each
  # loaded like the 100k index, and matches it one shard at a time when
  # the shards do not fit together.
  sharding=""
  if [ "$n" -gt 100000 ] && "$DOCINDEX" build --help 2>&1 | grep -q -- '--shard-docs'; then
    sharding="--shard-docs 100000"
    echo "sharded: 100000 documents a shard" >"$results/sharded-$n"
  fi

  # Registering.
  if ! { kept "reg-$n-docindex" && [ -f "$index" ]; }; then
    remove_index "$index"
  fi
  if [ "$n" -ge 10000 ]; then
    bench "reg-$n-docindex" "$DOCINDEX build -q $sharding -o $index $shards"
    if [ -n "$build_j" ]; then
      bench "reg-$n-docindex-j1" "$DOCINDEX build -q -j 1 $sharding -o $index.j1 $shards"
      remove_index "$index.j1"
    fi
    bench "reg-$n-md5deep" "md5deep -r $shards"
    bench "reg-$n-ssdeep" "ssdeep -r $shards"
  fi
  if [ ! -f "$index" ]; then
    # shellcheck disable=SC2086
    "$DOCINDEX" build -q $sharding -o "$index" $shards >/dev/null 2>&1 || true
  fi
  if [ ! -f "$index" ]; then
    echo "compare-peers.sh: docindex build wrote no index for $n documents" >&2
    exit 1
  fi
  if [ -z "${KEEP_RESULTS:-}" ] || [ ! -s "$md5" ] || [ ! -s "$fuzzy" ]; then
    # shellcheck disable=SC2086
    md5deep -r $shards >"$md5"
    # shellcheck disable=SC2086
    ssdeep -r $shards >"$fuzzy"
  fi
  total=0
  for file in "$index" "$index".shard-*.idx; do
    [ -f "$file" ] && total=$((total + $(stat -c %s "$file")))
  done
  echo "$total" >"$results/index-bytes-$n"
  "$DOCINDEX" info --json "$index" | "$python" -c 'import json, sys; print(json.load(sys.stdin).get("memoryBytes", 0))' \
    >"$results/index-memory-$n"

  match_memory=""
  # Time per query, docindex: the results as they arrive, 3 passes over the
  # queries in one process (one pass past 100k documents).
  passes=3
  [ "$n" -gt 100000 ] && passes=1
  # shellcheck disable=SC2086
  list=$(for ((p = 0; p < passes; p++)); do echo $all; done)
  for variant in "" "-j1"; do
    option=""
    if [ "$variant" = -j1 ]; then
      [ -n "$match_j" ] || continue
      option="-j 1"
    fi
    if [ "$n" -gt 100000 ]; then
      available=$(awk '/MemAvailable/ { printf "%.0f\n", $2 * 1024 }' /proc/meminfo)
      needed=$(cat "$results/index-memory-$n")
      # Loading a shard holds about 1.4 times its tables at its peak.
      if [ -n "$sharding" ] && [ $((needed / 10 * 14)) -gt $((available - (1 << 30))) ]; then
        # One shard at a time: every result comes after the last shard,
        # so the time per query is worked out from whole runs below.
        limit=$(((available - (1 << 30)) / 2))
        match_memory="--max-memory $limit"
        option="$option $match_memory"
        echo "one shard at a time (--max-memory $((limit >> 20)) MiB; the set takes $((needed >> 20)) MiB loaded)" \
          >"$results/one-at-a-time-$n"
        if [ -n "${KEEP_RESULTS:-}" ] && [ -f "$results/pq-$n-docindex$variant.stamps.json" ]; then
          continue
        fi
        start=$(date +%s.%N)
        # shellcheck disable=SC2086
        /usr/bin/time -v -o "$results/pq-$n-docindex$variant.time" "$DOCINDEX" match $option "$index" $one \
          >/dev/null 2>&1 || true
        single=$(seconds_since "$start")
        start=$(date +%s.%N)
        # shellcheck disable=SC2086
        "$DOCINDEX" match $option "$index" $all >"$results/match-$n-docindex$variant.plain" 2>/dev/null || true
        whole=$(seconds_since "$start")
        queries_given=$(wc -w <<<"$all")
        "$python" -c 'import json, sys
single, whole, q = float(sys.argv[1]), float(sys.argv[2]), int(sys.argv[3])
print(json.dumps({"first_result_s": single, "per_query_s": [(whole - single) / (q - 1)] * (q - 1), "whole_s": whole}))' \
          "$single" "$whole" "$queries_given" >"$results/pq-$n-docindex$variant.stamps.json"
        printf '  %-34s %10.3f ms per query; one query %.1f s, %d queries %.1f s\n' "pq-$n-docindex$variant" \
          "$(awk -v s="$single" -v w="$whole" -v q="$queries_given" 'BEGIN { print 1000 * (w - s) / (q - 1) }')" \
          "$single" "$queries_given" "$whole" >&2
        continue
      fi
      if [ "$needed" -gt $((available - (1 << 30))) ]; then
        echo "  docindex match: the index needs $((needed >> 20)) MiB loaded, $((available >> 20)) MiB available: not matched" >&2
        echo "needs $((needed >> 20)) MiB, $((available >> 20)) MiB available" >"$results/pq-$n-docindex$variant.skipped"
        continue
      fi
    fi
    # shellcheck disable=SC2086
    /usr/bin/time -v -o "$results/pq-$n-docindex$variant.time" "$DOCINDEX" match $option --json "$index" $list 2>/dev/null |
      "$python" "$peers/report.py" stamp "$passes" $((4 * per_kind)) "$results/match-$n-docindex$variant.out" \
        >"$results/pq-$n-docindex$variant.stamps.json" || true
    "$python" -c 'import json, sys
s = json.load(open(sys.argv[1]))
print("  %-34s %10.3f ms per query; first result after %.2f s" % (sys.argv[2], 1000 * sum(s["per_query_s"]) / len(s["per_query_s"]), s["first_result_s"]))' \
      "$results/pq-$n-docindex$variant.stamps.json" "pq-$n-docindex$variant" >&2
  done
  if [ -f "$results/match-$n-docindex.out" ]; then
    "$python" "$peers/report.py" quality docindex "$results/match-$n-docindex.out" "$queries.truth.tsv" \
      >"$results/quality-$n-docindex.json"
  fi

  # Time per query, ssdeep: fewer queries where each compares with many hashes.
  q=$((4 * per_kind))
  [ "$n" -gt 100000 ] && q=40
  echo "$q" >"$results/pq-$n-ssdeep.queries"
  bench "pq-$n-ssdeep-1" "ssdeep -m $fuzzy $one"
  bench "pq-$n-ssdeep-$q" "ssdeep -m $fuzzy $(queries_of "$queries" $((q / 4)))"

  # Time per query, sim_text, up to the documents it is given: the queries
  # four times over, since reading the corpus is most of a run's time.
  if [ "$n" -le "$SIM_CAP" ]; then
    echo $((16 * per_kind)) >"$results/pq-$n-sim_text.queries"
    bench "pq-$n-sim_text-1" "sim_text -R -p -S -T $one / $shards"
    # In a folder of hard links, as 3200 paths are more than one argument
    # to hyperfine may hold.
    repeated=$queries-x4
    if [ ! -d "$repeated" ]; then
      mkdir -p "$repeated.partial"
      for pass in 1 2 3 4; do
        for query in $all; do ln -f "$query" "$repeated.partial/$pass-${query##*/}"; done
      done
      mv "$repeated.partial" "$repeated"
    fi
    bench "pq-$n-sim_text-$((16 * per_kind))" "sim_text -R -p -S -T $repeated / $shards"
  fi

  # The comparisons of the table: the 800 queries at 10k and 100k
  # documents, against the index and, for md5deep's exact matching, against
  # an index built with --exact-only (whole-content digests only, as
  # md5deep's list holds).
  if [ "$n" -ge "$middle" ] && [ "$n" -le 100000 ]; then
    bench "q800-$n-docindex" "$DOCINDEX match $index $all"
    [ -n "$match_j" ] && bench "q800-$n-docindex-j1" "$DOCINDEX match -j 1 $index $all"
    bench "q800-$n-md5deep" "md5deep -m $md5 $all"
    cp "$results/pq-$n-ssdeep-800.json" "$results/q800-$n-ssdeep.json"
    [ "$n" -le "$SIM_CAP" ] && bench "q800-$n-sim_text" "sim_text -R -p -S -T $all / $shards"
    if [ -n "$exact_only" ]; then
      exact_index=$WORK/index/e$n.idx
      rm -f "$exact_index" "$exact_index.manifest.json"
      # shellcheck disable=SC2086
      "$DOCINDEX" build -q --exact-only -o "$exact_index" $shards >/dev/null 2>&1 || true
      if [ -f "$exact_index" ]; then
        bench "x800-$n-docindex" "$DOCINDEX match $exact_index $all"
        [ -n "$match_j" ] && bench "x800-$n-docindex-j1" "$DOCINDEX match -j 1 $exact_index $all"
        cp "$results/q800-$n-md5deep.json" "$results/x800-$n-md5deep.json"
      fi
    fi
  fi
  if [ "$n" = "$middle" ]; then
    # Quality of the peers.
    # shellcheck disable=SC2086
    md5deep -m "$md5" -w $all >"$results/match-$n-md5deep.out" || true
    # shellcheck disable=SC2086
    ssdeep -m "$fuzzy" $all >"$results/match-$n-ssdeep.out" || true
    for tool in md5deep ssdeep; do
      "$python" "$peers/report.py" quality "$tool" "$results/match-$n-$tool.out" "$queries.truth.tsv" \
        >"$results/quality-$n-$tool.json"
    done
    if [ "$n" -le "$SIM_CAP" ]; then
      # shellcheck disable=SC2086
      sim_text -R -p -S -T $all / $shards >"$results/match-$n-sim_text.out" 2>/dev/null || true
      "$python" "$peers/report.py" quality sim_text "$results/match-$n-sim_text.out" "$queries.truth.tsv" \
        >"$results/quality-$n-sim_text.json"
    fi
  fi
  if [ "$n" = "$largest" ] && [ "$n" -ge 10000 ]; then
    exact=$(find "$queries" -name 'exact-*.txt' | sort | tr '\n' ' ')
    if [ -f "$results/pq-$n-docindex.stamps.json" ]; then
      bench "start-$n-docindex" "$DOCINDEX match $match_memory $index $one"
      [ -n "$match_j" ] && bench "start-$n-docindex-j1" "$DOCINDEX match -j 1 $match_memory $index $one"
      bench "exact200-$n-docindex" "$DOCINDEX match $match_memory $index $exact"
      [ -n "$match_j" ] && bench "exact200-$n-docindex-j1" "$DOCINDEX match -j 1 $match_memory $index $exact"
    fi
    bench "start-$n-md5deep" "md5deep -m $md5 $one"
    bench "exact200-$n-md5deep" "md5deep -m $md5 $exact"
  fi

  # Growth: build, index, memory, load, time per query.
  "$python" - "$results" "$n" >>"$results/growth.jsonl" <<'EOF'
import json, os, sys
results, n = sys.argv[1], int(sys.argv[2])
def read(name):
    try:
        return open(os.path.join(results, name)).read()
    except OSError:
        return None
def peak(name):
    text = read(name) or ""
    for line in text.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split(":")[1]) * 1024
    return None
row = {"documents": n}
build = read(f"reg-{n}-docindex.json")
if build:
    row["build_s"] = json.loads(build)["results"][0]["mean"]
    row["build_peak"] = peak(f"reg-{n}-docindex.time")
row["index_bytes"] = int(read(f"index-bytes-{n}") or 0)
row["index_memory"] = int(read(f"index-memory-{n}") or 0)
stamps = read(f"pq-{n}-docindex.stamps.json")
if stamps:
    s = json.loads(stamps)
    row["first_result_s"] = s["first_result_s"]
    row["per_query_ms"] = 1000 * sum(s["per_query_s"]) / len(s["per_query_s"])
    row["match_peak"] = peak(f"pq-{n}-docindex.time")
skipped = read(f"pq-{n}-docindex.skipped")
if skipped:
    row["skipped"] = skipped.strip()
print(json.dumps(row))
EOF
done

# ------------------------------------------------------------------ report
log "results"
summary_dirs=("$results")
[ "$mode" = scale ] && [ -d "$WORK/results/default" ] && summary_dirs+=("$WORK/results/default")
"$python" "$peers/report.py" summarize "$data" "${summary_dirs[@]}" | tee "$results/table.md"
plot=$results/per-query.png
# Only the curves that have points (no -j 1 without -j, no extrapolation
# while sim_text was given every size).
has() { awk -v c="$1" '!/^#/ && $c != "NaN" { found = 1 } END { exit !found }' "$data" && echo 1 || echo 0; }
note="docindex at ${commit:0:12}"
compgen -G "$results/one-at-a-time-*" >/dev/null && note="$note; past 100k: a shard set matched one shard at a time"
gnuplot -e "data='$data'; output='$plot'; note='$note'; extrapolated=$(has 8); j1=$(has 9)" \
  "$peers/per-query.gp"
echo "plot: $plot; data: $data; tables: $results/table.md" >&2
if [ "$update_docs" = 1 ]; then
  cp "$plot" "$repo/docs/performance-per-query.png"
  cp "$data" "$repo/bench/peers/per-query.dat"
  echo "written: docs/performance-per-query.png, bench/peers/per-query.dat" >&2
fi
