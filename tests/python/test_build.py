"""velbrin.build: the same index and manifest as docindex build with the
same options, and its summary."""

from __future__ import annotations

import json
from pathlib import Path

import pytest

import velbrin
from conftest import docindex_message, run_docindex


@pytest.mark.parametrize(
    "options, arguments",
    [
        ({}, []),
        ({"window": 32, "sampling": 4}, ["--window", "32", "--sampling", "4"]),
        ({"threshold": -1000000000}, ["--threshold", "-1000000000"]),
        ({"exact_only": True}, ["--exact-only"]),
        ({"no_sections": True, "normalize": "none"}, ["--no-sections", "--normalize", "none"]),
        ({"normalize": "none", "encoding": "latin-1"}, ["--normalize", "none", "--encoding", "latin-1"]),
        ({"extract": False}, ["--no-extract"]),
        (
            {"max_depth": 1, "max_document_size": 4096, "max_expansion_ratio": 2.5, "extract_timeout": 30},
            ["--max-depth", "1", "--max-document-size", "4096", "--max-expansion-ratio", "2.5",
             "--extract-timeout", "30"],
        ),
    ],
    ids=[
        "defaults", "window-sampling", "threshold", "exact-only", "no-sections", "raw-latin-1", "no-extract", "limits"
    ],
)
def test_build_writes_what_docindex_build_writes(
    docindex: str, tmp_path: Path, corpus: Path, inputs, options, arguments
) -> None:
    sources = [corpus, inputs["archive"]]
    (tmp_path / "tool").mkdir()
    (tmp_path / "python").mkdir()
    tool = tmp_path / "tool" / "profile.idx"
    mine = tmp_path / "python" / "profile.idx"
    completed = run_docindex(docindex, "build", "-q", "-o", tool, *arguments, *sources)
    summary = velbrin.build(sources, mine, **options)
    # What docindex tells of each content it could not take all of.
    assert completed.stderr.splitlines() == [f"docindex: {path}: {note}" for path, note in summary.notes]
    assert completed.returncode == (2 if summary.incomplete else 0)
    assert mine.read_bytes() == tool.read_bytes()
    manifest = json.loads(Path(summary.manifest).read_text(encoding="utf-8"))
    assert manifest == json.loads((tmp_path / "tool" / "profile.idx.manifest.json").read_text(encoding="utf-8"))
    assert summary.output == str(mine) and summary.documents == len(manifest["documents"])
    # The summary line docindex prints starts with the same figures.
    assert completed.stdout.startswith(
        f"{tool}: {summary.documents} documents ({summary.texts} text, {summary.binaries} binary), "
        f"{summary.distinct_fingerprints} distinct fingerprints, window {summary.window}"
    )


def test_summary_counts_what_was_registered_and_left_out(tmp_path: Path, corpus: Path, inputs) -> None:
    (tmp_path / "empty.txt").write_bytes(b"")
    missing = tmp_path / "missing.txt"
    summary = velbrin.build(
        [corpus, inputs["copy"], tmp_path / "empty.txt", missing, inputs["archive"]],
        tmp_path / "p.idx",
    )
    # long, short, other, blob, the PDF; the archive and its two members
    # that are not copies of registered texts.
    assert (summary.documents, summary.binaries, summary.extracted) == (8, 2, 1)
    assert summary.members == 2 and summary.sectioned >= 1 and summary.sections > summary.sectioned
    assert summary.same_content == 2  # inputs["copy"], and the archive's copy of short.txt
    assert summary.empty == 1
    assert summary.unreadable == 1
    assert summary.unreadable_paths == ((str(missing), "No such file or directory"),)
    assert (summary.incomplete, summary.notes) == (0, ())
    assert (summary.window, summary.sampling, summary.salted, summary.exact_only) == (48, 8.0, False, False)
    assert summary.normalization == "nfkc-cf-v1" and summary.threshold is not None
    assert summary.manifest == str(tmp_path / "p.idx") + ".manifest.json"
    with velbrin.Index(tmp_path / "p.idx") as index:
        assert index.documents == summary.documents


def test_salted_builds_are_salted(tmp_path: Path, corpus: Path, inputs) -> None:
    salt = tmp_path / "salt"
    salt.write_bytes(bytes(range(32)))
    first = velbrin.build(corpus, tmp_path / "a.idx", salt_file=salt)
    second = velbrin.build(corpus, tmp_path / "b.idx", salt_file=salt)
    assert first.salted and (tmp_path / "a.idx").read_bytes() == (tmp_path / "b.idx").read_bytes()
    assert velbrin.build(corpus, tmp_path / "c.idx", salted=True).salted
    assert (tmp_path / "c.idx").read_bytes() != (tmp_path / "a.idx").read_bytes()
    with velbrin.Index(tmp_path / "a.idx") as index:
        assert [match.path for match in index.match_file(inputs["copy"])] == [str(corpus / "short.txt")]


def test_failed_builds_raise_what_docindex_says(docindex: str, tmp_path: Path, corpus: Path) -> None:
    (tmp_path / "empty.txt").write_bytes(b"")
    short_salt = tmp_path / "short.salt"
    short_salt.write_bytes(b"too short")
    output = tmp_path / "p.idx"
    cases = [
        ([tmp_path / "empty.txt"], []),
        ([output], []),
        ([corpus], ["--salt-file", short_salt]),
    ]
    for paths, arguments in cases:
        expected = docindex_message(docindex, "build", "-q", "-o", output, *arguments, *paths)
        options = {"salt_file": short_salt} if arguments else {}
        with pytest.raises(velbrin.VelbrinError) as raised:
            velbrin.build(paths, output, **options)
        assert str(raised.value) == expected
        assert not output.exists()


@pytest.mark.parametrize(
    "options, error",
    [
        ({"sampling": 4, "threshold": 0}, ValueError),
        ({"salted": True, "salt_file": "salt"}, ValueError),
        ({"exact_only": True, "sampling": 4}, ValueError),
        ({"exact_only": True, "no_sections": True}, ValueError),
        ({"window": 0}, ValueError),
        ({"window": 65536}, ValueError),
        ({"sampling": 0.5}, ValueError),
        ({"threshold": 2**31}, ValueError),
        ({"normalize": "nfc"}, ValueError),
        ({"encoding": "ebcdic"}, ValueError),
        ({"max_depth": 65}, ValueError),
        ({"shard_docs": 0}, ValueError),
        ({"shard_bytes": 0}, ValueError),
        ({"window": "48"}, TypeError),
    ],
)
def test_bad_options_are_refused_before_anything_is_written(tmp_path: Path, corpus: Path, options, error) -> None:
    with pytest.raises(error):
        velbrin.build(corpus, tmp_path / "p.idx", **options)
    assert list(tmp_path.iterdir()) == []


@pytest.mark.parametrize(
    "options, arguments",
    [({"shard_docs": 2}, ["--shard-docs", "2"]), ({"shard_bytes": 4096}, ["--shard-bytes", "4096"])],
    ids=["shard-docs", "shard-bytes"],
)
def test_a_shard_set_is_what_docindex_writes_and_matches_as_one_index(
    docindex: str, tmp_path: Path, corpus: Path, inputs, index_path: Path, options, arguments
) -> None:
    (tmp_path / "tool").mkdir()
    (tmp_path / "python").mkdir()
    tool = tmp_path / "tool" / "profile.set"
    mine = tmp_path / "python" / "profile.set"
    completed = run_docindex(docindex, "build", "-q", "-o", tool, *arguments, corpus)
    assert completed.returncode == 0, completed.stderr
    summary = velbrin.build(corpus, mine, **options)
    assert len(summary.shards) > 1 and summary.manifest == str(mine)
    assert sum(shard.documents for shard in summary.shards) == summary.documents
    assert sorted(path.name for path in (tmp_path / "tool").iterdir()) == sorted(
        path.name for path in (tmp_path / "python").iterdir()
    )
    for path in (tmp_path / "python").iterdir():
        assert path.read_bytes() == (tmp_path / "tool" / path.name).read_bytes(), path.name
    paths = [inputs[name] for name in ("excerpt", "copy", "unrelated", "binary", "archive", "html")]
    with velbrin.Index(index_path) as single:
        expected = [result.json for result in single.scan_file(paths, explain=True)]
    # Loaded whole, and one shard at a time.
    for max_memory in (0, 1):
        with velbrin.Index(mine, max_memory=max_memory) as shards:
            assert (shards.shards, shards.documents) == (len(summary.shards), summary.documents)
            assert [result.json for result in shards.scan_file(paths, explain=True)] == expected
