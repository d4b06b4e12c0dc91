# One input's line of match --json: a stretch of the GPL-3 in a note, against Debian's licence texts.
docindex build -o profile.idx /usr/share/common-licenses > /dev/null
{ echo "Notes on the licence of the parser we ship:"; sed -n 300,340p /usr/share/common-licenses/GPL-3; } > q.txt
docindex match profile.idx --json q.txt
