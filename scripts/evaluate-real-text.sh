#!/usr/bin/env bash
# Reproduces docs/matching-real-text.md: how docindex finds registered texts
# that were reformatted, pasted into other text, or registered twice.
#   1. evaluate-real-text --variants on the whole corpus (Debian's licence
#      texts and the SPDX and choosealicense texts from npm), with the
#      texts fingerprinted as they are and normalised;
#   2. evaluate-real-text --excerpts: 1 KB excerpts of the documents over
#      20 KB inside unrelated text (CMake's and Perl's documentation), both ways;
#   3. the cases of the original report, run with docindex itself on an index
#      of /usr/share/common-licenses.
# Prints Markdown. Takes well under a minute once built.
# Usage: scripts/evaluate-real-text.sh [variants|excerpts|cases]...  (default: all three)
# DOCINDEX_BUILD_DIR: the build folder (default build/default);
# DOCINDEX_EVAL_DIR: where the corpus and the cases' files go (default a fresh temporary folder).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

parts=("$@")
if [ ${#parts[@]} -eq 0 ]; then
  parts=(variants excerpts cases)
fi

if [ -x scripts/install-deps.sh ]; then
  scripts/install-deps.sh
fi
build=${DOCINDEX_BUILD_DIR:-build/default}
cmake --preset default -B "$build" >/dev/null
cmake --build "$build" --target evaluate-real-text docindex -j"$(nproc)" >/dev/null
evaluate=$build/tools/evaluate/evaluate-real-text
docindex=$(cd "$build" && pwd)/tools/docindex/docindex

work=${DOCINDEX_EVAL_DIR:-$(mktemp -d)}
mkdir -p "$work"
licences=/usr/share/common-licenses

corpus() {
  scripts/fetch-licence-corpus.sh "$work/corpus" --full
}

unrelated=()
for folder in /usr/share/cmake-*/Help /usr/share/perl/*/pod; do
  [ -d "$folder" ] && unrelated+=("$folder")
done

variants() {
  corpus
  for normalization in none nfkc-cf-v1; do
    "$evaluate" --variants --normalize "$normalization" --corpus "$licences" "$work/corpus"
  done
}

excerpts() {
  corpus
  if [ ${#unrelated[@]} -eq 0 ]; then
    echo "evaluate-real-text: no unrelated text found (CMake's Help folder or Perl's pod folder)" >&2
    exit 2
  fi
  for normalization in none nfkc-cf-v1; do
    "$evaluate" --excerpts --normalize "$normalization" --corpus "$licences" "$work/corpus" \
      --unrelated "${unrelated[@]}"
  done
}

# One row: the case, the command's output (--top 3) on one line, its exit status.
row() {
  local name=$1
  shift
  local output status=0
  output=$("$@" 2>&1) || status=$?
  # The input's name line and the note on what a percentage means are left out.
  output=$(printf '%s\n' "$output" | grep -v -e '^(A percentage' -e ':$' | sed -e 's/^ *//' -e 's/  */ /g' \
    -e 's/|/\\|/g' | paste -sd ';' | sed 's/;/; /g')
  printf '| %s | %s | %s |\n' "$name" "$output" "$status"
}

cases() {
  local dir=$work/cases
  rm -rf "$dir"
  mkdir -p "$dir/same"
  cd "$dir"
  local gpl2=$licences/GPL-2
  sed 's/$/\r/' "$gpl2" >gpl2-crlf.txt
  fmt -w 60 "$gpl2" >gpl2-fmt60.txt
  tr '[:lower:]' '[:upper:]' <"$gpl2" >gpl2-upper.txt
  tr '\n' ' ' <"$gpl2" >gpl2-one-line.txt
  tr '[:upper:]' '[:lower:]' <"$gpl2" >gpl2-lower.txt
  { printf 'Ren\351 M\374ller\n'; cat "$gpl2"; } >gpl2-latin1-line.txt
  # GPL-3's section 15 (583 bytes) pasted into the middle of another README.
  awk '/^  15\. Disclaimer of Warranty\./{p=1} /^  16\. Limitation of Liability\./{p=0} p' \
    "$licences/GPL-3" >gpl3-section15.txt
  { head -n 20 "$repo/README.md"; cat gpl3-section15.txt; tail -n +21 "$repo/README.md"; } >readme-with-section15.txt
  # Two registered files with the same content, and a registered empty file.
  cp "$licences/Apache-2.0" same/LICENSE
  cp "$licences/Apache-2.0" same/COPYING
  : >same/empty.txt
  "$docindex" build -q -o licences.idx "$licences" same >/dev/null
  "$docindex" build -q -o other.idx "$licences/BSD" >/dev/null

  echo "Index: docindex build -o licences.idx $licences same/ (same/ holds two copies of Apache-2.0 and an empty file); $(wc -c <gpl3-section15.txt) bytes of GPL-3 section 15."
  echo
  echo "| case | docindex match licences.idx --top 3 | exit |"
  echo "|---|---|---:|"
  local match=("$docindex" match licences.idx --top 3)
  row "GPL-2 with CRLF line endings" "${match[@]}" gpl2-crlf.txt
  row "GPL-2 through fmt -w 60" "${match[@]}" gpl2-fmt60.txt
  row "GPL-2 upper-cased" "${match[@]}" gpl2-upper.txt
  row "GPL-2 on one line" "${match[@]}" gpl2-one-line.txt
  row "GPL-2 lower-cased" "${match[@]}" gpl2-lower.txt
  row "GPL-2 after a Latin-1 line \"René Müller\"" "${match[@]}" gpl2-latin1-line.txt
  row "GPL-3 section 15 in another README" "${match[@]}" readme-with-section15.txt
  row "one of two registered files with the same content" "${match[@]}" same/LICENSE
  row "a registered empty file, queried with /dev/null" "${match[@]}" /dev/null
  row "--manifest of another index" "${match[@]}" --manifest other.idx.manifest.json gpl2-crlf.txt
  cd "$repo"
}

for part in "${parts[@]}"; do
  case $part in
    variants | excerpts | cases) "$part" ;;
    *)
      echo "evaluate-real-text: unknown part $part (variants, excerpts or cases)" >&2
      exit 2
      ;;
  esac
done
