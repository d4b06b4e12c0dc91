"""Scanning on a Dask distributed cluster.

:func:`scan` spreads the inputs over a cluster's workers in batches and
yields, in input order, the JSON objects ``docindex match --json`` prints for
them: one per content, an archive's members before the archive. Every worker
process opens the index once and keeps it for every batch it is given.

>>> import distributed, velbrin.dask                           # doctest: +SKIP
>>> client = distributed.Client("tcp://scheduler:8786")         # doctest: +SKIP
>>> for result in velbrin.dask.scan(client, "profile.idx", paths):  # doctest: +SKIP
...     print(result["input"], result.get("partial"))

Two ways to hold the index:

- ``shards="whole"``: each worker process opens the index, or the whole
  shard set, itself;
- ``shards="spread"``: each shard of a shard set is loaded by one worker
  only (a Dask actor per shard), every batch goes to every shard, and the
  shards' record-level parts of each content's answer are merged here by
  the pipeline (:func:`velbrin.merge_parts`), as the whole set merges its
  shards: the lines are those of one index over the same documents, down
  to which of a document's equally scored sections is named. This process
  reads the set file and the shards' manifests (not the shards).

``shards="auto"`` spreads a shard set whose shards together do not fit in
the memory limit of a worker, and holds anything else whole.

Inputs are read where the workers are (a shared file system), or with
``ship=True`` read here and sent to the workers as bytes.

A worker lost in the middle of a scan loses nothing: the scheduler runs its
batches again elsewhere (a lost shard actor is started again on another
worker). A batch that keeps failing is split into single inputs, and an
input that still cannot be scanned is reported with an ``error``, as an
input that cannot be read is; every input appears exactly once.

``python3 -m velbrin.dask scan --scheduler ADDRESS INDEX PATH...`` does
the same from the command line (``--help`` for its options).
"""

from __future__ import annotations

import argparse
import collections
import itertools
import json
import math
import os
import sys
import threading
import time
import uuid
import warnings
from dataclasses import dataclass
from typing import Any, BinaryIO, Callable, Deque, Dict, Iterable, Iterator, List, Optional, Sequence, Tuple, Union

try:
    import distributed
    from distributed.scheduler import KilledWorker
except ImportError as missing:
    # Debian's package serves Debian's interpreter only: under another one
    # (a pyenv or venv python3 first on PATH) pip's is the one that helps.
    raise ModuleNotFoundError(
        f"velbrin.dask needs Dask's distributed scheduler, which {sys.executable} cannot import ({missing}): "
        "on Debian, apt install python3-distributed (it brings python3-dask) for /usr/bin/python3; "
        "for another interpreter, pip install distributed (or pip install 'velbrin[dask]')",
        name=missing.name,
    ) from missing

import velbrin
from velbrin import _velbrin

__all__ = ["IndexUnavailable", "release", "scan", "scan_lines"]

# Bytes of inputs sent in one batch with ship=True: large enough that the
# scheduler's per-task cost is small beside the scan, small enough that a
# batch is not held twice over in the client's memory for long.
SHIP_BATCH_BYTES = 16 << 20
# Inputs per batch at most when the batch size is chosen here.
MAX_AUTO_BATCH = 64
# Batches in flight per worker thread: enough that a worker finishing one
# finds the next already queued, while results wait for their turn.
BATCHES_PER_THREAD = 4
# How long a lost shard may take to be loaded again before the scan gives up.
SHARD_RECOVERY_SECONDS = 300.0

_SHARD_MODES = ("auto", "whole", "spread")


class IndexUnavailable(velbrin.VelbrinError):
    """The index (or a shard of it) cannot be opened where the scan runs;
    the text is what docindex prints after "docindex: "."""


# --------------------------------------------------------------------------
# What runs on the workers


@dataclass(frozen=True)
class _Opening:
    """How a worker opens an index: the key of its per-process cache."""

    path: str
    manifest: Optional[str]
    binary_limit: int
    max_memory: int


@dataclass(frozen=True)
class _Scanning:
    """Everything a batch needs besides its inputs."""

    opening: _Opening
    # Keyword arguments of velbrin.Index.scan_file, as sorted pairs.
    options: Tuple[Tuple[str, Any], ...]
    # The client's working directory: relative inputs are relative to it.
    origin: str


@dataclass(frozen=True)
class _Shipped:
    """An input read by the client, sent with its bytes."""

    name: str
    data: bytes


@dataclass(frozen=True)
class _Unreadable:
    """An input the client could not read, reported in its turn."""

    name: str
    reason: str


_Item = Union[str, _Shipped, _Unreadable]

# The indexes this process opened, with the identity of the file each was
# opened from: a file rebuilt since is opened again.
_opened: Dict[_Opening, Tuple[Optional[Tuple[int, ...]], velbrin.Index]] = {}
_opened_lock = threading.Lock()


def _identity(path: str) -> Optional[Tuple[int, ...]]:
    try:
        status = os.stat(path)
    except OSError:
        return None
    return (status.st_dev, status.st_ino, status.st_size, status.st_mtime_ns)


def _open(opening: _Opening) -> velbrin.Index:
    try:
        with warnings.catch_warnings():
            # The warnings are handed to the client through Index.warnings.
            warnings.simplefilter("ignore", velbrin.VelbrinWarning)
            return velbrin.Index(
                opening.path,
                manifest=opening.manifest,
                binary_limit=opening.binary_limit,
                max_memory=opening.max_memory,
            )
    except velbrin.VelbrinError as error:
        raise IndexUnavailable(str(error)) from None


def _index(opening: _Opening) -> velbrin.Index:
    """The index this process holds for `opening`, opened on first use.

    The lock is held while an index loads: the other threads of the process
    want the same index and wait for it rather than load copies."""
    identity = _identity(opening.path)
    with _opened_lock:
        held = _opened.get(opening)
        if held is not None and held[0] == identity:
            return held[1]
        index = _open(opening)
        if held is not None:
            # Scans running on the old one keep it until they are done.
            held[1].close()
        _opened[opening] = (identity, index)
        return index


def _release_all() -> int:
    with _opened_lock:
        count = len(_opened)
        for _, index in _opened.values():
            index.close()
        _opened.clear()
        return count


def _dump(value: Dict[str, Any]) -> str:
    # As docindex writes a JSON line: compact, UTF-8 as it is.
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def _error_line(name: str, reason: str) -> str:
    return _dump({"input": name, "error": reason})


def _located(origin: str, path: str) -> str:
    """Where this process finds an input the client named."""
    if os.path.isabs(path) or os.getcwd() == origin:
        return path
    return os.path.join(origin, path)


def _renamed(line: str, located: str, named: str) -> str:
    # A content of an input read under another path is named as the client
    # named the input ("named", "named!member").
    content = json.loads(line)
    content["input"] = named + content["input"][len(located):]
    return _dump(content)


def _scan_items(index: velbrin.Index, scanning: _Scanning, items: Sequence[_Item]) -> List[List[str]]:
    """Each input's JSON lines, one per content. In a task, the scan of an
    input stops once the task is no longer wanted."""
    options = dict(scanning.options)
    stop = _unwanted()
    scanned: List[List[str]] = []
    for item in items:
        if isinstance(item, _Unreadable):
            scanned.append([_error_line(item.name, item.reason)])
        elif isinstance(item, _Shipped):
            results = index.scan_bytes(item.data, name=item.name, **options)
            scanned.append([str(result.json) for result in results])
        else:
            located = _located(scanning.origin, item)
            results = index.scan_file(located, stop=stop, **options)
            lines = [str(result.json) for result in results]
            if located != item:
                lines = [_renamed(line, located, item) for line in lines]
            scanned.append(lines)
    return scanned


def _unwanted() -> Optional[Callable[[], bool]]:
    """For the scans of the task running on this thread: whether the worker
    no longer holds it as wanted (its client went away, or the future was
    cancelled or released), so that a scan of an input that never ends (a
    FIFO, a device) stops rather than read on for no one. None outside a
    task."""
    try:
        worker = distributed.get_worker()
        key = worker.get_current_task()
    except (AttributeError, ValueError):
        return None
    tasks = worker.state.tasks if getattr(worker, "state", None) is not None else worker.tasks

    def unwanted() -> bool:
        task = tasks.get(key)
        return task is None or task.state == "cancelled"

    return unwanted


def _scan_batch(scanning: _Scanning, items: Sequence[_Item]) -> List[List[str]]:
    """A task: one batch scanned with this process's copy of the index."""
    return _scan_items(_index(scanning.opening), scanning, items)


@dataclass(frozen=True)
class _Shard:
    """A shard of a set, as the set file records it."""

    path: str
    bytes: int


@dataclass(frozen=True)
class _Described:
    """What the client needs to know of an index to plan a scan."""

    set_path: str
    shards: Tuple[_Shard, ...]  # empty for one index
    warnings: Tuple[str, ...]


def _shards_of(path: str) -> Tuple[_Shard, ...]:
    """The shards of a set file, recognised and read as docindex does; none
    for one index (or a file that is neither: opening it tells why)."""
    return tuple(_Shard(shard, int(size)) for shard, size in _velbrin.shards_of(path))


def _describe(opening: _Opening, whole: bool) -> _Described:
    """A task: the shards of the index, and, when it is to be held whole,
    the warnings opening it gave (it is then kept for the batches)."""
    shards = _shards_of(opening.path)
    found: Tuple[str, ...] = ()
    if whole or not shards:
        found = tuple(_index(opening).warnings)
    return _Described(opening.path, shards, found)


# Each input as a shard answers it: where the shard's worker found it (the
# name its parts give the contents), and its part of each content's answer;
# None for an input the client could not read.
_ShardAnswer = List[Optional[Tuple[str, List[bytes]]]]


class _ShardScanner:
    """An actor holding one shard of a set for the length of a scan. It
    answers with the shard's parts of each content's answer, which the client
    merges with the set's names (velbrin.merge_parts) into the answer the
    whole set gives."""

    def __init__(self, scanning: _Scanning, set_path: str, number: int) -> None:
        self._origin = scanning.origin
        # Every match of every shard: --top is applied to the merged answer.
        self._options = {name: value for name, value in scanning.options if name != "top"}
        # Its own copy, not the process's cache: the shard is freed when the
        # scan ends, since a set is spread when it does not fit. The shard is
        # checked against the set as when the set is opened whole: another
        # shard's records would not fit the numbers the other shards hold.
        try:
            self._shard = velbrin.Shard(set_path, number, binary_limit=scanning.opening.binary_limit)
        except velbrin.VelbrinError as error:
            raise IndexUnavailable(str(error)) from None
        # The actor is made by a task under its own key, which the worker
        # holds among its actors until the client lets it go (or is gone):
        # its scans stop then.
        self._stop: Optional[Callable[[], bool]] = None
        try:
            worker = distributed.get_worker()
            key = worker.get_current_task()
            actors = worker.state.actors if getattr(worker, "state", None) is not None else worker.actors
            self._stop = lambda: key not in actors
        except (AttributeError, ValueError):
            pass

    def scan(self, items: Sequence[_Item]) -> _ShardAnswer:
        answers: _ShardAnswer = []
        for item in items:
            if isinstance(item, _Unreadable):
                answers.append(None)
            elif isinstance(item, _Shipped):
                answers.append((item.name, self._shard.scan_parts(item.data, name=item.name, **self._options)))
            else:
                # Located alike on every worker, whatever its folder, so that
                # every shard names the contents alike.
                located = item if os.path.isabs(item) else os.path.join(self._origin, item)
                answers.append((located, self._shard.scan_parts(located, stop=self._stop, **self._options)))
        return answers


def _merge_input(names: velbrin.ShardNames, item: _Item, answers: Sequence[Optional[Tuple[str, List[bytes]]]],
                 top: int) -> List[str]:
    """One input's lines from every shard's answer for it, merged by the
    pipeline as the whole set merges its shards' results."""
    if isinstance(item, _Unreadable):
        return [_error_line(item.name, item.reason)]
    named = _name_of(item)
    located = {answer[0] for answer in answers if answer is not None}
    if len(located) != 1 or None in answers:
        raise _BatchFailed(f"the shards did not scan {named} alike")
    (where,) = located
    results = velbrin.merge_parts(names, [answer[1] for answer in answers if answer is not None], input=where, top=top)
    lines = [str(result.json) for result in results]
    if where != named:
        lines = [_renamed(line, where, named) for line in lines]
    return lines


# --------------------------------------------------------------------------
# The client's side


class _BatchFailed(Exception):
    """A batch that could not be scanned, retries included. `lost` when
    workers died running it: then an input run alone may have died only
    beside another input that killed them, and is worth running again."""

    def __init__(self, message: str, lost: bool = False) -> None:
        super().__init__(message)
        self.lost = lost


def _described_failure(error: BaseException) -> str:
    text = str(error)
    return f"{type(error).__name__}: {text}" if text else type(error).__name__


class _WholeRunner:
    """Batches as tasks, each scanned by a worker holding the whole index."""

    def __init__(self, client: distributed.Client, scanning: _Scanning, retries: int, run: str) -> None:
        self._client = client
        self._scanning = scanning
        self._retries = retries
        self._run = run
        self._numbers = itertools.count()

    def submit(self, items: Sequence[_Item]) -> distributed.Future:
        batch: Any = list(items)
        if any(isinstance(item, _Shipped) for item in batch):
            # Bytes go straight to a worker rather than through the
            # scheduler inside the task; the task then runs where they are.
            batch = self._client.scatter(batch, hash=False)
        return self._client.submit(
            _scan_batch,
            self._scanning,
            batch,
            retries=self._retries,
            pure=False,
            key=f"velbrin-scan-{self._run}-{next(self._numbers)}",
        )

    def collect(self, handle: distributed.Future) -> List[List[str]]:
        try:
            return handle.result()
        except IndexUnavailable:
            raise
        except Exception as error:  # a worker lost too often, a scan that raised
            raise _BatchFailed(_described_failure(error), isinstance(error, KilledWorker)) from error
        finally:
            handle.release()

    def cancel(self, handle: distributed.Future) -> None:
        handle.cancel()

    def close(self) -> None:
        pass


class _ShardCall:
    """A batch sent to one shard's actor."""

    def __init__(self, generation: int, future: Any) -> None:
        self.generation = generation
        self.future = future


class _SpreadRunner:
    """Batches sent to the actor of every shard, their answers merged.

    When the worker of an actor is lost, the shard is loaded again by a new
    actor on another worker, and the calls lost with it are made again."""

    def __init__(
        self,
        client: distributed.Client,
        scanning: _Scanning,
        described: _Described,
        retries: int,
        run: str,
        top: int,
    ) -> None:
        self._client = client
        self._retries = retries
        self._run = run
        self._top = top
        self._lost: set = set()
        self._set_path = described.set_path
        self._shards = described.shards
        self._scanning = scanning
        # The names of every shard's documents, read here from the set file
        # and the shards' manifests: the merge names the matches with them.
        try:
            self._names = velbrin.ShardNames(described.set_path)
        except velbrin.VelbrinError as error:
            raise IndexUnavailable(str(error)) from None
        if len(self._names.shards) != len(self._shards):
            raise IndexUnavailable(f"the shard set {described.set_path} changed while the scan was planned")
        self._futures: List[distributed.Future] = []
        self._actors: List[Any] = []
        self._holders: List[str] = []
        self._placed: List[str] = [""] * len(self._shards)
        self._generations = [0] * len(self._shards)
        self.warnings: List[str] = []
        try:
            for number, worker in enumerate(self._placement()):
                self._futures.append(self._start(number, worker))
            for number in range(len(self._shards)):
                self._actors.append(self._started(number))
                self._holders.append(self._holder(number) or "")
        except BaseException:
            self.close()
            raise

    def _placement(self) -> List[str]:
        """A worker for each shard: the largest shards first, each to the
        worker with the most memory left (without memory limits, the one
        with the fewest bytes placed)."""
        workers = self._client.scheduler_info()["workers"]
        if not workers:
            raise velbrin.VelbrinError("the cluster has no workers")
        left = {address: float(info.get("memory_limit") or 0) or math.inf for address, info in workers.items()}
        placed = {address: 0 for address in left}
        chosen = [""] * len(self._shards)
        for number in sorted(range(len(self._shards)), key=lambda number: -self._shards[number].bytes):
            worker = max(sorted(left), key=lambda address: (left[address], -placed[address]))
            chosen[number] = worker
            left[worker] -= self._shards[number].bytes
            placed[worker] += self._shards[number].bytes
        return chosen

    def _start(self, number: int, worker: str) -> distributed.Future:
        # Held to that worker: the scheduler would otherwise balance actors
        # over workers by their number, not by the memory they take.
        self._placed[number] = worker
        return self._client.submit(
            _ShardScanner,
            self._scanning,
            self._set_path,
            number,
            actor=True,
            workers=[worker],
            allow_other_workers=False,
            pure=False,
            key=f"velbrin-shard-{self._run}-{number + 1}-{self._generations[number]}",
        )

    def _started(self, number: int) -> Any:
        try:
            while True:
                try:
                    return self._futures[number].result(timeout=1)
                except TimeoutError:
                    # Its worker gone before it started: another one.
                    if self._placed[number] not in self._client.scheduler_info()["workers"]:
                        self._lost.add(self._placed[number])
                        self._futures[number].release()
                        self._generations[number] += 1
                        self._futures[number] = self._start(number, self._spare())
        except IndexUnavailable:
            raise
        except Exception as error:
            raise velbrin.VelbrinError(
                f"the shard {self._shards[number].path} could not be loaded: {_described_failure(error)}"
            ) from error

    def _holder(self, number: int) -> Optional[str]:
        holders = self._client.who_has([self._futures[number]]).get(self._futures[number].key, ())
        return holders[0] if holders else None

    def _recover(self, number: int, generation: int) -> None:
        """Starts the shard's actor again on another worker than the one a
        call could not reach, unless that was done since the call was made.
        (The scheduler does not start a lost actor again by itself.)"""
        if self._generations[number] != generation:
            return
        self._lost.add(self._holders[number])
        self._futures[number].release()
        self._generations[number] += 1
        self._futures[number] = self._start(number, self._spare())
        self._actors[number] = self._started(number)
        self._holders[number] = self._holder(number) or self._placed[number]

    def _spare(self) -> str:
        """A live worker holding the fewest shards, waiting for one if none
        is left."""
        deadline = time.monotonic() + SHARD_RECOVERY_SECONDS
        while True:
            workers = [address for address in self._client.scheduler_info()["workers"] if address not in self._lost]
            if workers:
                held = collections.Counter(self._placed)
                return min(sorted(workers), key=lambda address: held[address])
            if time.monotonic() > deadline:
                raise velbrin.VelbrinError("no worker is left to load a shard on")
            time.sleep(0.2)

    def _call(self, number: int, items: Sequence[_Item]) -> _ShardCall:
        try:
            future = self._actors[number].scan(list(items))
        except ValueError as error:  # "Worker holding Actor was lost"
            future = _Failed(OSError(str(error)))
        return _ShardCall(self._generations[number], future)

    def submit(self, items: Sequence[_Item]) -> Tuple[List[_Item], List[_ShardCall]]:
        batch = list(items)
        return batch, [self._call(number, batch) for number in range(len(self._shards))]

    def _answer(self, number: int, items: Sequence[_Item], call: _ShardCall) -> _ShardAnswer:
        failures = 0
        while True:
            try:
                return call.future.result()
            except IndexUnavailable:
                raise
            except Exception as error:
                failures += 1
                if failures > self._retries:
                    raise _BatchFailed(_described_failure(error)) from error
                if isinstance(error, OSError):
                    # The actor's worker could not be reached.
                    self._recover(number, call.generation)
                call = self._call(number, items)

    def collect(self, handle: Tuple[List[_Item], List[_ShardCall]]) -> List[List[str]]:
        items, calls = handle
        answers = [self._answer(number, items, call) for number, call in enumerate(calls)]
        if any(len(answer) != len(items) for answer in answers):
            raise _BatchFailed(f"a shard gave answers for another number of inputs than {len(items)}")
        return [
            _merge_input(self._names, item, [answer[at] for answer in answers], self._top)
            for at, item in enumerate(items)
        ]

    def cancel(self, handle: Tuple[List[_Item], List[_ShardCall]]) -> None:
        pass  # a call to an actor runs to its end; its answer is dropped

    def close(self) -> None:
        for future in self._futures:
            future.release()
        for actor in self._actors:
            # An actor's handle holds the key too, and is freed only by the
            # garbage collector (it sits in reference cycles): the shard
            # would stay loaded until then.
            held = getattr(actor, "_future", None)
            if held is not None:
                held.release()
        self._futures = []
        self._actors = []


class _Failed:
    """A call that could not be made, failing as its answer."""

    def __init__(self, error: BaseException) -> None:
        self._error = error

    def result(self) -> Any:
        raise self._error


def _name_of(item: _Item) -> str:
    return item if isinstance(item, str) else item.name


def _read_bounded(file: BinaryIO, limit: int) -> bytes:
    """At most `limit` bytes of `file` and one more, so that the worker
    cuts an input past the bound as docindex does, and an endless one (a
    device, a pipe) cannot fill the client's memory."""
    pieces: List[bytes] = []
    left = limit + 1
    while left > 0:
        piece = file.read(min(left, 1 << 20))
        if not piece:
            break
        pieces.append(piece)
        left -= len(piece)
    return b"".join(pieces)


def _read_here(path: str, limit: int) -> _Item:
    """An input read by the client (at most `limit` bytes and one more), or
    why it cannot be, worded as the pipeline words it."""
    try:
        if path == "-":
            return _Shipped(path, _read_bounded(sys.stdin.buffer, limit))
        if os.path.isdir(path):
            return _Unreadable(path, "is a directory")
        with open(path, "rb") as file:
            return _Shipped(path, _read_bounded(file, limit))
    except OSError as error:
        return _Unreadable(path, os.strerror(error.errno) if error.errno else str(error))


def _batches(
    paths: Sequence[_Item], batch_size: int, ship: bool, limit: int
) -> Iterator[List[_Item]]:
    batch: List[_Item] = []
    shipped = 0
    for path in paths:
        # Standard input exists on this side only.
        item: _Item = path
        if isinstance(path, str) and (ship or path == "-"):
            item = _read_here(path, limit)
        size = len(item.data) if isinstance(item, _Shipped) else 0
        if batch and (len(batch) >= batch_size or (size and shipped + size > SHIP_BATCH_BYTES)):
            yield batch
            batch, shipped = [], 0
        batch.append(item)
        shipped += size
    if batch:
        yield batch


def _threads(client: distributed.Client) -> int:
    workers = client.scheduler_info()["workers"]
    return max(1, sum(int(info.get("nthreads", 1)) for info in workers.values()))


def _min_memory_limit(client: distributed.Client) -> int:
    limits = [int(info.get("memory_limit") or 0) for info in client.scheduler_info()["workers"].values()]
    limits = [limit for limit in limits if limit > 0]
    return min(limits) if limits else 0


def _run(
    runner: Union[_WholeRunner, _SpreadRunner], batches: Iterator[List[_Item]], window: int, retries: int
) -> Iterator[List[str]]:
    """Each input's lines in input order, with at most `window` batches in
    flight. A batch that failed is scanned again input by input; an input
    that fails alone is reported with an error (after `retries` more runs
    when workers died running it)."""
    # Each entry: the batch, its handle, and how often it ran alone before.
    pending: Deque[Tuple[List[_Item], Any, int]] = collections.deque()

    def fill() -> None:
        while len(pending) < window:
            batch = next(batches, None)
            if batch is None:
                return
            pending.append((batch, runner.submit(batch), 0))

    try:
        fill()
        while pending:
            items, handle, runs = pending.popleft()
            try:
                scanned = runner.collect(handle)
                if len(scanned) != len(items):
                    raise _BatchFailed(f"{len(scanned)} answers for {len(items)} inputs")
            except _BatchFailed as failure:
                if len(items) > 1:
                    # Each input of the batch in its place at the front.
                    for item in reversed(items):
                        pending.appendleft(([item], runner.submit([item]), 0))
                    continue
                if failure.lost and runs < retries:
                    pending.appendleft((items, runner.submit(items), runs + 1))
                    continue
                scanned = [[_error_line(_name_of(items[0]), f"the scan did not finish: {failure}")]]
            fill()
            yield from scanned
    finally:
        for _, handle, _ in pending:
            runner.cancel(handle)
        runner.close()


def scan_lines(
    client: distributed.Client,
    index: str,
    paths: Sequence[str],
    *,
    min_score: int = velbrin.DEFAULT_MIN_SCORE,
    top: int = 0,
    explain: bool = False,
    extract: bool = True,
    encoding: str = "auto",
    manifest: Optional[str] = None,
    binary_limit: int = 0,
    max_memory: int = 0,
    max_depth: int = velbrin.DEFAULT_MAX_DEPTH,
    max_expanded_size: int = velbrin.DEFAULT_MAX_EXPANDED_SIZE,
    max_expansion_ratio: float = velbrin.DEFAULT_MAX_EXPANSION_RATIO,
    max_document_size: int = velbrin.DEFAULT_MAX_DOCUMENT_SIZE,
    max_input_size: int = velbrin.DEFAULT_MAX_INPUT_SIZE,
    extract_timeout: float = velbrin.DEFAULT_EXTRACT_TIMEOUT,
    shards: str = "auto",
    batch_size: Optional[int] = None,
    ship: bool = False,
    retries: int = 2,
    on_warning: Optional[Callable[[str], None]] = None,
) -> Iterator[str]:
    """The lines ``docindex match --json INDEX PATHS...`` prints, in its
    order, scanned on the cluster `client` is connected to; see
    :func:`scan` for the arguments."""
    if shards not in _SHARD_MODES:
        raise ValueError(f"shards must be one of {', '.join(_SHARD_MODES)}, not {shards!r}")
    if batch_size is not None and (isinstance(batch_size, bool) or not isinstance(batch_size, int) or batch_size < 1):
        raise ValueError(f"batch_size must be a positive int, not {batch_size!r}")
    if isinstance(retries, bool) or not isinstance(retries, int) or retries < 0:
        raise ValueError(f"retries must be an int from 0, not {retries!r}")
    options: Dict[str, Any] = dict(
        min_score=min_score,
        top=top,
        explain=explain,
        extract=extract,
        encoding=encoding,
        max_depth=max_depth,
        max_expanded_size=max_expanded_size,
        max_expansion_ratio=max_expansion_ratio,
        max_document_size=max_document_size,
        max_input_size=max_input_size,
        extract_timeout=extract_timeout,
    )
    # The package's own checks, here rather than in every task.
    velbrin._scan_options(**{name: value for name, value in options.items()})
    if isinstance(binary_limit, bool) or not isinstance(binary_limit, int) or not 0 <= binary_limit < 2**31:
        raise ValueError(f"binary_limit must be from 0 to 2147483647, not {binary_limit!r}")
    origin = os.getcwd()
    opening = _Opening(
        os.path.abspath(os.fsdecode(os.fspath(index))),
        None if manifest is None else os.path.abspath(os.fsdecode(os.fspath(manifest))),
        binary_limit,
        max_memory,
    )
    walked = list(_expanded((os.fsdecode(os.fspath(path)) for path in paths), opening))
    scanning = _Scanning(opening, tuple(sorted(options.items())), origin)
    warn = on_warning or (lambda text: warnings.warn(text, velbrin.VelbrinWarning, stacklevel=3))
    return _scan_lines(client, scanning, walked, shards, batch_size, ship, retries, warn)


def _scan_lines(
    client: distributed.Client,
    scanning: _Scanning,
    paths: List[_Item],
    shards: str,
    batch_size: Optional[int],
    ship: bool,
    retries: int,
    warn: Callable[[str], None],
) -> Iterator[str]:
    # A generator of its own, so that the arguments are checked when
    # scan_lines is called, not when the first line is asked for.
    run = uuid.uuid4().hex[:12]
    described: _Described = client.submit(
        _describe, scanning.opening, shards == "whole", pure=False, key=f"velbrin-describe-{run}"
    ).result()
    spread = bool(described.shards) and (
        shards == "spread"
        or (
            shards == "auto"
            and 0 < _min_memory_limit(client) < sum(shard.bytes for shard in described.shards)
        )
    )
    if not spread and shards == "auto" and described.shards:
        # Held whole after all: the describing worker did not open it.
        described = client.submit(_describe, scanning.opening, True, pure=False).result()
    threads = _threads(client)
    if not paths:
        return
    if batch_size is None:
        batch_size = max(1, min(MAX_AUTO_BATCH, math.ceil(len(paths) / (threads * BATCHES_PER_THREAD))))
    runner: Union[_WholeRunner, _SpreadRunner]
    if spread:
        top = dict(scanning.options)["top"]
        runner = _SpreadRunner(client, scanning, described, retries, run, top)
        found = runner.warnings
    else:
        runner = _WholeRunner(client, scanning, retries, run)
        found = list(described.warnings)
    for text in dict.fromkeys(found):
        warn(text)
    window = max(2, threads * BATCHES_PER_THREAD)
    limit = dict(scanning.options)["max_input_size"]
    for lines in _run(runner, _batches(paths, batch_size, ship, limit), window, retries):
        yield from lines


def scan(
    client: distributed.Client,
    index: str,
    paths: Sequence[str],
    *,
    min_score: int = velbrin.DEFAULT_MIN_SCORE,
    top: int = 0,
    explain: bool = False,
    extract: bool = True,
    shards: str = "auto",
    batch_size: Optional[int] = None,
    ship: bool = False,
    retries: int = 2,
    **options: Any,
) -> Iterator[Dict[str, Any]]:
    """Scans `paths` against `index` on the cluster `client` is connected
    to, yielding in input order the JSON objects ``docindex match --json``
    prints for them (parsed): one per content, an archive's members before
    the archive, an input that cannot be read with its ``error``. Folders
    among `paths` are walked as docindex match walks them.

    - `index`: an index file or a shard set, at a path the workers can open
      (relative paths are taken from this process's working directory);
    - `min_score`, `top`, `explain`, `extract`, and the other options of
      :meth:`velbrin.Index.scan_file` (``encoding``, ``max_depth``, ...),
      plus ``manifest``, ``binary_limit`` and ``max_memory`` as
      :class:`velbrin.Index` takes them: as docindex match takes them;
    - `shards`: "whole" (every worker opens the whole index or set),
      "spread" (each shard of a set on one worker, every input scanned by
      all of them and their answers merged) or "auto" (spread when the set
      does not fit in a worker's memory limit);
    - `batch_size`: inputs per task (default: enough batches for every
      worker thread to have several, at most 64 inputs each);
    - `ship`: read the inputs here and send their bytes (for workers that
      do not see the files; standard input, "-", is always sent);
    - `retries`: how often a batch whose scan raised is run again.

    Raises :class:`IndexUnavailable` (a :class:`velbrin.VelbrinError`) when
    the workers cannot open the index. Warnings from opening it (a missing
    manifest) are issued as :class:`velbrin.VelbrinWarning`, or handed to
    ``on_warning`` when given.
    """
    lines = scan_lines(
        client,
        index,
        paths,
        min_score=min_score,
        top=top,
        explain=explain,
        extract=extract,
        shards=shards,
        batch_size=batch_size,
        ship=ship,
        retries=retries,
        **options,
    )
    return (json.loads(line) for line in lines)


def release(client: distributed.Client) -> int:
    """Closes the indexes every worker process holds for scans; returns how
    many were closed. The next scan opens them again."""
    return sum(client.run(_release_all).values())


# --------------------------------------------------------------------------
# The command line


def _expanded(paths: Iterable[str], opening: _Opening) -> Iterator[_Item]:
    """The inputs docindex match reads for `paths`, walked by the same code:
    files as named; folders walked recursively, in name order (links to
    folders not followed, files other than regular ones and the files
    docindex wrote found in a folder left out); a folder that cannot be
    listed, or a link found in one that leads nowhere, unreadable."""
    manifest = opening.manifest or opening.path + ".manifest.json"
    for path in paths:
        for name, error in _velbrin.NativeWalk([os.fsencode(path)], os.fsencode(opening.path), os.fsencode(manifest)):
            yield _Unreadable(name, error) if error else name


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="python3 -m velbrin.dask",
        description="Scan files on a Dask distributed cluster, as docindex match does on one machine.",
    )
    commands = parser.add_subparsers(dest="command", required=True)
    command = commands.add_parser(
        "scan",
        help="match files against an index on the cluster",
        description="Match files against an index (or shard set) on a Dask cluster and print, in input order, the "
        "JSON line docindex match --json prints for each content. Folders are walked recursively in name order. "
        "Exit 0: something matched, 1: nothing matched, 2: an error.",
    )
    command.add_argument("--scheduler", required=True, metavar="ADDRESS", help="the scheduler, e.g. tcp://host:8786")
    command.add_argument("index", help="index file or shard set, at a path the workers can open")
    command.add_argument("paths", nargs="+", help="files or folders to match ('-' for standard input)")
    command.add_argument("-p", "--min-score", type=int, default=velbrin.DEFAULT_MIN_SCORE,
                         help="least percentage of a document's fingerprints to report it (default %(default)s)")
    command.add_argument("--top", type=int, default=0, help="at most N documents per content, best first (0: all)")
    command.add_argument("--explain", action="store_true", help="show which stretches of each content matched")
    command.add_argument("--no-extract", action="store_true",
                         help="take no text or members out of documents and archives")
    command.add_argument("--encoding", default="auto",
                         help="encoding of the inputs: auto, utf-8, utf-16le, utf-16be, windows-1252 or binary")
    command.add_argument("-b", "--binary-limit", type=int, default=0,
                         help="also match a binary input by the digest of its first N bytes")
    command.add_argument("--manifest", help="manifest to take paths from (default: beside the index)")
    command.add_argument("--shards", choices=_SHARD_MODES, default="auto",
                         help="hold the index whole on every worker, or spread a shard set's shards over the "
                         "workers (default auto: spread when it does not fit a worker's memory limit)")
    command.add_argument("--batch-size", type=int, help="inputs per task (default: chosen from the cluster's size)")
    command.add_argument("--ship", action="store_true",
                         help="read the inputs here and send their bytes to the workers")
    command.add_argument("--retries", type=int, default=2, help="how often a failed batch is run again")
    command.add_argument("--timeout", type=float, default=60.0, help="seconds to wait for the scheduler")
    return parser


def main(argv: Optional[Sequence[str]] = None) -> int:
    """The command line; returns the exit status (0 matched, 1 nothing
    matched, 2 an error)."""
    arguments = _parser().parse_args(argv)
    out = sys.stdout
    prog = "velbrin.dask"

    def warn(text: str) -> None:
        print(f"{prog}: {text}", file=sys.stderr)

    matched = failed = False
    try:
        with distributed.Client(arguments.scheduler, timeout=arguments.timeout) as client:
            lines = scan_lines(
                client,
                arguments.index,
                arguments.paths,
                min_score=arguments.min_score,
                top=arguments.top,
                explain=arguments.explain,
                extract=not arguments.no_extract,
                encoding=arguments.encoding,
                manifest=arguments.manifest,
                binary_limit=arguments.binary_limit,
                shards=arguments.shards,
                batch_size=arguments.batch_size,
                ship=arguments.ship,
                retries=arguments.retries,
                on_warning=warn,
            )
            for line in lines:
                content = json.loads(line)
                if "error" in content:
                    failed = True
                    warn(f"cannot read {content['input']}: {content['error']}")
                if content.get("note"):
                    failed = True
                    warn(f"{content['input']}: {content['note']}")
                matched = matched or bool(content.get("exact") or content.get("partial"))
                out.write(line + "\n")
                out.flush()
    except (velbrin.VelbrinError, ValueError, TypeError, OSError) as error:
        warn(str(error))
        return 2
    except KeyboardInterrupt:
        return 130
    if failed:
        return 2
    return 0 if matched else 1


if __name__ == "__main__":
    # Run as "python3 -m velbrin.dask": the tasks must refer to the
    # importable module, not to __main__, which the workers do not have
    # (and whose globals, the index cache among them, would be copied into
    # every task).
    from velbrin.dask import main as _main

    sys.exit(_main())
