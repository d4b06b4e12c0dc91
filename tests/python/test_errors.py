"""What goes wrong: indexes that cannot be opened, inputs that cannot be
read, bad arguments, and a closed index. Errors carry the text docindex
prints after "docindex: "; none of them is a crash."""

from __future__ import annotations

import json
import shutil
import zipfile
from pathlib import Path

import pytest

import velbrin
from conftest import docindex_message


def broken_index(kind: str, tmp_path: Path, index_path: Path, salted_index_path: Path) -> Path:
    path = tmp_path / "broken.idx"
    if kind == "missing":
        pass
    elif kind == "truncated":
        path.write_bytes(index_path.read_bytes()[:100])
    elif kind == "other version":
        path.write_bytes(b"\x00\x00\x12\x34" + index_path.read_bytes()[4:])
    elif kind == "empty":
        path.write_bytes(b"")
    elif kind == "directory":
        path.mkdir()
    elif kind == "another index's manifest":
        shutil.copy(index_path, path)
        shutil.copy(str(salted_index_path) + ".manifest.json", str(path) + ".manifest.json")
    elif kind in ("its manifest with a document appended", "its manifest with digests swapped"):
        shutil.copy(index_path, path)
        manifest = json.loads(Path(str(index_path) + ".manifest.json").read_text())
        documents = manifest["documents"]
        if kind.endswith("appended"):
            documents.append(dict(documents[0], number=len(documents) + 1000, path="dup"))
        else:
            documents[0]["md5"], documents[1]["md5"] = documents[1]["md5"], documents[0]["md5"]
        Path(str(path) + ".manifest.json").write_text(json.dumps(manifest, indent=2))
    return path


@pytest.mark.parametrize(
    "kind",
    [
        "missing",
        "truncated",
        "other version",
        "empty",
        "directory",
        "another index's manifest",
        "its manifest with a document appended",
        "its manifest with digests swapped",
    ],
)
def test_an_index_that_cannot_be_opened_raises_what_docindex_says(
    docindex: str, tmp_path: Path, index_path: Path, salted_index_path: Path, inputs, kind: str
) -> None:
    path = broken_index(kind, tmp_path, index_path, salted_index_path)
    expected = docindex_message(docindex, "match", path, inputs["copy"])
    with pytest.raises(velbrin.VelbrinError) as raised:
        velbrin.Index(path)
    assert str(raised.value) == expected
    assert isinstance(raised.value, RuntimeError)
    assert isinstance(raised.value, FileNotFoundError) == (kind == "missing")
    if kind == "missing":
        assert raised.value.errno == 2


def test_a_named_manifest_that_is_not_there_is_not_found(
    docindex: str, tmp_path: Path, index_path: Path, inputs
) -> None:
    manifest = tmp_path / "nowhere.json"
    expected = docindex_message(docindex, "match", "--manifest", manifest, index_path, inputs["copy"])
    with pytest.raises(velbrin.VelbrinFileNotFoundError) as raised:
        velbrin.Index(index_path, manifest=manifest)
    assert str(raised.value) == expected


@pytest.mark.parametrize("kind, not_found", [("missing", True), ("directory", False)])
def test_an_input_that_cannot_be_read(
    docindex: str, index: velbrin.Index, tmp_path: Path, index_path: Path, kind: str, not_found: bool
) -> None:
    path = tmp_path / kind
    if kind == "directory":
        path.mkdir()
    # docindex walks a folder it is given; a file named that is none is
    # worded as the pipeline words it.
    expected = (docindex_message(docindex, "match", index_path, path) if kind == "missing"
                else f"cannot read {path}: is a directory")
    # The short form raises: it has no place to say so.
    with pytest.raises(velbrin.VelbrinError) as raised:
        index.match_file(path)
    assert str(raised.value) == expected
    assert isinstance(raised.value, FileNotFoundError) == not_found
    # Full results say it, and go on with the other inputs.
    results = index.scan_file([path, path])
    assert [result.error for result in results] == [expected.rsplit(": ", 1)[1]] * 2
    assert all(not result.matched and result.kind is None for result in results)


def test_a_member_that_cannot_be_read_is_a_result_of_its_own(
    index: velbrin.Index, tmp_path: Path, inputs
) -> None:
    # A zip inside a zip, past the depth allowed: the inner one is matched
    # by its bytes and says why it was not opened.
    outer = tmp_path / "outer.zip"
    with zipfile.ZipFile(outer, "w") as archive:
        archive.write(inputs["archive"], "inner.zip")
    results = index.scan_file(outer, max_depth=1)
    assert [result.input for result in results] == [f"{outer}!inner.zip", str(outer)]
    assert results[0].error or results[0].note
    # match_file does not raise for it.
    assert index.match_file(outer, max_depth=1) == []


@pytest.mark.parametrize(
    "options, error",
    [
        ({"min_score": 101}, ValueError),
        ({"min_score": -1}, ValueError),
        ({"top": -1}, ValueError),
        ({"encoding": "ebcdic"}, ValueError),
        ({"max_depth": 65}, ValueError),
        ({"max_expansion_ratio": 0.5}, ValueError),
        ({"extract_timeout": 0}, ValueError),
        ({"max_document_size": -1}, ValueError),
        ({"min_score": "5"}, TypeError),
        ({"top": 1.5}, TypeError),
        ({"encoding": None}, TypeError),
    ],
)
def test_bad_scan_options_are_refused(index: velbrin.Index, inputs, options, error) -> None:
    with pytest.raises(error):
        index.match_file(inputs["copy"], **options)
    with pytest.raises(error):
        index.scan_bytes(b"text", **options)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda index: index.match_text(b"bytes"), TypeError),
        (lambda index: index.match_bytes("text"), TypeError),
        (lambda index: index.match_bytes(memoryview(b"abcdef")[::2]), BufferError),
        (lambda index: index.match_text("\ud800"), UnicodeEncodeError),
    ],
    ids=["text-of-bytes", "bytes-of-text", "strided-buffer", "lone-surrogate"],
)
def test_contents_of_the_wrong_type_are_refused(index: velbrin.Index, call, error) -> None:
    with pytest.raises(error):
        call(index)


@pytest.mark.parametrize("bad", [{"binary_limit": -1}, {"binary_limit": 2**31}, {"max_memory": -1}])
def test_bad_open_options_are_refused(index_path: Path, bad) -> None:
    with pytest.raises(ValueError):
        velbrin.Index(index_path, **bad)


CALLS = {
    "match_file": lambda index, path: index.match_file(path),
    "match_bytes": lambda index, path: index.match_bytes(b"text"),
    "match_text": lambda index, path: index.match_text("text"),
    "scan_file": lambda index, path: index.scan_file(path),
    "scan_bytes": lambda index, path: index.scan_bytes(b"text"),
    "scan_text": lambda index, path: index.scan_text("text"),
    "documents": lambda index, path: index.documents,
    "shards": lambda index, path: index.shards,
    "normalization": lambda index, path: index.normalization,
    "warnings": lambda index, path: index.warnings,
    "with": lambda index, path: index.__enter__(),
}


@pytest.mark.parametrize("name", CALLS)
def test_a_closed_index_refuses_everything(index_path: Path, inputs, name: str) -> None:
    index = velbrin.Index(index_path)
    index.close()
    index.close()  # harmless
    assert index.closed and "closed" in repr(index)
    with pytest.raises(ValueError, match="^index is closed$"):
        CALLS[name](index, inputs["copy"])
    assert index.path == str(index_path)


def test_the_context_manager_closes_the_index_even_on_an_error(index_path: Path) -> None:
    with pytest.raises(KeyError):
        with velbrin.Index(index_path) as index:
            assert not index.closed
            raise KeyError("inside")
    assert index.closed
