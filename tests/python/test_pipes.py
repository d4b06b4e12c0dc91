"""Indexes read from a pipe, and scans that stop when their caller goes away:
velbrin.Index("/dev/stdin") fed by a pipe, a scan of a FIFO that never ends
stopped by scan_file's ``stop``, and a Dask task scanning such a FIFO that
stops once its client is closed.

Every wait is bounded: a writer that is never cut off is stopped by the test,
which ends the FIFO and with it any scan still reading it.
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Iterator, List

import pytest

import velbrin

# Long enough for a loaded machine to notice; far below a run of minutes.
STOPPED_WITHIN = 8.0


def run_python(code: str, stdin: bytes) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-c", code], input=stdin, capture_output=True, timeout=60,
                          env=dict(os.environ), check=False)


OPEN_STDIN = """
import json, warnings
import velbrin
with warnings.catch_warnings(record=True) as caught:
    warnings.simplefilter("always")
    index = velbrin.Index("/dev/stdin", manifest={manifest!r})
print(json.dumps({{"documents": index.documents, "warnings": [str(w.message) for w in caught],
                  "matches": [m.path for m in index.match_file({query!r})]}}))
"""


@pytest.mark.parametrize("manifest", ["named", None, False], ids=["manifest named", "none beside", "none wanted"])
def test_index_from_a_pipe(index_path: Path, corpus: Path, manifest) -> None:
    """The pipe is read once, whole. A pipe has no manifest beside it: one
    named is checked against the bytes that came through; without one, an
    index with sections is refused with a hint to name it, unless matching
    by record numbers is asked for."""
    if manifest == "named":
        manifest = str(index_path) + ".manifest.json"
    code = OPEN_STDIN.format(manifest=manifest, query=str(corpus / "short.txt"))
    run = run_python(code, index_path.read_bytes())
    if manifest is None:
        assert run.returncode != 0
        assert b"the index /dev/stdin holds sections" in run.stderr
        assert b"manifest=FILE in Python" in run.stderr
        return
    assert run.returncode == 0, run.stderr.decode()
    found = json.loads(run.stdout)
    with velbrin.Index(index_path) as whole:
        if manifest:
            assert found == {"documents": whole.documents, "warnings": [],
                             "matches": [m.path for m in whole.match_file(corpus / "short.txt")]}
        else:
            assert found["matches"] and all(path is None for path in found["matches"])


def test_info_of_an_index_from_a_pipe_is_refused(index_path: Path) -> None:
    """info() reads the path again, which a pipe cannot give: refused with
    why, rather than a read of what the pipe has left (or a wait on a FIFO)."""
    code = ("import velbrin\n"
            "index = velbrin.Index('/dev/stdin', manifest=False)\n"
            "try:\n"
            "    index.info()\n"
            "except velbrin.VelbrinError as error:\n"
            "    print(error)\n")
    run = run_python(code, index_path.read_bytes())
    assert run.returncode == 0, run.stderr.decode()
    assert run.stdout.decode().startswith("/dev/stdin is not a regular file: its index was read once")


def test_truncated_index_from_a_pipe(index_path: Path) -> None:
    run = run_python("import velbrin; velbrin.Index('/dev/stdin', manifest=False)", index_path.read_bytes()[:500])
    assert run.returncode != 0
    assert b"cannot load the index /dev/stdin: it is not a complete index file" in run.stderr


class Feeder:
    """Writes text into a FIFO until the reader closes it (then `cut` is
    set) or until stopped."""

    def __init__(self, fifo: Path) -> None:
        self.fifo = fifo
        self.cut = threading.Event()
        self.started = threading.Event()
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._feed, daemon=True)
        self._thread.start()

    def _feed(self) -> None:
        piece = (b"a line that is fed for ever into the fifo and matches nothing\n") * 1024
        # Opened without blocking for a reader that never comes.
        while not self._stop.is_set():
            try:
                fd = os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK)
                break
            except OSError:
                time.sleep(0.01)
        else:
            return
        os.set_blocking(fd, True)
        try:
            while not self._stop.is_set():
                os.write(fd, piece)
                self.started.set()
        except BrokenPipeError:
            self.cut.set()
        finally:
            os.close(fd)

    def stop(self) -> None:
        self._stop.set()
        self._thread.join(timeout=10)


@pytest.fixture
def feeder(tmp_path: Path) -> Iterator[Feeder]:
    fifo = tmp_path / "endless.txt"
    os.mkfifo(fifo)
    fed = Feeder(fifo)
    yield fed
    fed.stop()


def test_stop_ends_a_scan_of_an_endless_fifo(index: velbrin.Index, feeder: Feeder, inputs) -> None:
    """The input under way, and any read after it, ends with an error that
    says why; the FIFO is closed (its writer is cut off)."""
    asked: List[float] = []
    start = time.monotonic()

    def stop() -> bool:
        asked.append(time.monotonic())
        return asked[-1] - start > 0.3

    results = index.scan_file([feeder.fifo, inputs["copy"]], stop=stop)
    assert time.monotonic() - start < STOPPED_WITHIN
    assert [(r.input, r.error) for r in results] == [
        (str(feeder.fifo), "the scan was stopped: its caller went away"),
        (str(inputs["copy"]), "the scan was stopped: its caller went away"),
    ]
    assert feeder.cut.wait(STOPPED_WITHIN)
    # Asked now and then, not for every piece read.
    assert 1 < len(asked) < 100


def test_stop_ends_the_wait_for_a_silent_fifo(index: velbrin.Index, tmp_path: Path) -> None:
    """A FIFO whose writer never writes is waited for up to the input's
    deadline; a stop asked meanwhile ends the wait within a slice of it."""
    fifo = tmp_path / "silent.txt"
    os.mkfifo(fifo)
    # Held open for writing, never written to: no end of file comes.
    writer = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
    try:
        start = time.monotonic()
        (result,) = index.scan_file(fifo, stop=lambda: time.monotonic() - start > 0.2, extract_timeout=20)
        assert result.error == "the scan was stopped: its caller went away"
        assert time.monotonic() - start < STOPPED_WITHIN
    finally:
        os.close(writer)


def test_a_stop_that_raises_stops(index: velbrin.Index, feeder: Feeder) -> None:
    def stop() -> bool:
        raise RuntimeError("the caller is gone")

    (result,) = index.scan_file(feeder.fifo, stop=stop)
    assert result.error == "the scan was stopped: its caller went away"
    with pytest.raises(TypeError, match="stop must be a callable"):
        index.scan_file(feeder.fifo, stop=True)


@pytest.fixture(scope="module")
def shard_set(tmp_path_factory: pytest.TempPathFactory, corpus: Path) -> Path:
    output = tmp_path_factory.mktemp("set") / "profile.set"
    velbrin.build([corpus], output, shard_docs=2)
    return output


@pytest.mark.parametrize("shards", ["whole", "spread"])
def test_dask_task_stops_with_its_client(index_path: Path, shard_set: Path, feeder: Feeder, shards: str) -> None:
    """A scan of an endless FIFO on a local cluster, by a task holding the
    whole index or by the actor of every shard of a set: once its client is
    closed, the scans stop reading (the FIFO's writer is cut off) rather
    than read on for no one."""
    distributed = pytest.importorskip("distributed")
    import velbrin.dask

    index = index_path if shards == "whole" else shard_set
    with distributed.LocalCluster(n_workers=2, processes=False, threads_per_worker=1,
                                  dashboard_address=None) as cluster:
        client = distributed.Client(cluster)
        ended = threading.Event()

        def consume() -> None:
            try:
                list(velbrin.dask.scan_lines(client, index, [str(feeder.fifo)], shards=shards))
            except Exception:  # the client closed under it
                pass
            ended.set()

        consumer = threading.Thread(target=consume, daemon=True)
        consumer.start()
        assert feeder.started.wait(STOPPED_WITHIN), "the task did not start reading the FIFO"
        client.close()
        stopped = feeder.cut.wait(STOPPED_WITHIN)
        # Unblocks a task that did not stop, so the cluster can close.
        feeder.stop()
        assert stopped, "the task kept reading after its client was closed"
        # The client's own side gives up on its futures more slowly on a
        # loaded machine; it must still give up.
        assert ended.wait(4 * STOPPED_WITHIN), "the scan went on waiting after its client was closed"
