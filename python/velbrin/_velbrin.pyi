# The native half of velbrin (python/src/Module.cpp). Callers use the
# velbrin package; these are the shapes it relies on.
from typing import Any, Dict, List, Optional, Tuple, TypedDict, Union

__version__: str

class VelbrinError(RuntimeError): ...
class VelbrinFileNotFoundError(VelbrinError, FileNotFoundError): ...

class DocumentRecord(TypedDict):
    document: int
    score: int
    exact: bool
    share: Optional[int]
    paths: List[str]
    # (number, start, end, of)
    section: Optional[Tuple[int, int, int, int]]
    # (start, end, first_line, last_line, excerpt or None)
    stretches: List[Tuple[int, int, int, int, Optional[str]]]

class ContentRecord(TypedDict):
    input: str
    kind: Optional[str]
    container: Optional[str]
    error: Optional[str]
    note: Optional[str]
    encoding: Optional[str]
    bytes: int
    exact: List[DocumentRecord]
    partial: List[DocumentRecord]
    json: Optional[str]

def defaults() -> Dict[str, Any]: ...
def extractors() -> List[str]: ...
def build(paths: List[str], output: str, options: Dict[str, Any]) -> Dict[str, Any]: ...

class NativeIndex:
    def __init__(self, path: str, manifest: str, binary_limit: int, max_memory: int) -> None: ...
    def close(self) -> None: ...
    @property
    def closed(self) -> bool: ...
    @property
    def path(self) -> str: ...
    @property
    def documents(self) -> int: ...
    @property
    def shards(self) -> int: ...
    @property
    def normalization(self) -> str: ...
    @property
    def warnings(self) -> List[str]: ...
    def scan_files(
        self, inputs: List[str], options: Dict[str, Any], top: int, json: bool, raise_unreadable: bool
    ) -> List[ContentRecord]: ...
    def scan_bytes(
        self, name: str, data: Union[bytes, bytearray, memoryview], options: Dict[str, Any], top: int, json: bool
    ) -> List[ContentRecord]: ...
