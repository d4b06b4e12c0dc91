#!/usr/bin/python3
"""Throughput of velbrin.dask against single-process docindex match.

Generates a corpus (registered documents, and inputs that hold excerpts of
them among unrelated text), builds one index and a shard set over the same
documents with docindex, then times, on the same inputs:

- docindex match --json, one process: the reference;
- velbrin.dask.scan on local clusters of 1, 2, 4 and 8 worker processes
  (one thread each), the index held whole by every worker;
- the same with the inputs shipped from the client (ship=True);
- the shard set spread over 4 workers, beside the same set held whole.

Each cluster scans the inputs once unmeasured first (every worker opens
its index then), so the figures are of steady scanning. Every run's output
is checked to be docindex's, line for line (a difference only in which of
a document's equally scored sections is named is counted apart). Prints a table: seconds, MB/s of inputs,
inputs per second, and the ratio to the reference.

    PYTHONPATH=<build>/python bench/dask-throughput.py --docindex <build>/tools/docindex/docindex
"""

from __future__ import annotations

import argparse
import json
import os
import random
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Callable, List, Tuple

import distributed

import velbrin.dask

WORDS = [
    "".join(random.Random(seed).choice("abcdefghijklmnopqrstuvwxyz") for _ in range(3 + seed % 7))
    for seed in range(5000)
]


def prose(rng: random.Random, words: int) -> str:
    return " ".join(rng.choice(WORDS) + ("\n" if rng.random() < 0.08 else "") for _ in range(words))


def make_corpus(root: Path, documents: int, inputs: int, input_bytes: int) -> Tuple[List[Path], List[str]]:
    rng = random.Random(7)
    registered = root / "registered"
    registered.mkdir()
    texts = []
    for number in range(documents):
        text = prose(rng, rng.randint(1500, 6000))
        (registered / f"doc{number:05}.txt").write_text(text, encoding="utf-8")
        texts.append(text)
    folder = root / "inputs"
    folder.mkdir()
    paths = []
    for number in range(inputs):
        parts = []
        size = 0
        while size < input_bytes:
            if rng.random() < 0.3:
                text = rng.choice(texts)
                start = rng.randrange(max(1, len(text) - 3000))
                part = text[start:start + rng.randint(800, 3000)]
            else:
                part = prose(rng, 400)
            parts.append(part)
            size += len(part)
        path = folder / f"input{number:05}.txt"
        path.write_text("\n".join(parts), encoding="utf-8")
        paths.append(str(path))
    return [registered], paths


def tied_only(line: str, expected: str) -> bool:
    """Whether two answers differ only in which of equally scored sections
    of a document they name."""
    got, wanted = json.loads(line), json.loads(expected)
    for content in (got, wanted):
        for document in content.get("partial", ()):
            document.pop("section", None)
    return got == wanted


def timed(run: Callable[[], List[str]]) -> Tuple[float, List[str]]:
    start = time.perf_counter()
    lines = run()
    return time.perf_counter() - start, lines


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--docindex", required=True, help="the docindex binary")
    parser.add_argument("--documents", type=int, default=2000)
    parser.add_argument("--inputs", type=int, default=2000)
    parser.add_argument("--input-bytes", type=int, default=64 << 10, help="bytes of each input, about")
    parser.add_argument("--workers", default="1,2,4,8")
    parser.add_argument("--spread-workers", type=int, default=4)
    arguments = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="dask-throughput-") as folder:
        root = Path(folder)
        sources, paths = make_corpus(root, arguments.documents, arguments.inputs, arguments.input_bytes)
        index, shard_set = root / "one.idx", root / "four.set"
        subprocess.run([arguments.docindex, "build", "-q", "-o", str(index), *map(str, sources)], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run([arguments.docindex, "build", "-q", "--shard-docs", str(-(-arguments.documents // 4)),
                        "-o", str(shard_set), *map(str, sources)], check=True, stdout=subprocess.DEVNULL)
        total = sum(os.path.getsize(path) for path in paths)
        print(f"corpus: {arguments.documents} documents, index {index.stat().st_size / 1e6:.1f} MB; "
              f"{len(paths)} inputs, {total / 1e6:.1f} MB; {os.cpu_count()} CPUs")

        def docindex() -> List[str]:
            run = subprocess.run([arguments.docindex, "match", "--json", str(index), *paths], capture_output=True,
                                 text=True)
            return run.stdout.splitlines()

        seconds, expected = timed(docindex)
        rows = [("docindex match, 1 process", seconds)]

        def dask_runs(workers: int, runs: List[Tuple[str, str, dict]]) -> None:
            with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                          dashboard_address=None) as cluster, distributed.Client(cluster) as client:
                for label, target, options in runs:
                    list(velbrin.dask.scan_lines(client, target, paths, **options))  # every worker opens it
                    seconds, lines = timed(lambda: list(velbrin.dask.scan_lines(client, target, paths, **options)))
                    if lines != expected:
                        if len(lines) != len(expected):
                            raise SystemExit(f"{label}: {len(lines)} lines, and docindex printed {len(expected)}")
                        differing = [(a, b) for a, b in zip(lines, expected) if a != b]
                        tied = sum(tied_only(a, b) for a, b in differing)
                        Path("/tmp/dask-bench-diff.json").write_text(json.dumps(differing[0]))
                        raise SystemExit(f"{label}: {len(differing)} lines are not docindex's ({tied} of them only "
                                         "in which of equally scored sections they name)")
                    rows.append((label, seconds))

        for workers in (int(w) for w in arguments.workers.split(",")):
            runs = [(f"dask, {workers} worker(s)", str(index), {})]
            if workers == arguments.spread_workers:
                runs += [
                    (f"dask, {workers} workers, inputs shipped", str(index), {"ship": True}),
                    (f"dask, {workers} workers, 4-shard set whole", str(shard_set), {"shards": "whole"}),
                    (f"dask, {workers} workers, 4-shard set spread", str(shard_set), {"shards": "spread"}),
                ]
            dask_runs(workers, runs)

        reference = rows[0][1]
        print(f"{'run':<56} {'seconds':>8} {'MB/s':>8} {'inputs/s':>9} {'x docindex':>10}")
        for label, seconds in rows:
            print(f"{label:<56} {seconds:8.2f} {total / 1e6 / seconds:8.1f} {len(paths) / seconds:9.0f} "
                  f"{reference / seconds:10.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
