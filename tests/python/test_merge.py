"""A shard set scanned in pieces: every shard on its own (velbrin.Shard),
the parts merged with the set's names (velbrin.merge_parts), give the lines
docindex match prints for one index over the same documents, tied sections
included; parts that do not fit are refused with a VelbrinError."""

from __future__ import annotations

import zipfile
from pathlib import Path
from typing import Dict, List, Sequence

import pytest

import velbrin
from conftest import run_docindex, tied_document


@pytest.fixture(scope="module")
def tied(tmp_path_factory: pytest.TempPathFactory, corpus: Path, inputs: Dict[str, Path]) -> Dict[str, object]:
    """The shared corpus and three long documents of repeated passages, as
    one index and as a set of a document per shard; and inputs: those of
    every kind, excerpts that tie sections, one cut in the middle of every
    document's passage, and an archive holding one."""
    root = tmp_path_factory.mktemp("merge")
    registered = root / "registered"
    registered.mkdir()
    for path in corpus.iterdir():
        (registered / path.name).write_bytes(path.read_bytes())
    passages = []
    for number in range(3):
        document, passage = tied_document(40 + number, copies=24 + 6 * number)
        (registered / f"tied{number}.txt").write_text(document, encoding="utf-8")
        passages.append(passage)
    velbrin.build([registered], root / "one.idx")
    velbrin.build([registered], root / "profile.set", shard_docs=1)
    excerpts = root / "excerpts"
    excerpts.mkdir()
    files = [excerpts / "passage.txt", excerpts / "two.txt", excerpts / "part.txt", excerpts / "bundle.zip"]
    files[0].write_text(passages[0], encoding="utf-8")
    files[1].write_text("\n\n".join(passage[len(passage) // 3:] for passage in passages), encoding="utf-8")
    files[2].write_text(passages[1][len(passages[1]) // 3:], encoding="utf-8")
    with zipfile.ZipFile(files[3], "w") as archive:
        archive.writestr("passage.txt", passages[2])
    paths = [str(path) for path in files] + [str(path) for path in inputs.values()]
    return {"one": root / "one.idx", "set": root / "profile.set", "paths": paths, "passages": passages}


def merged(set_path: Path, path_or_bytes: object, *, name: str = "<bytes>", binary_limit: int = 0, top: int = 0,
           **options: object) -> List[velbrin.Result]:
    names = velbrin.ShardNames(set_path)
    parts = []
    for number in range(len(names.shards)):
        with velbrin.Shard(set_path, number, binary_limit=binary_limit) as shard:
            parts.append(shard.scan_parts(path_or_bytes, name=name, **options))
    given = name if isinstance(path_or_bytes, (bytes, bytearray, memoryview)) else str(path_or_bytes)
    return velbrin.merge_parts(names, parts, input=given, top=top)


OPTIONS = {
    "defaults": ([], {}),
    "explain": (["--explain", "--min-score", "1"], {"explain": True, "min_score": 1}),
    "top": (["--top", "2"], {"top": 2}),
    "binary-limit": (["--binary-limit", "1000"], {"binary_limit": 1000}),
    "no-extract": (["--no-extract"], {"extract": False}),
}


@pytest.mark.parametrize("flags, keywords", OPTIONS.values(), ids=OPTIONS.keys())
def test_merged_parts_are_the_lines_of_docindex_on_one_index(docindex: str, tied: Dict[str, object], flags: List[str],
                                                             keywords: Dict[str, object]) -> None:
    paths: Sequence[str] = tied["paths"]  # type: ignore[assignment]
    expected = run_docindex(docindex, "match", "--json", *flags, tied["one"], *paths).stdout.splitlines()
    got = [result.json for path in paths for result in merged(tied["set"], path, **keywords)]
    assert got == expected
    # And the set scanned whole says the same.
    options = {key: value for key, value in keywords.items() if key != "binary_limit"}
    with velbrin.Index(tied["set"], binary_limit=int(keywords.get("binary_limit", 0))) as whole:
        assert [result.json for result in whole.scan_file(paths, **options)] == got


def test_bytes_are_merged_as_a_file_with_those_bytes(tied: Dict[str, object]) -> None:
    passages: List[str] = tied["passages"]  # type: ignore[assignment]
    data = (passages[0] + "\n\n" + passages[1]).encode("utf-8")
    with velbrin.Index(tied["one"]) as one:
        expected = one.scan_bytes(data, name="in memory", explain=True)
    assert merged(tied["set"], bytearray(data), name="in memory", explain=True) == expected
    assert expected[0].partial and expected[0].partial[0].section is not None


def test_names_are_read_without_the_shards(tied: Dict[str, object]) -> None:
    names = velbrin.ShardNames(tied["set"])
    with velbrin.Index(tied["one"]) as one:
        assert (names.documents, names.normalization) == (one.documents, one.normalization)
    assert len(names.shards) == names.documents and all(Path(path).exists() for path in names.shards)


def test_contents_that_differ_between_shards_are_an_error_for_the_input(tied: Dict[str, object]) -> None:
    # Each shard read the input itself: one found an archive, another a text.
    paths: Sequence[str] = tied["paths"]  # type: ignore[assignment]
    names = velbrin.ShardNames(tied["set"])
    parts = []
    for number in range(len(names.shards)):
        with velbrin.Shard(tied["set"], number) as shard:
            parts.append(shard.scan_parts(paths[3] if number == 0 else paths[0]))
    [result] = velbrin.merge_parts(names, parts, input="in")
    assert (result.input, result.error) == ("in", "it changed while it was read once per shard")
    assert result.json == '{"input":"in","error":"it changed while it was read once per shard"}'


def test_parts_that_do_not_fit_are_refused(tied: Dict[str, object]) -> None:
    paths: Sequence[str] = tied["paths"]  # type: ignore[assignment]
    names = velbrin.ShardNames(tied["set"])
    good = []
    for number in range(len(names.shards)):
        with velbrin.Shard(tied["set"], number) as shard:
            good.append(shard.scan_parts(paths[0]))
    cases = {
        "a shard left out": (good[1:], "were given for the shard set"),
        "shards swapped": ([good[1], good[0]] + good[2:], "not by that shard"),
        "a damaged part": ([[part[:-3] for part in good[0]]] + good[1:], "cannot be read"),
        "not a part": ([[b"PK\x03\x04 whatever"]] + good[1:], "cannot be read: it is not one"),
    }
    for label, (parts, says) in cases.items():
        with pytest.raises(velbrin.VelbrinError, match=says):
            velbrin.merge_parts(names, parts, input="in")
    for parts, error in (([b"".join(good[0])] + good[1:], TypeError), ([[1]] + good[1:], TypeError)):
        with pytest.raises(error):
            velbrin.merge_parts(names, parts, input="in")
    with pytest.raises(TypeError, match="ShardNames"):
        velbrin.merge_parts(tied["set"], good, input="in")  # type: ignore[arg-type]


def test_opening_checks_the_set_and_the_shard(tied: Dict[str, object], tmp_path: Path) -> None:
    with pytest.raises(velbrin.VelbrinFileNotFoundError):
        velbrin.ShardNames(tmp_path / "missing.set")
    with pytest.raises(velbrin.VelbrinError, match="shard set"):
        velbrin.ShardNames(tied["one"])
    count = len(velbrin.ShardNames(tied["set"]).shards)
    with pytest.raises(velbrin.VelbrinError, match=f"has {count} shards"):
        velbrin.Shard(tied["set"], count)
    shard = velbrin.Shard(tied["set"], 0)
    shard.close()
    shard.close()
    with pytest.raises(ValueError, match="closed"):
        shard.scan_parts(b"text")
