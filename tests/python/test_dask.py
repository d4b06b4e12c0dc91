"""velbrin.dask against docindex match: the same lines, in the same order,
scanned on a local Dask cluster of worker processes, with the index held
whole or a shard set spread over the workers, with workers killed in the
middle of a scan, and from the command line.

The docindex binary is named by VELBRIN_DOCINDEX (CTest sets it).
"""

from __future__ import annotations

import json
import os
import random
import signal
import subprocess
import sys
import threading
import time
import zipfile
from pathlib import Path
from typing import Dict, Iterator, List, Sequence

import pytest

distributed = pytest.importorskip("distributed")
import dask  # noqa: E402  (after distributed, which is what is needed)

import velbrin  # noqa: E402
import velbrin.dask  # noqa: E402

DOCINDEX = os.environ.get("VELBRIN_DOCINDEX")
pytestmark = pytest.mark.skipif(not DOCINDEX, reason="VELBRIN_DOCINDEX does not name the docindex binary")

# Generous: a 2-core CI machine restarts a killed worker in seconds, but
# sometimes in many.
TIMEOUT = "120s"

WORDS = (
    "harbour lantern orchard meadow granite copper violet thunder ember willow quarry beacon falcon marble "
    "saddle timber canyon glacier prairie ledger anchor bramble cinder dune estuary fjord gravel heath"
).split()


def prose(seed: int, words: int) -> str:
    rng = random.Random(seed)
    out = []
    for at in range(words):
        out.append(rng.choice(WORDS) + rng.choice(("", "", "", "s", "ed")))
        if at % 12 == 11:
            out.append("\n")
    return " ".join(out)


@pytest.fixture(scope="module")
def corpus(tmp_path_factory: pytest.TempPathFactory) -> Dict[str, Path]:
    """Registered documents in one index and in a shard set of three shards
    over the same documents, and inputs of every kind: excerpts of
    documents on different shards, an exact copy, an unrelated text, an
    archive, a binary that matches one document by its whole bytes and
    another by its first bytes, a missing file and a folder."""
    root = tmp_path_factory.mktemp("dask")
    registered = root / "registered"
    registered.mkdir()
    texts = {f"doc{n}.txt": prose(n, 3000 if n % 2 else 400) for n in range(8)}
    for name, text in texts.items():
        (registered / name).write_text(text, encoding="utf-8")
    blob = random.Random(99).randbytes(3000)
    (registered / "a-prefix.bin").write_bytes(blob[:1000])
    (registered / "z-whole.bin").write_bytes(blob)

    inputs = root / "inputs"
    inputs.mkdir()
    (inputs / "excerpts.txt").write_text(
        prose(100, 200) + texts["doc1.txt"][3000:9000] + prose(101, 100) + texts["doc6.txt"][:1500],
        encoding="utf-8",
    )
    (inputs / "copy.txt").write_text(texts["doc3.txt"], encoding="utf-8")
    (inputs / "unrelated.txt").write_text(prose(102, 500), encoding="utf-8")
    (inputs / "blob.bin").write_bytes(blob)
    with zipfile.ZipFile(inputs / "bundle.zip", "w") as archive:
        archive.writestr("inner/part.txt", texts["doc5.txt"][:8000])
        archive.writestr("inner/copy.txt", texts["doc0.txt"])
        archive.writestr("noise.txt", prose(103, 300))
    (inputs / "folder").mkdir()

    index = root / "one.idx"
    shard_set = root / "three.set"
    for output, extra in ((index, []), (shard_set, ["--shard-docs", "4"])):
        subprocess.run([DOCINDEX, "build", "-q", *extra, "-o", str(output), str(registered)], check=True,
                       stdout=subprocess.DEVNULL)
    return {"root": root, "inputs": inputs, "index": index, "set": shard_set}


@pytest.fixture(scope="module")
def paths(corpus: Dict[str, Path]) -> List[str]:
    """The inputs in the order they are given, unreadable ones among them."""
    inputs = corpus["inputs"]
    return [
        str(inputs / "excerpts.txt"),
        str(inputs / "bundle.zip"),
        str(inputs / "missing.txt"),
        str(inputs / "copy.txt"),
        str(inputs / "unrelated.txt"),
        str(inputs / "folder"),
        str(inputs / "blob.bin"),
    ]


@pytest.fixture(scope="module")
def client() -> Iterator[distributed.Client]:
    """Three worker processes of one thread. A task on a worker that dies
    is run again once; the second death gives up on it (the default gives
    up only after three, which makes the tests of failing inputs slow)."""
    with dask.config.set({"distributed.scheduler.allowed-failures": 1}):
        with distributed.LocalCluster(
            n_workers=3, processes=True, threads_per_worker=1, dashboard_address=None
        ) as cluster, distributed.Client(cluster) as connected:
            yield connected


def docindex_lines(index: Path, inputs: Sequence[str], *options: str, cwd: Path = None) -> List[str]:
    run = subprocess.run([DOCINDEX, "match", "--json", *options, str(index), *inputs], capture_output=True, text=True,
                         cwd=cwd)
    assert run.returncode in (0, 1, 2), run.stderr
    return run.stdout.splitlines()


OPTIONS = {
    "defaults": ([], {}),
    "top": (["--top", "1"], {"top": 1}),
    "explain": (["--explain", "--min-score", "1"], {"explain": True, "min_score": 1}),
    "binary-limit": (["--binary-limit", "1000"], {"binary_limit": 1000}),
    "no-extract": (["--no-extract"], {"extract": False}),
    "max-input-size": (["--max-input-size", "2000"], {"max_input_size": 2000}),
}


@pytest.mark.parametrize("options", OPTIONS.values(), ids=OPTIONS.keys())
@pytest.mark.parametrize(
    "target, shards, ship",
    [("index", "auto", False), ("index", "auto", True), ("set", "whole", False), ("set", "spread", False),
     ("set", "spread", True)],
    ids=["index", "index-shipped", "set-whole", "set-spread", "set-spread-shipped"],
)
def test_lines_are_those_of_docindex_on_one_index(
    client: distributed.Client, corpus: Dict[str, Path], paths: List[str], target: str, shards: str, ship: bool,
    options: tuple,
) -> None:
    flags, keywords = options
    expected = docindex_lines(corpus["index"], paths, *flags)
    got = list(
        velbrin.dask.scan_lines(client, str(corpus[target]), paths, shards=shards, ship=ship, batch_size=2, **keywords)
    )
    assert got == expected
    assert [json.loads(line) for line in got] == list(
        velbrin.dask.scan(client, str(corpus[target]), paths, shards=shards, ship=ship, **keywords)
    )


def test_an_endless_input_is_read_within_its_bound_whoever_reads_it(client: distributed.Client,
                                                                  corpus: Dict[str, Path]) -> None:
    """/dev/zero read by the workers or by the client (shipped), cut at its
    size bound as docindex cuts it, and the next input scanned after it."""
    inputs = ["/dev/zero", str(corpus["inputs"] / "copy.txt")]
    expected = docindex_lines(corpus["index"], inputs, "--max-input-size", "100000")
    assert "cut short" in json.loads(expected[0])["note"]
    for ship in (False, True):
        got: List[str] = []
        # On a thread: a client that read without end would hang the test.
        reader = threading.Thread(target=lambda: got.extend(velbrin.dask.scan_lines(
            client, str(corpus["index"]), inputs, ship=ship, max_input_size=100000)), daemon=True)
        reader.start()
        reader.join(60)
        assert not reader.is_alive(), f"ship={ship}: the scan did not end"
        assert got == expected, ship


@pytest.fixture(scope="module")
def tied(tmp_path_factory: pytest.TempPathFactory) -> Dict[str, object]:
    """Long documents of one passage repeated, whose sections tie for an
    excerpt of it, as one index and as a set of a document per shard, with
    excerpts that tie sections of one document and of several."""
    from conftest import tied_document

    root = tmp_path_factory.mktemp("tied")
    registered = root / "registered"
    registered.mkdir()
    passages = []
    for number in range(3):
        document, passage = tied_document(70 + number, copies=24 + 6 * number)
        (registered / f"tied{number}.txt").write_text(document, encoding="utf-8")
        passages.append(passage)
    for number in range(3):
        (registered / f"prose{number}.txt").write_text(prose(200 + number, 2000), encoding="utf-8")
    inputs = []
    # Cut in the middle of a passage, an excerpt scores the sections where
    # the cut falls differently, and ties the others.
    texts = [
        passages[0],
        "\n\n".join(passage[len(passage) // 3:] for passage in passages),
        passages[0][len(passages[0]) // 2:] + "\n\n" + passages[1][len(passages[1]) // 4:],
        prose(300, 200) + passages[2][len(passages[2]) // 2:] + "\n\n" + passages[0] + prose(301, 200),
    ]
    for number, text in enumerate(texts):
        path = root / f"excerpt{number}.txt"
        path.write_text(text, encoding="utf-8")
        inputs.append(str(path))
    for output, extra in ((root / "one.idx", []), (root / "tied.set", ["--shard-docs", "1"])):
        subprocess.run([DOCINDEX, "build", "-q", *extra, "-o", str(output), str(registered)], check=True,
                       stdout=subprocess.DEVNULL)
    return {"one": root / "one.idx", "set": root / "tied.set", "inputs": inputs}


@pytest.mark.parametrize("options", [OPTIONS["defaults"], OPTIONS["explain"], OPTIONS["top"]],
                         ids=["defaults", "explain", "top"])
def test_a_spread_set_names_the_tied_section_one_index_names(client: distributed.Client, tied: Dict[str, object],
                                                            options: tuple) -> None:
    # Which of a document's equally scored sections is named depends on the
    # order of every shard's records together: the merge must see them all.
    flags, keywords = options
    inputs: List[str] = tied["inputs"]  # type: ignore[assignment]
    expected = docindex_lines(tied["one"], inputs, *flags)
    assert all('"section"' in line for line in expected)
    got = list(velbrin.dask.scan_lines(client, str(tied["set"]), inputs, shards="spread", batch_size=1, **keywords))
    assert got == expected


def test_a_set_file_is_recognised_as_docindex_recognises_it(corpus: Dict[str, Path], tmp_path: Path) -> None:
    # The client plans a spread scan from the set file: by docindex's own
    # reading of it, whatever order its members are written in.
    as_written = velbrin.dask._shards_of(str(corpus["set"]))
    assert len(as_written) > 1 and all(Path(shard.path).is_file() for shard in as_written)
    described = json.loads(corpus["set"].read_text(encoding="utf-8"))
    sorted_set = corpus["set"].parent / "sorted.set"
    sorted_set.write_text(json.dumps(described, sort_keys=True), encoding="utf-8")
    not_a_set = tmp_path / "other.json"
    not_a_set.write_text(json.dumps({"shards": described["shards"], "note": "shardSet"}), encoding="utf-8")
    try:
        cases = [
            (sorted_set, as_written),
            (corpus["index"], ()),
            (not_a_set, ()),
            (tmp_path / "missing.set", ()),
        ]
        for path, expected in cases:
            assert velbrin.dask._shards_of(str(path)) == expected, path
    finally:
        sorted_set.unlink()


def test_shards_are_spread_one_per_worker(client: distributed.Client, corpus: Dict[str, Path]) -> None:
    # While a spread scan runs, each worker holds one shard's actor, and no
    # worker holds the whole set; once it is over, no shard is held. (The
    # actors of a scan are released asynchronously.)
    def actors() -> int:
        return sum(client.run(lambda dask_worker: len(dask_worker.state.actors)).values())

    def released() -> bool:
        for _ in range(600):
            if actors() == 0:
                return True
            time.sleep(0.1)
        return False

    assert released()
    velbrin.dask.release(client)  # what earlier scans opened whole
    lines = velbrin.dask.scan_lines(client, str(corpus["set"]), [str(corpus["inputs"] / "copy.txt")], shards="spread")
    next(lines)
    held = client.run(lambda dask_worker: sorted(type(actor).__name__ for actor in dask_worker.state.actors.values()))
    cached = client.run(lambda: [opening.path for opening in velbrin.dask._opened])
    list(lines)
    assert sorted(held.values()) == [["_ShardScanner"]] * 3
    assert released()
    assert not any(str(corpus["set"]) in paths for paths in cached.values())


def test_relative_inputs_are_named_as_given_where_workers_run_elsewhere(
    client: distributed.Client, corpus: Dict[str, Path], paths: List[str], monkeypatch: pytest.MonkeyPatch
) -> None:
    # Workers on other hosts start in other folders: an input named
    # relative to the client's folder is still found, and named as given.
    monkeypatch.chdir(corpus["root"])
    relative = [os.path.relpath(path) for path in paths]
    before = client.run(os.getcwd)
    client.run(os.chdir, "/")
    try:
        got = list(velbrin.dask.scan_lines(client, "one.idx", relative))
    finally:
        for address, folder in before.items():
            client.run(os.chdir, folder, workers=[address])
    assert got == docindex_lines(Path("one.idx"), relative)


def test_the_index_is_opened_once_per_worker_process(client: distributed.Client, corpus: Dict[str, Path],
                                                    paths: List[str]) -> None:
    velbrin.dask.release(client)
    for _ in range(2):
        list(velbrin.dask.scan_lines(client, str(corpus["index"]), paths * 3, batch_size=1))
    opened = client.run(lambda: [id(index) for _, index in velbrin.dask._opened.values()])
    assert all(len(ids) <= 1 for ids in opened.values())
    assert velbrin.dask.release(client) == sum(len(ids) for ids in opened.values())


def test_an_index_that_cannot_be_opened_fails_the_scan(client: distributed.Client, corpus: Dict[str, Path],
                                                       paths: List[str]) -> None:
    missing = corpus["root"] / "missing.idx"
    with pytest.raises(velbrin.dask.IndexUnavailable, match="missing.idx"):
        list(velbrin.dask.scan_lines(client, str(missing), paths))


@pytest.mark.parametrize("argument, value", [("shards", "everywhere"), ("batch_size", 0), ("min_score", 101)])
def test_bad_arguments_are_refused_before_anything_runs(client: distributed.Client, corpus: Dict[str, Path],
                                                        argument: str, value: object) -> None:
    with pytest.raises(ValueError, match=argument):
        velbrin.dask.scan_lines(client, str(corpus["index"]), ["x"], **{argument: value})


def cli(scheduler: str, *arguments: str, cwd: Path) -> subprocess.CompletedProcess:
    return subprocess.run(
        [sys.executable, "-m", "velbrin.dask", "scan", "--scheduler", scheduler, *arguments],
        capture_output=True, text=True, cwd=cwd, timeout=300,
    )


@pytest.mark.parametrize(
    "inputs, status",
    [(["inputs/excerpts.txt", "inputs/bundle.zip"], 0), (["inputs/unrelated.txt"], 1),
     (["inputs/copy.txt", "inputs/missing.txt"], 2)],
    ids=["matched", "nothing", "unreadable"],
)
def test_command_line_prints_and_exits_as_docindex(client: distributed.Client, corpus: Dict[str, Path],
                                                   inputs: List[str], status: int) -> None:
    run = cli(client.scheduler.address, "--shards", "spread", "three.set", *inputs, cwd=corpus["root"])
    expected = subprocess.run([DOCINDEX, "match", "--json", "one.idx", *inputs], capture_output=True, text=True,
                              cwd=corpus["root"])
    assert (run.returncode, run.stdout) == (expected.returncode, expected.stdout)
    assert run.returncode == status
    if status == 2:
        assert "cannot read inputs/missing.txt: No such file or directory" in run.stderr


def test_command_line_walks_folders_in_name_order(client: distributed.Client, corpus: Dict[str, Path]) -> None:
    run = cli(client.scheduler.address, "one.idx", "inputs", cwd=corpus["root"])
    files = sorted(str(path.relative_to(corpus["root"])) for path in (corpus["inputs"]).iterdir() if path.is_file())
    assert run.stdout.splitlines() == docindex_lines(Path("one.idx"), files, cwd=corpus["root"]) and files
    assert run.returncode == 0


def test_folders_are_walked_as_docindex_walks_them(client: distributed.Client, corpus: Dict[str, Path],
                                                   tmp_path: Path) -> None:
    # The index's own kind of file is left out, a loop of links is an input
    # with its error, a nested folder is walked where its name comes.
    tree = tmp_path / "tree"
    (tree / "sub").mkdir(parents=True)
    (tree / "sub" / "copy.txt").write_bytes((corpus["inputs"] / "copy.txt").read_bytes())
    (tree / "kept.idx").write_bytes(corpus["index"].read_bytes())
    (tree / "loop").symlink_to("loop")
    expected = docindex_lines(corpus["index"], [str(tree)])
    assert [json.loads(line)["input"] for line in expected] == [str(tree / "loop"), str(tree / "sub" / "copy.txt")]
    assert list(velbrin.dask.scan_lines(client, str(corpus["index"]), [str(tree)])) == expected


def test_command_line_reports_an_index_that_cannot_be_opened(client: distributed.Client,
                                                             corpus: Dict[str, Path]) -> None:
    run = cli(client.scheduler.address, "missing.idx", "inputs/copy.txt", cwd=corpus["root"])
    assert run.returncode == 2 and run.stdout == ""
    assert "velbrin.dask: cannot open the index" in run.stderr


# Killing workers comes last: the cluster goes on with restarted workers.


@pytest.mark.parametrize("shards", ["whole", "spread"])
def test_a_worker_killed_mid_scan_loses_no_input(client: distributed.Client, corpus: Dict[str, Path],
                                                 tmp_path: Path, shards: str) -> None:
    # Inputs large enough that every worker is busy when one is killed.
    big = []
    source = (corpus["inputs"] / "excerpts.txt").read_text(encoding="utf-8")
    for number in range(24):
        path = tmp_path / f"big{number:02}.txt"
        path.write_text(prose(1000 + number, 2000) + source * 20, encoding="utf-8")
        big.append(str(path))
    inputs = big + [str(corpus["inputs"] / "missing.txt")]
    expected = docindex_lines(corpus["index"], inputs)

    lines = velbrin.dask.scan_lines(client, str(corpus["set"]), inputs, shards=shards, batch_size=1)
    got = [next(lines)]
    busy = [address for address, keys in client.processing().items() if keys] or list(client.processing())
    pid = client.run(os.getpid, workers=[busy[0]])[busy[0]]
    os.kill(pid, signal.SIGKILL)
    got.extend(lines)
    assert got == expected
    client.wait_for_workers(3, timeout=TIMEOUT)


class CrashOnPoison(distributed.WorkerPlugin):
    """Makes every worker process, restarted ones too, die when it scans an
    input named poison.txt, as a crash in an extractor would."""

    name = "crash-on-poison"

    def setup(self, worker: distributed.Worker) -> None:
        scan_items = velbrin.dask._scan_items

        def crashing(index, scanning, items):  # type: ignore[no-untyped-def]
            if any(str(item).endswith("poison.txt") for item in items):
                os._exit(1)
            return scan_items(index, scanning, items)

        velbrin.dask._scan_items = crashing


def test_an_input_that_kills_every_worker_is_reported_and_the_rest_scanned(corpus: Dict[str, Path],
                                                                           paths: List[str]) -> None:
    poison = corpus["inputs"] / "poison.txt"
    poison.write_text("anything", encoding="utf-8")
    inputs = paths[:2] + [str(poison)] + paths[2:]
    # A task fails with the first worker that dies running it, and a worker
    # is sent only the task it runs, so that no other input is beside the
    # poison when its worker dies.
    with dask.config.set({"distributed.scheduler.allowed-failures": 0,
                          "distributed.scheduler.worker-saturation": 1.0}):
        with distributed.LocalCluster(
            n_workers=2, processes=True, threads_per_worker=1, dashboard_address=None
        ) as cluster, distributed.Client(cluster) as own:
            own.register_worker_plugin(CrashOnPoison())
            got = [json.loads(line) for line in velbrin.dask.scan_lines(own, str(corpus["index"]), inputs,
                                                                        batch_size=3, retries=1)]
    expected = [json.loads(line) for line in docindex_lines(corpus["index"], paths)]
    assert [content for content in got if content["input"] != str(poison)] == expected
    [reported] = [content for content in got if content["input"] == str(poison)]
    assert set(reported) == {"input", "error"} and "scan did not finish" in reported["error"]
    # In its place: after the contents of the inputs before it.
    assert got.index(reported) == len(docindex_lines(corpus["index"], paths[:2]))
