# What scripts/demo.sh prints when it matches its samples: the samples made
# by the demo's own lines (from its unrelated text to its copy of it), the
# index of Debian's licence texts and of the npm package's texts that match
# them (choosealicense/: the others match none of the samples, so the output
# is the one the demo prints with all of them).
mkdir -p samples corpus
cp -r "$SAMPLES/choosealicense" corpus/
sed -n '/^cat > unrelated.txt/,/^cp unrelated.txt/p' "$SAMPLES/../../scripts/demo.sh" > make-samples.sh
grep -q '^cp unrelated.txt' make-samples.sh || { echo "scripts/demo.sh no longer makes its samples as this script expects" >&2; exit 1; }
bash -eu make-samples.sh
docindex build -o licences.idx /usr/share/common-licenses corpus/choosealicense > /dev/null
# --verbose: the footnote the demo prints on a terminal.
docindex match --verbose licences.idx samples/*.txt
