"""One index scanned by several Python threads at once: the same answers
as one thread, and the GIL released while a scan runs."""

from __future__ import annotations

import os
import subprocess
import sys
import threading
from pathlib import Path
from typing import Callable, List, Tuple

import pytest

import velbrin
from conftest import LONG

THREADS = 4
ROUNDS = 5
# Only a hang lasts this long.
WATCHDOG_SECONDS = 120


def run_together(work: Callable[[], object]) -> List[object]:
    """Runs work on THREADS threads started at once; their answers, or the
    exception one raised."""
    start = threading.Barrier(THREADS)
    answers: List[object] = [None] * THREADS

    def thread(number: int) -> None:
        start.wait()
        try:
            answers[number] = work()
        except BaseException as error:  # handed to the test
            answers[number] = error

    threads = [threading.Thread(target=thread, args=(number,)) for number in range(THREADS)]
    for each in threads:
        each.start()
    for each in threads:
        each.join()
    return answers


@pytest.mark.parametrize("salted", [False, True], ids=["unsalted", "salted"])
def test_threads_on_one_index_get_the_answers_of_one(
    index_path: Path, salted_index_path: Path, inputs, salted: bool
) -> None:
    paths = [inputs[name] for name in ("excerpt", "copy", "unrelated", "binary", "archive", "html", "missing")]
    texts = ["\n".join(LONG[number : number + 3]) for number in range(0, 36, 4)]
    with velbrin.Index(salted_index_path if salted else index_path) as index:

        def scan() -> object:
            answers = []
            for _ in range(ROUNDS):
                answers.append([result.json for result in index.scan_file(paths, explain=True)])
                answers.append([index.match_text(text, explain=True) for text in texts])
            return answers

        alone = scan()
        assert any(alone[1]), "the texts should match"
        assert run_together(scan) == [alone] * THREADS


@pytest.fixture
def pipe(tmp_path: Path):
    """A named pipe to scan, with a watchdog: a scan that held the GIL would
    leave no Python thread to fill it. Rather than leave the run hanging, a
    helper process then aborts this one, and faulthandler shows where each
    thread was."""
    path = tmp_path / "pipe"
    os.mkfifo(path)
    helper = subprocess.Popen(
        [sys.executable, "-c", "import os, signal, sys, time; time.sleep(float(sys.argv[1])); "
         "os.kill(int(sys.argv[2]), signal.SIGABRT)", str(WATCHDOG_SECONDS), str(os.getpid())]
    )
    yield path
    helper.kill()
    helper.wait()


EXCERPT = ("\n\n".join(LONG[10:13]) + "\n").encode("utf-8")


def scan_in_thread(index: velbrin.Index, path: Path) -> Tuple[threading.Thread, List[object]]:
    answers: List[object] = []
    scanner = threading.Thread(target=lambda: answers.append(index.match_file(path)), daemon=True)
    scanner.start()
    return scanner, answers


def test_python_runs_while_a_scan_waits_for_its_input(pipe: Path, index: velbrin.Index) -> None:
    scanner, answers = scan_in_thread(index, pipe)
    # Python code of this thread runs while the scan is under way: it fills
    # the pipe the scan is reading.
    with open(pipe, "wb") as writer:
        for start in range(0, len(EXCERPT), 256):
            writer.write(EXCERPT[start : start + 256])
            writer.flush()
    scanner.join()
    [matches] = answers
    assert [Path(match.path).name for match in matches] == ["long.txt"]


def test_a_close_during_a_scan_waits_for_it(pipe: Path, index_path: Path) -> None:
    index = velbrin.Index(index_path)
    scanner, answers = scan_in_thread(index, pipe)
    # The pipe opens for writing once the scan has opened it for reading:
    # the scan is running when the index is closed.
    with open(pipe, "wb") as writer:
        index.close()
        with pytest.raises(ValueError, match="index is closed"):
            index.match_text("later")
        writer.write(EXCERPT)
    scanner.join()
    [matches] = answers
    assert [Path(match.path).name for match in matches] == ["long.txt"]
