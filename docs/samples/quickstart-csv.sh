# needs: archives
# match --csv over a text holding the start of Debian's Apache-2.0 (its name
# holds a comma, so CSV quotes it) and a zip (made with python3's zipfile)
# holding a copy of its MPL-2.0.
docindex build -o licences.idx /usr/share/common-licenses > /dev/null
head -c 4000 /usr/share/common-licenses/Apache-2.0 > "apache, start.txt"
python3 -c "
import zipfile
with zipfile.ZipFile('drop.zip', 'w') as z:
    z.writestr('docs/MPL.txt', open('/usr/share/common-licenses/MPL-2.0', 'rb').read())
"
docindex match --csv licences.idx "apache, start.txt" drop.zip
