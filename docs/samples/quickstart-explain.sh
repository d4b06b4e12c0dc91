# match --explain on a note in Latin-1 quoting a passage of the GPL-3: where
# it matched, in bytes and lines of the note, and the words that matched.
docindex build -o profile.idx /usr/share/common-licenses > /dev/null
{ printf 'Caf\xe9 notes, r\xe9sum\xe9 of the licence:\n'; sed -n 300,316p /usr/share/common-licenses/GPL-3; } > note.txt
docindex match --explain --top 1 profile.idx note.txt
