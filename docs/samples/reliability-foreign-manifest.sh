# match refusing another build's manifest: B's manifest put beside A.idx.
mkdir corpA corpB
for i in 1 2 3; do
  seq -f "Clause %g of the first supplier's agreement, as signed in March." 1 $((20 * i)) > corpA/doc00$i.txt
  seq -f "Clause %g of the second supplier's terms, kept on file." 1 $((25 * i)) > corpB/doc00$i.txt
done
docindex build -o A.idx corpA > /dev/null
docindex build -o B.idx corpB > /dev/null
cp B.idx.manifest.json A.idx.manifest.json
cp corpA/doc002.txt q.txt
docindex match A.idx q.txt 2>&1 || test $? -eq 2
