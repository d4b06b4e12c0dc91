"""Shared fixtures of the velbrin tests: a small corpus of generated prose
(and a PDF from the format fixtures), indexes of it built once per session,
inputs to match, and the docindex binary to compare with.

CTest runs these with PYTHONPATH naming the build's python folder and
VELBRIN_DOCINDEX naming the docindex binary of the same build.
"""

from __future__ import annotations

import json
import os
import random
import shutil
import subprocess
import zipfile
from pathlib import Path
from typing import Dict, List, Tuple

import pytest

import velbrin

FORMAT_FIXTURES = Path(__file__).resolve().parents[1] / "formats" / "fixtures"

# Words enough that two generated texts share no passage of a window's
# length by chance.
WORDS = (
    "agreement party licence term notice clause schedule payment territory warranty liability breach "
    "remedy consent assignment renewal audit record premises supplier customer delivery acceptance "
    "invoice dispute arbitration confidential disclosure termination effective period obligation "
    "service level credit harbour lantern orchard meadow granite copper violet thunder ember willow "
    "quarry beacon falcon marble saddle timber canyon glacier prairie"
).split()


def prose(seed: int, paragraphs: int) -> List[str]:
    rng = random.Random(seed)
    out = []
    for _ in range(paragraphs):
        sentences = []
        for _ in range(rng.randint(4, 7)):
            sentence = " ".join(rng.choice(WORDS) for _ in range(rng.randint(8, 16)))
            sentences.append(sentence[0].upper() + sentence[1:] + ".")
        out.append(" ".join(sentences))
    return out


LONG = prose(1, 40)  # registered as several sections
SHORT = prose(2, 1)  # one record
OTHER = prose(3, 8)
FILLER = prose(4, 6)  # registered nowhere


@pytest.fixture(scope="session")
def corpus(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """The registered files."""
    root = tmp_path_factory.mktemp("corpus")
    (root / "long.txt").write_text("\n\n".join(LONG) + "\n", encoding="utf-8")
    (root / "short.txt").write_text(SHORT[0] + "\n", encoding="utf-8")
    (root / "other.txt").write_text("\n\n".join(OTHER) + "\n", encoding="utf-8")
    (root / "blob.bin").write_bytes(random.Random(5).randbytes(4096))
    shutil.copy(FORMAT_FIXTURES / "contract.pdf", root / "contract.pdf")
    return root


@pytest.fixture(scope="session")
def inputs(tmp_path_factory: pytest.TempPathFactory, corpus: Path) -> Dict[str, Path]:
    """Inputs of every kind: an excerpt among unrelated text, an exact copy,
    an unrelated text, a binary copy, an archive, a document format, a
    missing file."""
    root = tmp_path_factory.mktemp("inputs")
    excerpt = FILLER[0] + "\n\n" + "\n\n".join(LONG[10:13]) + "\n\n" + FILLER[1] + "\n"
    files = {
        "excerpt": root / "excerpt.txt",
        "copy": root / "copy.txt",
        "unrelated": root / "unrelated.txt",
        "binary": root / "blob-copy.bin",
        "archive": root / "bundle.zip",
        "html": root / "page.html",
        "missing": root / "missing.txt",
    }
    files["excerpt"].write_text(excerpt, encoding="utf-8")
    shutil.copy(corpus / "short.txt", files["copy"])
    files["unrelated"].write_text("\n\n".join(FILLER[2:]) + "\n", encoding="utf-8")
    shutil.copy(corpus / "blob.bin", files["binary"])
    with zipfile.ZipFile(files["archive"], "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("docs/copy.txt", (corpus / "short.txt").read_bytes())
        archive.writestr("docs/excerpt.txt", excerpt)
        archive.writestr("unrelated.txt", FILLER[3])
    shutil.copy(FORMAT_FIXTURES / "page.html", files["html"])
    return files


@pytest.fixture(scope="session")
def index_path(tmp_path_factory: pytest.TempPathFactory, corpus: Path) -> Path:
    """An unsalted index of the corpus, with its manifest beside it."""
    output = tmp_path_factory.mktemp("index") / "profile.idx"
    velbrin.build([corpus], output)
    return output


@pytest.fixture(scope="session")
def salted_index_path(tmp_path_factory: pytest.TempPathFactory, corpus: Path) -> Path:
    output = tmp_path_factory.mktemp("salted") / "salted.idx"
    velbrin.build([corpus], output, salted=True)
    return output


@pytest.fixture
def index(index_path: Path):
    with velbrin.Index(index_path) as opened:
        yield opened


@pytest.fixture(scope="session")
def docindex() -> str:
    """The docindex binary of the same build."""
    binary = os.environ.get("VELBRIN_DOCINDEX") or shutil.which("docindex")
    if not binary:
        pytest.skip("VELBRIN_DOCINDEX names no docindex binary")
    return binary


def run_docindex(binary: str, *arguments: object) -> subprocess.CompletedProcess:
    return subprocess.run([binary, *map(str, arguments)], capture_output=True, text=True, check=False)


def docindex_json(binary: str, *arguments: object) -> List[dict]:
    """The objects `docindex match --json` prints, one per content."""
    completed = run_docindex(binary, "match", "--json", *arguments)
    assert completed.returncode in (0, 1, 2), completed.stderr
    return [json.loads(line) for line in completed.stdout.splitlines()]


def docindex_message(binary: str, *arguments: object) -> str:
    """What docindex prints after "docindex: " on its first line of errors."""
    completed = run_docindex(binary, *arguments)
    assert completed.returncode == 2, completed
    first = completed.stderr.splitlines()[0]
    assert first.startswith("docindex: ")
    return first[len("docindex: "):]


def tied_document(seed: int, copies: int = 30) -> Tuple[str, str]:
    """A long document made of one passage repeated, a few words between the
    copies, and the passage: registered as sections of equal size, most of
    them hold the same fingerprints, so that an excerpt of the passage
    scores many sections alike, and which of them is named depends on the
    order of the whole index's records of equal score."""
    rng = random.Random(seed)
    passage = "\n\n".join(prose(seed, 3))
    document = "".join(passage + "\n\n" + (rng.choice(WORDS) + "\n\n" if rng.random() < 0.3 else "")
                       for _ in range(copies))
    return document, passage
