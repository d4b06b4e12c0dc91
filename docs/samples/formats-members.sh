# needs: archives
# An archive's members, one JSON object each. drop.tar.gz holds src/inner.zip,
# which holds notes.txt: lines 67-86 of Debian's Apache-2.0 between two lines
# of a note (made with python3's zipfile, tarfile and gzip).
cp "$SAMPLES/drop.tar.gz" .
docindex build -o profile.idx /usr/share/common-licenses > /dev/null
docindex match --json profile.idx drop.tar.gz
