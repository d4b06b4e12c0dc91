"""velbrin.dask where Dask cannot be imported: it says what to install, by
Debian's name and by pip's, and velbrin itself still imports. Runs whether
or not Dask is installed here: the import is blocked in a child
interpreter."""

from __future__ import annotations

import subprocess
import sys

import pytest

# A None in sys.modules makes "import NAME" fail as a missing module does.
CHILD = """
import sys
sys.modules[{blocked!r}] = None
import velbrin
try:
    import velbrin.dask
except ImportError as error:
    print(type(error).__name__, error.name)
    print(error)
else:
    print("imported")
"""


@pytest.mark.parametrize("blocked", ["distributed", "dask"])
def test_a_missing_dask_names_what_to_install(blocked: str) -> None:
    child = subprocess.run(
        [sys.executable, "-c", CHILD.format(blocked=blocked)], capture_output=True, text=True, timeout=60
    )
    assert child.returncode == 0, child.stderr
    kind, message = child.stdout.split("\n", 1)
    # distributed imports dask first: either may be the one named.
    assert kind in ("ModuleNotFoundError distributed", "ModuleNotFoundError dask"), child.stdout
    assert "apt install python3-distributed" in message
    assert "pip install distributed" in message
    assert sys.executable in message
