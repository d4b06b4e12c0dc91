"""Names that are not UTF-8 or that hold control characters, through the
Python package: files are opened by their bytes, results name them as
os.fsdecode does (so open() takes a name back), the JSON line keeps the
bytes in "inputBytes", and archive members keep their names exactly, a
"!" of a member's own name escaped."""

from __future__ import annotations

import base64
import io
import json
import os
import zipfile
from pathlib import Path

import velbrin

from conftest import SHORT


def test_a_file_name_that_is_not_utf8_is_scanned_and_named_by_its_bytes(
    tmp_path: Path, corpus: Path, index: velbrin.Index
) -> None:
    raw = os.fsencode(tmp_path) + b"/bad\xff\n.txt"
    with open(raw, "wb") as copy:
        copy.write((corpus / "short.txt").read_bytes())
    for given in (raw, os.fsdecode(raw)):
        (result,) = index.scan_file(given)
        assert result.error is None
        assert result.input == os.fsdecode(raw)
        assert [match.path for match in result.exact] == [str(corpus / "short.txt")]
        line = json.loads(result.json)
        assert base64.b64decode(line["inputBytes"]) == raw
        assert line["input"] == raw.decode("utf-8", "replace")
        with open(result.input, "rb") as reopened:
            assert reopened.read() == (corpus / "short.txt").read_bytes()
    assert [match.path for match in index.match_file(raw)] == [str(corpus / "short.txt")]


def test_a_build_tells_of_a_name_that_is_not_utf8_without_failing(tmp_path: Path) -> None:
    folder = tmp_path / "corpus"
    folder.mkdir()
    raw = os.fsencode(folder) + b"/caf\xe9.txt"
    with open(raw, "wb") as document:
        document.write((SHORT[0] + "\n").encode("utf-8"))
    summary = velbrin.build([folder], tmp_path / "p.idx")
    assert summary.documents == 1
    assert [path for path, _ in summary.notes] == [os.fsdecode(raw)]


def test_member_names_are_kept_exactly_and_a_members_separator_escaped(
    tmp_path: Path, corpus: Path, index: velbrin.Index
) -> None:
    short = (corpus / "short.txt").read_bytes()
    inner = io.BytesIO()
    with zipfile.ZipFile(inner, "w") as nested:
        nested.writestr("y.txt", short)
    archive = tmp_path / "hostile.zip"
    with zipfile.ZipFile(archive, "w") as written:
        written.writestr("x.zip", inner.getvalue())
        written.writestr("x.zip!y.txt", short + b" again")
        written.writestr("evil\n  exact  x\r\x1b[2J\u202e.txt", short + b" evil")
    results = index.scan_file(archive)
    named = {result.input: result for result in results}
    prefix = str(archive) + "!"
    assert set(named) == {
        prefix + "x.zip!y.txt",
        prefix + "x.zip",
        prefix + "x.zip\\!y.txt",
        prefix + "evil\n  exact  x\r\x1b[2J\u202e.txt",
        str(archive),
    }
    for result in results:
        assert json.loads(result.json)["input"] == result.input
        assert "inputBytes" not in json.loads(result.json)
    assert named[prefix + "x.zip!y.txt"].exact[0].path == str(corpus / "short.txt")
