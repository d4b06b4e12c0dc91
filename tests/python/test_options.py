"""The keywords of build and the scans are docindex's options, from the
engine's tables: the same ranges and defaults as the tool's help, each call
taking only its own, and each value reaching the engine as the tool's
option would."""

from __future__ import annotations

import json
import re
import subprocess
from pathlib import Path

import pytest

import velbrin
from conftest import docindex_json


def help_of(binary: str, command: str) -> str:
    return subprocess.run([binary, command, "--help"], capture_output=True, text=True, check=True).stdout


@pytest.mark.parametrize("command", ["build", "match"])
def test_ranges_and_defaults_are_the_tools(docindex: str, command: str) -> None:
    table = velbrin._OPTIONS[command]
    shown = help_of(docindex, command)
    compared = 0
    for keyword, option in table.items():
        line = re.search(rf"--{option['name']} \S+ in \[(\S+) - (\S+)\](?:=(\S+))?", shown)
        if option["kind"] not in ("integer", "real") or line is None:
            continue
        assert (float(line[1]), float(line[2])) == (option["low"], option["high"]), keyword
        if line[3] is not None:
            assert float(line[3]) == option["default"], keyword
        compared += 1
    assert compared >= 4


@pytest.mark.parametrize(
    "call, keyword",
    [
        (lambda index, **kw: index.scan_file("x", **kw), "window"),
        (lambda index, **kw: index.match_bytes(b"x", **kw), "manifest"),
        (lambda index, **kw: index.scan_text("x", **kw), "encoding"),
        (lambda index, **kw: index.match_text("x", **kw), "min_scor"),
    ],
    ids=["build-option", "opening-option", "text-encoding", "misspelt"],
)
def test_a_call_takes_only_its_own_keywords(index: velbrin.Index, call, keyword: str) -> None:
    with pytest.raises(TypeError, match=f"unexpected keyword argument '{keyword}'"):
        call(index, **{keyword: "utf-8"})


def test_build_takes_only_builds_keywords(tmp_path: Path, corpus: Path) -> None:
    with pytest.raises(TypeError, match="build\\(\\) got an unexpected keyword argument 'top'"):
        velbrin.build(corpus, tmp_path / "x.idx", top=3)
    assert not (tmp_path / "x.idx").exists()


def test_values_reach_the_engine_as_the_tools_options(
    index: velbrin.Index, index_path: Path, inputs, docindex: str
) -> None:
    # extract is --no-extract turned round, a real number is read as written,
    # a name in any of its spellings: each answer is the tool's for the same
    # options.
    cases = [
        ({"extract": False}, ["--no-extract"]),
        ({"extract": True, "max_depth": 0}, ["--max-depth", "0"]),
        ({"min_score": 60, "top": 1}, ["--min-score", "60", "--top", "1"]),
        ({"encoding": "Latin-1"}, ["--encoding", "latin-1"]),
        # A deadline that no scan here reaches: one of a millisecond was met
        # by one side and missed by the other on a loaded machine.
        ({"extract_timeout": 2.5}, ["--extract-timeout", "2.5"]),
    ]
    for options, arguments in cases:
        for name in ("archive", "excerpt"):
            lines = [result.json for result in index.scan_file(inputs[name], **options)]
            expected = docindex_json(docindex, *arguments, index_path, inputs[name])
            assert [json.loads(line) for line in lines] == expected, (options, name)


def test_a_value_the_engine_refuses_is_a_value_error(index: velbrin.Index, inputs) -> None:
    with pytest.raises(ValueError, match='--encoding: unknown name "utf-7"'):
        index.scan_file(inputs["copy"], encoding="utf-7")
