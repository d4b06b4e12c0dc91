"""Find registered documents in content, from Python.

``velbrin`` opens the index files that ``docindex build`` writes (or builds
them with :func:`build`) and matches files, bytes and text against them,
through the same scanning pipeline as the ``docindex`` tool: the same
extraction of PDF, Office, HTML, e-mail and archives, the same decoding and
normalisation, the same digests, scores and names. A result's ``json`` is
the line ``docindex match --json`` prints for it.

>>> import velbrin
>>> velbrin.build(["licences/"], "profile.idx")            # doctest: +SKIP
>>> with velbrin.Index("profile.idx") as index:            # doctest: +SKIP
...     for match in index.match_file("report.txt"):
...         print(match.score, match.path)

Scans and builds release the GIL, and one :class:`Index` may be scanned by
several threads at once. Failures raise :class:`VelbrinError` (a
``RuntimeError``) with the message docindex prints after ``docindex: ``;
:class:`VelbrinFileNotFoundError` (also a ``FileNotFoundError``) when the
path named is not there.
"""

from __future__ import annotations

import inspect
import json
import math
import os
import stat
import warnings
from dataclasses import dataclass
from typing import Any, Callable, Dict, Iterable, List, Optional, Sequence, Tuple, Union

from . import _velbrin
from ._velbrin import VelbrinError, VelbrinFileNotFoundError

__all__ = [
    "BuildSummary",
    "Index",
    "Match",
    "Result",
    "Section",
    "Shard",
    "ShardNames",
    "ShardSummary",
    "Stretch",
    "VelbrinError",
    "VelbrinFileNotFoundError",
    "VelbrinWarning",
    "build",
    "extractors",
    "merge_parts",
]

__version__: str = _velbrin.__version__

StrPath = Union[str, "os.PathLike[str]"]

# The options of docindex build and match that Python takes by keyword:
# keyword -> {"name" (docindex's), "kind", "default", "low", "high",
# "choices"}, from the engine's own tables, so that keywords, defaults and
# ranges are the tool's.
_OPTIONS: Dict[str, Dict[str, Dict[str, Any]]] = _velbrin.options()
_BUILD: Dict[str, Dict[str, Any]] = _OPTIONS["build"]
_MATCH: Dict[str, Dict[str, Any]] = _OPTIONS["match"]

DEFAULT_MIN_SCORE: int = _MATCH["min_score"]["default"]
DEFAULT_WINDOW: int = _BUILD["window"]["default"]
DEFAULT_SAMPLING: float = _velbrin.default_sampling
DEFAULT_NORMALIZATION: str = _BUILD["normalize"]["default"]
DEFAULT_MAX_DEPTH: int = _MATCH["max_depth"]["default"]
DEFAULT_MAX_EXPANDED_SIZE: int = _MATCH["max_expanded_size"]["default"]
DEFAULT_MAX_EXPANSION_RATIO: float = _MATCH["max_expansion_ratio"]["default"]
DEFAULT_MAX_DOCUMENT_SIZE: int = _MATCH["max_document_size"]["default"]
DEFAULT_MAX_INPUT_SIZE: int = _MATCH["max_input_size"]["default"]
DEFAULT_EXTRACT_TIMEOUT: float = _MATCH["extract_timeout"]["default"]

# What each call takes by keyword. The options of opening (manifest,
# binary_limit, max_memory) are Index's; a text is scanned as UTF-8, so
# scan_text and match_text take no encoding; a shard's parts no top.
_SCAN_KEYWORDS: Tuple[str, ...] = tuple(k for k in _MATCH if k not in ("manifest", "binary_limit", "max_memory"))
_TEXT_KEYWORDS: Tuple[str, ...] = tuple(k for k in _SCAN_KEYWORDS if k != "encoding")
_PART_KEYWORDS: Tuple[str, ...] = tuple(k for k in _SCAN_KEYWORDS if k != "top")


def _keywords(table: Dict[str, Dict[str, Any]], keywords: Sequence[str]) -> Callable[[Any], Any]:
    """Shows the options a function takes through ``**options`` in its
    signature (help(), inspect.signature), keyword-only, with the defaults
    they are checked against."""

    def decorate(function: Any) -> Any:
        signature = inspect.signature(function)
        kept = [p for p in signature.parameters.values() if p.kind is not inspect.Parameter.VAR_KEYWORD]
        added = [inspect.Parameter(k, inspect.Parameter.KEYWORD_ONLY, default=table[k]["default"]) for k in keywords]
        function.__signature__ = signature.replace(parameters=kept + added)
        return function

    return decorate


def _text_options(caller: str, options: Dict[str, Any]) -> None:
    if "encoding" in options:
        raise TypeError(
            f"{caller}() got an unexpected keyword argument 'encoding': a str is already decoded, and is "
            f"scanned as its UTF-8 bytes ({caller.replace('text', 'bytes')}() takes bytes and an encoding)"
        )
    _scan_options(caller, _TEXT_KEYWORDS, **options)


class VelbrinWarning(UserWarning):
    """Something worth telling found while opening an index (its manifest is
    missing, so matches are named by document number only)."""


def extractors() -> List[str]:
    """The formats this build opens for their text and members ("pdf",
    "office", "opendocument", "html", "email", "archives"); others are
    matched by their bytes only."""
    return list(_velbrin.extractors())


@dataclass(frozen=True)
class Section:
    """The section of a long document that scored best: its record
    ``number``, its byte offsets ``start``-``end`` in the document's file,
    and ``of``, how many sections the document has."""

    number: int
    start: int
    end: int
    of: int


@dataclass(frozen=True)
class Stretch:
    """A run of the input that matched (windows merged where they overlap):
    byte offsets ``start``-``end`` (for an extracted document, in its
    extracted text) and the lines it spans, counted from 1. ``text`` is the
    excerpt docindex shows: the matched text from the start of a word to the
    end of a word, on one line, at most about 240 bytes (a long stretch's
    start and end with " ... " between)."""

    start: int
    end: int
    first_line: int
    last_line: int
    text: Optional[str] = None


@dataclass(frozen=True)
class Match:
    """One registered document that a content matched.

    ``score`` is 200 for an exact match (the content is the document), else
    the percentage of the document's fingerprints (of its best section's,
    for a long document) found in it. ``share`` is about how much of the
    whole document the content holds, in percent (None for an exact match).
    ``path`` is the document's first registered path and ``paths`` all of
    them (empty, and ``path`` None, when the index has no manifest).
    ``stretches`` is filled with ``explain=True`` for partial matches.
    ``input``, ``kind`` and ``container`` say which content matched: an
    archive's members are contents of their own, named "outer.zip!member".
    """

    document: int
    score: int
    exact: bool
    share: Optional[int]
    path: Optional[str]
    paths: Tuple[str, ...]
    section: Optional[Section]
    stretches: Tuple[Stretch, ...]
    input: str
    kind: Optional[str]
    container: Optional[str]


@dataclass(frozen=True)
class Result:
    """What one content (an input, or a member of an archive or e-mail in
    it) matched.

    ``input`` names the content ("outer.zip!inner/file" for a member);
    ``kind`` is "text" or "binary" for a content decoded by its bytes, else
    its format ("pdf", "docx", "html", "email", "zip", ...); ``container`` is
    the kind of the content holding it (None for an input named by the
    caller). ``error`` says why it could not be read (then nothing else is
    set); ``note`` that its text or members could not all be taken out
    (its bytes were still matched). ``encoding`` is None for an extracted
    document. ``json`` is exactly the line ``docindex match --json`` prints
    for the content.
    """

    input: str
    kind: Optional[str]
    container: Optional[str]
    error: Optional[str]
    note: Optional[str]
    encoding: Optional[str]
    bytes: int
    exact: Tuple[Match, ...]
    partial: Tuple[Match, ...]
    json: Optional[str]

    @property
    def matched(self) -> bool:
        """Whether it was read and matched some document."""
        return self.error is None and bool(self.exact or self.partial)

    @property
    def matches(self) -> Tuple[Match, ...]:
        """The exact matches, then the partial ones, best first."""
        return self.exact + self.partial


@dataclass(frozen=True)
class ShardSummary:
    """One index file of a shard set: its path, its documents (numbered
    ``first_document`` to ``last_document``, as one index would number
    them) and records, its distinct fingerprints and its size in bytes."""

    index: str
    documents: int
    records: int
    first_document: int
    last_document: int
    distinct_fingerprints: int
    bytes: int


@dataclass(frozen=True)
class BuildSummary:
    """What :func:`build` registered, as ``docindex build`` sums it up.

    ``unreadable_paths`` lists (path, reason) for each input that could not
    be read, ``notes`` (path, note) for each content registered with its
    text or members not all taken out; ``unreadable`` and ``incomplete``
    count them. ``threshold`` is None for an exact-only index, ``sampling``
    None when the threshold was given. ``shards`` lists the index files of a
    shard set (empty for one index; ``manifest`` is then the set file, and
    ``distinct_fingerprints`` counts a fingerprint once per shard holding
    it). ``leftovers_removed`` counts temporary files of interrupted builds
    removed, ``stale_shards_removed`` shards of an earlier, larger set at
    ``output`` that the new set no longer names.
    """

    output: str
    manifest: str
    documents: int
    texts: int
    binaries: int
    duplicates: int
    same_content: int
    empty: int
    sectioned: int
    sections: int
    unreadable: int
    unreadable_paths: Tuple[Tuple[str, str], ...]
    extracted: int
    members: int
    incomplete: int
    notes: Tuple[Tuple[str, str], ...]
    own_files: int
    distinct_fingerprints: int
    window: int
    threshold: Optional[int]
    sampling: Optional[float]
    salted: bool
    exact_only: bool
    normalization: str
    shards: Tuple[ShardSummary, ...]
    leftovers_removed: int
    stale_shards_removed: int


def _match_of(document: Dict[str, Any], content: Dict[str, Any]) -> Match:
    paths = tuple(document["paths"])
    section = document["section"]
    return Match(
        document=document["document"],
        score=document["score"],
        exact=document["exact"],
        share=document["share"],
        path=paths[0] if paths else None,
        paths=paths,
        section=Section(*section) if section is not None else None,
        stretches=tuple(Stretch(*stretch) for stretch in document["stretches"]),
        input=content["input"],
        kind=content["kind"],
        container=content["container"],
    )


def _result_of(content: Dict[str, Any]) -> Result:
    return Result(
        input=content["input"],
        kind=content["kind"],
        container=content["container"],
        error=content["error"],
        note=content["note"],
        encoding=content["encoding"],
        bytes=content["bytes"],
        exact=tuple(_match_of(document, content) for document in content["exact"]),
        partial=tuple(_match_of(document, content) for document in content["partial"]),
        json=content["json"],
    )


def _matches_of(contents: List[Dict[str, Any]]) -> List[Match]:
    return [
        _match_of(document, content)
        for content in contents
        for document in content["exact"] + content["partial"]
    ]


def _check_stop(stop: Any) -> None:
    if stop is not None and not callable(stop):
        raise TypeError(f"stop must be a callable or None, not {type(stop).__name__}")


def _check_range(name: str, value: Any, low: float, high: float, kind: type = int) -> None:
    if kind is int and (isinstance(value, bool) or not isinstance(value, int)):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if kind is float and (isinstance(value, bool) or not isinstance(value, (int, float))):
        raise TypeError(f"{name} must be a number, not {type(value).__name__}")
    if not (low <= value <= high) or (kind is float and math.isnan(value)):
        raise ValueError(f"{name} must be from {low:g} to {high:g}, not {value!r}")


def _checked(table: Dict[str, Dict[str, Any]], keyword: str, value: Any) -> Any:
    # The type Python wants and the range docindex accepts; the engine reads
    # the value again, as the tool would.
    option = table[keyword]
    kind = option["kind"]
    if value is None and option["default"] is None:
        return None
    if kind in ("integer", "size"):
        _check_range(keyword, value, option["low"], option["high"])
    elif kind == "real":
        _check_range(keyword, value, option["low"], option["high"], float)
        return float(value)
    elif kind == "flag":
        return bool(value)
    elif kind == "name" and not isinstance(value, str):
        raise TypeError(f"{keyword} must be a str, not {type(value).__name__}")
    elif kind == "text":
        return _path(value)
    return value


def _options(
    caller: str, table: Dict[str, Dict[str, Any]], keywords: Sequence[str], given: Dict[str, Any]
) -> Dict[str, Any]:
    for keyword in given:
        if keyword not in keywords:
            raise TypeError(f"{caller}() got an unexpected keyword argument {keyword!r}")
    return {keyword: _checked(table, keyword, given.get(keyword, table[keyword]["default"])) for keyword in keywords}


def _scan_options(
    caller: str = "scan", keywords: Sequence[str] = _SCAN_KEYWORDS, /, **given: Any
) -> Tuple[Dict[str, Any], int]:
    """The options of a scan, checked, with the defaults of those not given;
    and ``top`` apart (0 where the call takes none)."""
    options = _options(caller, _MATCH, keywords, given)
    return options, options.pop("top", 0)


def _path(path: StrPath) -> str:
    return os.fsdecode(os.fspath(path))


class Index:
    """An index file written by ``docindex build`` (or :func:`build`), or a
    shard set, opened for matching.

    ``manifest`` names the manifest when it is not beside the index (an
    error when it cannot be read); ``manifest=False`` matches one index
    file without its manifest, on purpose: matches then have no paths and
    are numbered by record, a long document's sections by their own. ``binary_limit`` also looks up the digest
    of the first that many bytes of a binary content, as a library host
    created with that limit does (0: only the whole content's digest).
    ``max_memory`` bounds the memory loaded indexes take, in bytes (0: no
    bound); a shard set that does not fit is loaded one shard at a time.

    Opening fails with :class:`VelbrinError` (a missing, truncated or
    corrupt index, a manifest of another index), with the message docindex
    prints; :class:`VelbrinFileNotFoundError` when the index is not there. A
    missing manifest is an error where the index holds sections of long
    documents (their record numbers are not document numbers); otherwise a
    :class:`VelbrinWarning` is issued and matches have no paths.

    The index is a context manager; :meth:`close` frees it (a second close
    does nothing), after which every method and property raises
    ``ValueError("index is closed")``, as a closed file does. Scans release
    the GIL and may run from several threads at once; a close() while they
    run frees the index once they are done.

    Every scan takes these options, with docindex match's defaults:

    - ``min_score``: least percentage of a document's fingerprints (of one
      section's, for a long document) for a partial match (0-100);
    - ``explain``: also give, for each partial match, the stretches of the
      content that matched;
    - ``top``: at most this many documents per content, exact ones first
      (0: all);
    - ``encoding``: "auto", "utf-8", "utf-16le", "utf-16be",
      "windows-1252" ("latin-1") or "binary";
    - ``extract``: take text and members out of PDF, Office, OpenDocument,
      HTML, e-mail and archives (False: every content is text or binary by
      its bytes); and the limits of extraction: ``max_depth`` (containers
      inside containers to open), ``max_expanded_size`` (bytes unpacked from
      one input), ``max_expansion_ratio``, ``max_document_size`` (a larger
      document is matched by its bytes only), ``max_input_size`` (bytes read
      of one input; a larger one is cut short, matched in part only, with a
      note) and ``extract_timeout`` (seconds one input may take).
    """

    def __init__(
        self,
        path: StrPath,
        *,
        manifest: Union[StrPath, None, bool] = None,
        binary_limit: int = 0,
        max_memory: int = 0,
    ) -> None:
        _checked(_MATCH, "binary_limit", binary_limit)
        _checked(_MATCH, "max_memory", max_memory)
        if manifest is True:
            raise TypeError("manifest must be a path, None (beside the index) or False (none)")
        named = "" if manifest is None or manifest is False else _path(manifest)
        self._native = _velbrin.NativeIndex(_path(path), named, manifest is False, binary_limit, max_memory)
        for warning in self._native.warnings:
            warnings.warn(warning, VelbrinWarning, stacklevel=2)

    def __enter__(self) -> "Index":
        self._native.documents  # raises on a closed index
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self._native.closed else f"{self._native.documents} documents"
        return f"<velbrin.Index {self._native.path!r}, {state}>"

    def close(self) -> None:
        """Frees the index; closing it again does nothing."""
        self._native.close()

    @property
    def closed(self) -> bool:
        """Whether :meth:`close` was called."""
        return bool(self._native.closed)

    @property
    def path(self) -> str:
        """The path the index was opened from."""
        return str(self._native.path)

    @property
    def documents(self) -> int:
        """Documents registered (a long document's sections are one), over
        every shard."""
        return int(self._native.documents)

    @property
    def shards(self) -> int:
        """Index files in the set: 1 for a single index."""
        return int(self._native.shards)

    @property
    def normalization(self) -> str:
        """How the registered texts were normalised ("nfkc-cf-v1" or
        "none"); scans do the same."""
        return str(self._native.normalization)

    @property
    def warnings(self) -> List[str]:
        """What opening found worth telling (a missing manifest)."""
        return list(self._native.warnings)

    def info(self) -> Dict[str, Any]:
        """What ``docindex info --json`` prints for the index or shard set
        this was opened from, as a dict: its settings and numbers as the
        library loads it, and what its manifest adds (or why it cannot be
        used); for a set, each shard and the totals. The files are read
        again, as they are now: an index opened from a pipe or a FIFO,
        which cannot give its bytes twice, raises VelbrinError."""
        self._native.documents  # raises on a closed index
        try:
            regular = stat.S_ISREG(os.stat(self.path).st_mode)
        except OSError:
            regular = True  # opening it again says what is wrong
        if not regular:
            raise VelbrinError(f"{self.path} is not a regular file: its index was read once, when it was opened, "
                               "and info() would read it again")
        return dict(json.loads(_velbrin.info_json(self.path)))

    @_keywords(_MATCH, _SCAN_KEYWORDS)
    def scan_file(
        self,
        path: Union[StrPath, Iterable[StrPath]],
        *,
        stop: Optional[Callable[[], bool]] = None,
        **options: Any,
    ) -> List[Result]:
        """Scans a file (or several, in order; "-" is standard input) and
        returns one :class:`Result` per content, in the order docindex match
        prints them: an archive's members before the archive. An input that
        cannot be read is a result with ``error`` set, not an exception.

        ``stop``, when given, is called (with no arguments, on this thread,
        about every tenth of a second while inputs are read) to ask whether
        the caller still wants the answer: once it returns true, or raises,
        every input still to be read ends with an ``error`` saying the scan
        was stopped, and the scan returns. An input that never ends (a FIFO,
        a device) is then read no further."""
        scan, top = _scan_options("scan_file", _SCAN_KEYWORDS, **options)
        _check_stop(stop)
        contents = self._native.scan_files(_inputs(path), scan, top, True, False, stop)
        return [_result_of(content) for content in contents]

    @_keywords(_MATCH, _SCAN_KEYWORDS)
    def scan_bytes(
        self,
        data: Union[bytes, bytearray, memoryview],
        *,
        name: str = "<bytes>",
        **options: Any,
    ) -> List[Result]:
        """Scans a content held in memory (any contiguous buffer of bytes)
        as a file with those bytes would be, under ``name``; returns one
        :class:`Result` per content (members first)."""
        scan, top = _scan_options("scan_bytes", _SCAN_KEYWORDS, **options)
        contents = self._native.scan_bytes(str(name), data, scan, top, True)
        return [_result_of(content) for content in contents]

    @_keywords(_MATCH, _TEXT_KEYWORDS)
    def scan_text(
        self,
        text: str,
        *,
        name: str = "<text>",
        **options: Any,
    ) -> List[Result]:
        """Scans a text as its UTF-8 bytes (decoded as UTF-8: a str is text);
        the answer is that of a file holding those bytes."""
        _text_options("scan_text", options)
        return self.scan_bytes(_utf8(text), name=name, encoding="utf-8", **options)

    @_keywords(_MATCH, _SCAN_KEYWORDS)
    def match_file(
        self,
        path: StrPath,
        **options: Any,
    ) -> List[Match]:
        """The documents a file matched: every content's exact matches, then
        its partial ones, best first, contents in the order of
        :meth:`scan_file`. A file that cannot be read raises
        :class:`VelbrinError` ("cannot read PATH: REASON", as docindex says
        it; :class:`VelbrinFileNotFoundError` when it is not there); members
        that cannot be read, and notes, are only seen in
        :meth:`scan_file`'s results."""
        scan, top = _scan_options("match_file", _SCAN_KEYWORDS, **options)
        return _matches_of(self._native.scan_files([_input(path)], scan, top, False, True))

    @_keywords(_MATCH, _SCAN_KEYWORDS)
    def match_bytes(
        self,
        data: Union[bytes, bytearray, memoryview],
        *,
        name: str = "<bytes>",
        **options: Any,
    ) -> List[Match]:
        """The documents a content held in memory matched, as
        :meth:`match_file` gives them for a file with those bytes."""
        scan, top = _scan_options("match_bytes", _SCAN_KEYWORDS, **options)
        return _matches_of(self._native.scan_bytes(str(name), data, scan, top, False))

    @_keywords(_MATCH, _TEXT_KEYWORDS)
    def match_text(
        self,
        text: str,
        *,
        name: str = "<text>",
        **options: Any,
    ) -> List[Match]:
        """The documents a text matched: its UTF-8 bytes, decoded as UTF-8,
        give the answer a file holding them gives."""
        _text_options("match_text", options)
        return self.match_bytes(_utf8(text), name=name, encoding="utf-8", **options)


class Shard:
    """One shard of a shard set, loaded on its own to scan inputs whose
    answers are put together elsewhere with :func:`merge_parts` (a set
    spread over the hosts of a cluster, each holding some of its shards).

    ``set_path`` is the set file and ``number`` the shard's place in it,
    counted from 0. The shard is checked as :class:`Index` checks the shards
    of a set it opens (it must be the one the set was written with, its
    manifest that shard's); :class:`VelbrinError` otherwise, with the
    message docindex prints. ``binary_limit`` as for :class:`Index`: the
    same on every shard of a scan.

    A context manager; :meth:`close` frees the shard. Scans release the GIL
    and may run from several threads at once.
    """

    def __init__(self, set_path: StrPath, number: int, *, binary_limit: int = 0) -> None:
        _check_range("number", number, 0, 2**32 - 1)
        _checked(_MATCH, "binary_limit", binary_limit)
        self._native = _velbrin.NativeShard(_path(set_path), number, binary_limit)

    def __enter__(self) -> "Shard":
        self._native.documents  # raises on a closed shard
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self._native.closed else self._native.path
        return f"<velbrin.Shard {state}>"

    def close(self) -> None:
        """Frees the shard; closing it again does nothing."""
        self._native.close()

    @property
    def closed(self) -> bool:
        """Whether :meth:`close` was called."""
        return bool(self._native.closed)

    @property
    def path(self) -> str:
        """The shard's index file."""
        return str(self._native.path)

    @property
    def documents(self) -> int:
        """Documents this shard holds."""
        return int(self._native.documents)

    @property
    def normalization(self) -> str:
        """How the registered texts were normalised; scans do the same."""
        return str(self._native.normalization)

    @_keywords(_MATCH, _PART_KEYWORDS)
    def scan_parts(
        self,
        path_or_bytes: Union[StrPath, bytes, bytearray, memoryview],
        *,
        name: str = "<bytes>",
        stop: Optional[Callable[[], bool]] = None,
        **options: Any,
    ) -> List[bytes]:
        """Scans one input (a path, "-" for standard input, or a buffer of
        bytes scanned under ``name``) against this shard and returns, for
        each content in the order :meth:`Index.scan_file` gives them, this
        shard's part of its answer: opaque bytes, to be given with the other
        shards' parts of the same input to :func:`merge_parts`. The options
        are those of :meth:`Index.scan_file` (``top`` is the merge's); they
        must be the same on every shard. An input that cannot be read gives
        a part that says so, not an exception; ``stop`` as for
        :meth:`Index.scan_file`."""
        scan, _ = _scan_options("scan_parts", _PART_KEYWORDS, **options)
        _check_stop(stop)
        if isinstance(path_or_bytes, (bytes, bytearray, memoryview)):
            return list(self._native.scan_bytes(str(name), path_or_bytes, scan))
        return list(self._native.scan_file(_path(path_or_bytes), scan, stop))


class ShardNames:
    """The names of every document of a shard set, read from the set file
    and the shards' manifests without loading any shard: what
    :func:`merge_parts` names matches with. Each manifest must describe the
    shard the set records, and the shards must fit together, as for
    :class:`Index`; :class:`VelbrinError` otherwise
    (:class:`VelbrinFileNotFoundError` when the set is not there)."""

    def __init__(self, set_path: StrPath) -> None:
        self._native = _velbrin.NativeShardNames(_path(set_path))

    def __repr__(self) -> str:
        return f"<velbrin.ShardNames {self.path!r}, {self.documents} documents in {len(self.shards)} shards>"

    @property
    def path(self) -> str:
        """The set file."""
        return str(self._native.path)

    @property
    def documents(self) -> int:
        """Documents registered, over every shard."""
        return int(self._native.documents)

    @property
    def normalization(self) -> str:
        """How the registered texts were normalised."""
        return str(self._native.normalization)

    @property
    def shards(self) -> Tuple[str, ...]:
        """The shards' index files, in the set's order (the ``number`` of
        :class:`Shard`)."""
        return tuple(self._native.shards)


def merge_parts(
    names: ShardNames,
    parts_per_shard: Sequence[Sequence[Union[bytes, bytearray, memoryview]]],
    *,
    input: str,
    top: int = 0,
) -> List[Result]:
    """One input's results over a whole shard set, from every shard's parts
    (``parts_per_shard[n]``: what :meth:`Shard.scan_parts` of shard ``n``
    returned for the input), exactly as :meth:`Index.scan_file` on the set,
    or on one index over the same documents, gives them: the same documents,
    scores, order and sections, and ``json`` the line ``docindex match
    --json`` prints. ``input`` names the input as the caller named it;
    ``top`` as for :meth:`Index.scan_file`.

    Where the shards did not find the same contents (the input changed
    between their reads) the input is one :class:`Result` with an
    ``error``. Parts that are damaged, of another build, of another shard
    than their place says, or not one list per shard raise
    :class:`VelbrinError`. The merge releases the GIL."""
    if not isinstance(names, ShardNames):
        raise TypeError(f"names must be a velbrin.ShardNames, not {type(names).__name__}")
    if not isinstance(input, str):
        raise TypeError(f"input must be a str, not {type(input).__name__}")
    _checked(_MATCH, "top", top)
    contents = names._native.merge(input, parts_per_shard, top, True)
    return [_result_of(content) for content in contents]


def _utf8(text: str) -> bytes:
    if not isinstance(text, str):
        raise TypeError(f"text must be a str, not {type(text).__name__} (match_bytes takes bytes)")
    return text.encode("utf-8")


def _input(path: StrPath) -> bytes:
    # A file to read, by its name's bytes: a name that is not UTF-8 (a str
    # from os.fsdecode, or bytes) reaches the file system as it is, and comes
    # back in results as os.fsdecode gives it.
    return os.fsencode(os.fspath(path))


def _inputs(paths: Union[StrPath, Iterable[StrPath]]) -> List[bytes]:
    if isinstance(paths, (str, bytes, os.PathLike)):
        return [_input(paths)]
    return [_input(path) for path in paths]


@_keywords(_BUILD, tuple(_BUILD))
def build(
    paths: Union[StrPath, Iterable[StrPath]],
    output: StrPath,
    **options: Any,
) -> BuildSummary:
    """Registers files and folders (walked recursively, in name order) in a
    new index file ``output`` and writes its manifest beside it, as
    ``docindex build -o OUTPUT PATH...`` does, with the same options and
    defaults:

    - ``window``: window length in code units (1-65535);
    - ``sampling``: fingerprint about one window in this many (default
      8), or ``threshold``: fingerprint windows whose rolling hash is at
      most this (signed 32-bit); not both;
    - ``salted``: a salted index with a fresh random salt, or ``salt_file``:
      with the 32-byte salt in that file; not both;
    - ``exact_only``: whole-content digests only, no fingerprints (with
      neither sampling nor threshold);
    - ``no_sections``: a long text is one record of the 255 windows with the
      lowest rolling hashes, not a document record followed by sections, so
      every record number is a document number (with ``normalize="none"``,
      the index for hosts that call the library directly); not with
      ``exact_only``;
    - ``normalize``: "nfkc-cf-v1", or "none" for hosts that hand the library
      raw text;
    - ``encoding``, ``extract`` and the extraction limits: as for scans
      (see :class:`Index`);
    - ``shard_docs``, ``shard_bytes``: write a shard set at ``output``
      instead of one index: index files (shards) of at most that many
      documents, of at most that many bytes (a document is never split);
      :class:`Index` opens the set file and matches as one index over the
      same documents would.

    Inputs that cannot be read are left out and listed in the summary
    (docindex then exits 2). Raises :class:`VelbrinError` when no index can
    be written (nothing readable, an input that is the output, a bad salt
    file, a failed write); the previous index and manifest are then left as
    they were. The build releases the GIL; Ctrl-C (or any exception a
    signal handler raises) stops it between files, as a failure would.
    """
    checked = _options("build", _BUILD, tuple(_BUILD), options)
    if checked["sampling"] is not None and checked["threshold"] is not None:
        raise ValueError("sampling and threshold exclude each other")
    if checked["salted"] and checked["salt_file"] is not None:
        raise ValueError("salted and salt_file exclude each other")
    if checked["exact_only"] and (checked["sampling"] is not None or checked["threshold"] is not None):
        raise ValueError("exact_only excludes sampling and threshold")
    summary = _velbrin.build(_inputs(paths), _path(output), checked)
    summary["unreadable_paths"] = tuple(tuple(pair) for pair in summary["unreadable_paths"])
    summary["notes"] = tuple(tuple(pair) for pair in summary["notes"])
    summary["shards"] = tuple(ShardSummary(**shard) for shard in summary["shards"])
    return BuildSummary(**summary)
