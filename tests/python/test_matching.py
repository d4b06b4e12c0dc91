"""Matching through velbrin: what a content matched, and that it is what
docindex answers for the same inputs."""

from __future__ import annotations

import dataclasses
import json
import warnings
from pathlib import Path

import pytest

import velbrin
from conftest import FORMAT_FIXTURES, LONG, SHORT, docindex_json, run_docindex


def test_exact_copy_is_an_exact_match_shown_once(index: velbrin.Index, inputs, corpus: Path) -> None:
    matches = index.match_file(inputs["copy"])
    assert len(matches) == 1
    match = matches[0]
    assert (match.exact, match.score, match.share) == (True, 200, None)
    assert match.path == str(corpus / "short.txt") and match.paths == (match.path,)
    assert (match.input, match.kind, match.container) == (str(inputs["copy"]), "text", None)


def test_excerpt_scores_against_the_section_it_covers(index: velbrin.Index, inputs, corpus: Path) -> None:
    matches = index.match_file(inputs["excerpt"])
    assert [Path(match.path).name for match in matches] == ["long.txt"]
    match = matches[0]
    assert not match.exact and match.score >= 50
    # Three paragraphs of forty: a small share of the whole document.
    assert 0 < match.share < 30
    section = match.section
    assert section is not None and section.of > 1 and 1 <= section.number
    text = (corpus / "long.txt").read_text(encoding="utf-8")
    start, end = text.index(LONG[10]), text.index(LONG[12]) + len(LONG[12])
    assert section.start < end and section.end > start
    assert match.stretches == ()


def test_explain_gives_the_stretches_of_the_input_that_matched(index: velbrin.Index, inputs) -> None:
    [match] = index.match_file(inputs["excerpt"], explain=True)
    text = inputs["excerpt"].read_text(encoding="utf-8")
    start, end = text.index(LONG[10]), text.index(LONG[12]) + len(LONG[12])
    assert match.stretches
    line = " ".join(text.split())
    for stretch in match.stretches:
        # Every stretch lies in the quoted paragraphs (lines 3 to 7), and
        # shows its text on one line, its start and end when it is long.
        assert start <= stretch.start < stretch.end <= end
        assert 3 <= stretch.first_line <= stretch.last_line <= 7
        assert stretch.text and len(stretch.text.encode()) <= 240
        for part in stretch.text.split(" ... "):
            assert part in line


def test_explain_on_an_extracted_document_shows_its_text(index: velbrin.Index, inputs) -> None:
    matches = index.match_file(inputs["html"], explain=True)
    [match] = [match for match in matches if match.path.endswith("contract.pdf")]
    assert match.kind == "html" and match.stretches
    paragraph = " ".join((FORMAT_FIXTURES / "paragraph.txt").read_text(encoding="utf-8").split())
    for stretch in match.stretches:
        assert stretch.text and " ".join(stretch.text.split())[:60] in paragraph


def test_archive_gives_one_result_per_member_then_the_archive(index: velbrin.Index, inputs) -> None:
    archive = str(inputs["archive"])
    results = index.scan_file(archive)
    assert [result.input for result in results] == [
        archive + "!docs/copy.txt",
        archive + "!docs/excerpt.txt",
        archive + "!unrelated.txt",
        archive,
    ]
    assert [result.container for result in results] == ["zip", "zip", "zip", None]
    assert [result.kind for result in results] == ["text", "text", "text", "zip"]
    assert [result.matched for result in results] == [True, True, False, False]
    matches = index.match_file(archive)
    assert [(match.input, Path(match.path).name, match.exact) for match in matches] == [
        (archive + "!docs/copy.txt", "short.txt", True),
        (archive + "!docs/excerpt.txt", "long.txt", False),
    ]
    assert all(match.container == "zip" for match in matches)


@pytest.mark.parametrize(
    "text",
    [
        SHORT[0] + "\n",  # an exact copy
        "Preface.\n" + "\n".join(LONG[20:23]) + "\nAfterword.\n",  # an excerpt
        "Nothing registered here.\n",
        # Case, typographic quotes and white space differ: normalisation
        # still finds it; non-ASCII text is UTF-8 on both sides.
        "“Ünïcode” — " + LONG[5].upper().replace(" ", "\n  ") + " é\n",
        "",
    ],
    ids=["copy", "excerpt", "unrelated", "reformatted", "empty"],
)
def test_text_bytes_and_file_of_the_same_text_agree(index: velbrin.Index, tmp_path: Path, text: str) -> None:
    path = tmp_path / "same.txt"
    path.write_text(text, encoding="utf-8")
    options = dict(explain=True, min_score=1)

    def unnamed(matches):
        return [dataclasses.replace(match, input="") for match in matches]

    from_file = unnamed(index.match_file(path, **options))
    assert unnamed(index.match_text(text, **options)) == from_file
    assert unnamed(index.match_bytes(text.encode("utf-8"), **options)) == from_file
    assert unnamed(index.match_bytes(bytearray(text.encode("utf-8")), **options)) == from_file
    assert unnamed(index.match_bytes(memoryview(text.encode("utf-8")), **options)) == from_file
    [result] = index.scan_text(text, name="given name")
    assert result.input == "given name" and result.kind == "text" and result.encoding == "utf-8"


@pytest.mark.parametrize(
    "options, arguments",
    [
        ({}, []),
        ({"explain": True}, ["--explain"]),
        ({"top": 1, "min_score": 30}, ["--top", "1", "--min-score", "30"]),
        ({"extract": False}, ["--no-extract"]),
        ({"encoding": "windows-1252", "max_depth": 0}, ["--encoding", "windows-1252", "--max-depth", "0"]),
    ],
    ids=["defaults", "explain", "top-min-score", "no-extract", "encoding-depth"],
)
def test_results_are_what_docindex_match_json_prints(
    docindex: str, index: velbrin.Index, index_path: Path, inputs, options, arguments
) -> None:
    paths = [inputs[name] for name in ("excerpt", "copy", "unrelated", "binary", "archive", "html", "missing")]
    expected = docindex_json(docindex, index_path, *paths, *arguments)
    results = index.scan_file(paths, **options)
    assert [json.loads(result.json) for result in results] == expected
    # The fields say what the JSON says.
    for result, line in zip(results, expected):
        assert result.input == line["input"] and result.error == line.get("error")
        assert result.container == line.get("container") and result.bytes == line.get("bytes", 0)
        assert [match.document for match in result.matches] == [
            document["document"] for document in line.get("exact", []) + line.get("partial", [])
        ]
        assert [match.score for match in result.matches] == [
            document["score"] for document in line.get("exact", []) + line.get("partial", [])
        ]


def test_bytes_in_memory_are_scanned_as_the_file_would_be(index: velbrin.Index, inputs) -> None:
    path = inputs["archive"]
    from_file = [json.loads(result.json) for result in index.scan_file(path, explain=True)]
    from_bytes = [json.loads(result.json) for result in index.scan_bytes(path.read_bytes(), name=str(path), explain=True)]
    assert from_bytes == from_file


def test_binary_limit_matches_a_binary_by_its_leading_bytes(index_path: Path, corpus: Path) -> None:
    blob = (corpus / "blob.bin").read_bytes()
    longer = blob + b"\x00trailing bytes that the registered file lacks"
    with velbrin.Index(index_path) as whole:
        assert whole.match_bytes(longer) == []
    with velbrin.Index(index_path, binary_limit=len(blob)) as prefix:
        [match] = prefix.match_bytes(longer)
        assert match.exact and match.path == str(corpus / "blob.bin") and match.kind == "binary"


def test_an_index_with_sections_refuses_to_match_without_its_manifest(
    tmp_path: Path, index_path: Path, inputs
) -> None:
    # long.txt is registered as sections: record numbers past its own would
    # be taken for documents.
    bare = tmp_path / "bare.idx"
    bare.write_bytes(index_path.read_bytes())
    with pytest.raises(velbrin.VelbrinError) as refused:
        velbrin.Index(bare)
    message = str(refused.value)
    assert str(bare) in message and str(bare) + ".manifest.json" in message and "manifest=False" in message
    # Asked for on purpose: answers by record, a section by its own number.
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        opened = velbrin.Index(bare, manifest=False)
    with opened:
        assert opened.warnings == [] and opened.normalization == "none"
        [match] = opened.match_file(inputs["copy"])
        assert match.exact and match.path is None and match.paths == ()
        with velbrin.Index(index_path) as named:
            assert match.document == named.match_file(inputs["copy"])[0].document
    with pytest.raises(TypeError):
        velbrin.Index(bare, manifest=True)


def test_an_index_without_sections_warns_without_its_manifest(tmp_path: Path, corpus: Path, inputs) -> None:
    bare = tmp_path / "short.idx"
    velbrin.build([corpus / "short.txt", corpus / "blob.bin"], bare)
    (tmp_path / "short.idx.manifest.json").unlink()
    with pytest.warns(velbrin.VelbrinWarning, match="manifest"):
        opened = velbrin.Index(bare)
    with opened:
        assert opened.warnings and opened.normalization == "none"
        [match] = opened.match_file(inputs["copy"])
        assert match.exact and match.path is None and match.paths == ()


def test_info_is_what_docindex_info_json_prints(
    tmp_path: Path, index: velbrin.Index, index_path: Path, corpus: Path, docindex: str
) -> None:
    shard_set = tmp_path / "two.set"
    assert run_docindex(docindex, "build", "-q", "--shard-docs", "3", "-o", shard_set, corpus).returncode == 0
    # A manifest that cannot be used is told in both, not raised.
    broken = tmp_path / "broken.idx"
    broken.write_bytes(index_path.read_bytes())
    (tmp_path / "broken.idx.manifest.json").write_text("{", encoding="utf-8")
    with velbrin.Index(shard_set) as whole, velbrin.Index(broken, manifest=False) as bare:
        for opened in (index, whole, bare):
            printed = run_docindex(docindex, "info", "--json", opened.path)
            assert printed.returncode == 0, printed.stderr
            assert opened.info() == json.loads(printed.stdout), opened.path
        assert "is not readable" in bare.info()["manifestProblem"]
        assert len(whole.info()["shards"]) == 2
    index.close()
    with pytest.raises(ValueError, match="closed"):
        index.info()


def test_a_manifest_named_elsewhere_is_used(tmp_path: Path, index_path: Path, inputs) -> None:
    moved = tmp_path / "moved.idx"
    moved.write_bytes(index_path.read_bytes())
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with velbrin.Index(moved, manifest=Path(str(index_path) + ".manifest.json")) as opened:
            assert opened.normalization == "nfkc-cf-v1"
            assert Path(opened.match_file(inputs["copy"])[0].path).name == "short.txt"


def test_properties_describe_the_index(index: velbrin.Index, index_path: Path) -> None:
    # long, short, other, blob and the PDF.
    assert (index.documents, index.shards, index.normalization) == (5, 1, "nfkc-cf-v1")
    assert index.path == str(index_path) and not index.closed and index.warnings == []
