# verify --files after an index was rebuilt beside its old manifest, one file
# changed and another, a copy of it, removed.
mkdir corpus
seq -f "Line %g of the agreement between the parties, dated the first of May." 1 40 > corpus/a.txt
cp corpus/a.txt corpus/copy-of-a.txt
seq -f "Schedule %g: the services, the fees and the terms of payment." 1 30 > corpus/b.txt
docindex build -o profile.idx corpus > /dev/null
cp profile.idx.manifest.json first.manifest.json
printf 'Signed.\n' >> corpus/a.txt
rm corpus/copy-of-a.txt
docindex build -o profile.idx corpus > /dev/null
cp first.manifest.json profile.idx.manifest.json
docindex verify profile.idx --files || test $? -eq 1
