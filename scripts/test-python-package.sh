#!/usr/bin/env bash
# The Python package installed as a user installs it, then used from outside
# the source tree: each check builds an index of a text with the installed
# package and scans a PDF that holds the text (through the PDF helper, which
# the installed module must find from where it was installed).
#   1. pip install --no-build-isolation --no-index . in a virtual environment
#      of Debian's python3 (with whatever python3 is first on PATH left there);
#   2. the same in one of the python3 first on PATH, when that is another
#      interpreter (Debian's wheel package linked into it: the build backend
#      must be there, and nothing is fetched);
#   3. cmake --install of the components Python and PdfHelper under a prefix
#      the build was not configured for, imported by Debian's python3.
# Usage: scripts/test-python-package.sh [BUILD_DIR]
# BUILD_DIR is a build folder configured for Debian's python3 (built or not),
# which checks 1 and 3 reuse; without one, build/python-package is
# configured and kept. Check 2 builds in the folder setup.py keeps for that
# interpreter (build/pip/).
set -euo pipefail

source=$(cd "$(dirname "$0")/.." && pwd)
debian_python=/usr/bin/python3

for module in venv ensurepip setuptools wheel pip; do
  if ! "$debian_python" -c "import $module" 2>/dev/null; then
    echo "test-python-package: Debian's python3 has no $module (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done

if [ $# -ge 1 ]; then
  build=$(cd "$1" && pwd)
else
  build=$source/build/python-package
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=Release -DPython3_EXECUTABLE="$debian_python" \
      -DVELBRIN_BUILD_TESTS=OFF -DVELBRIN_BUILD_BENCHMARKS=OFF -DVELBRIN_BUILD_JNI=OFF >/dev/null
  fi
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fixtures=$source/tests/formats/fixtures

# check PYTHON WHERE: imports velbrin with PYTHON from $work (never the
# source tree), asks that it comes from WHERE, builds and scans.
check() {
  (cd "$work" && "$1" - "$2" "$fixtures" <<'PY'
import os, sys, tempfile
import velbrin

where, fixtures = sys.argv[1], sys.argv[2]
assert os.path.realpath(velbrin.__file__).startswith(os.path.realpath(where) + os.sep), (velbrin.__file__, where)
assert "pdf" in velbrin.extractors(), velbrin.extractors()
folder = tempfile.mkdtemp(dir=".")
summary = velbrin.build([os.path.join(fixtures, "paragraph.txt")], os.path.join(folder, "p.idx"))
assert summary.documents == 1, summary
with velbrin.Index(os.path.join(folder, "p.idx")) as index:
    [result] = index.scan_file(os.path.join(fixtures, "contract.pdf"))
    assert result.kind == "pdf" and result.error is None and result.note is None, result
    [match] = result.matches
    assert match.path.endswith("paragraph.txt") and match.score >= 50, match
    with open(os.path.join(fixtures, "paragraph.txt"), encoding="utf-8") as text:
        [exact] = index.match_text(text.read())
    assert exact.exact, exact
print(f"  {sys.executable}: velbrin {velbrin.__version__} from {os.path.dirname(velbrin.__file__)}")
PY
  )
}

# pip_check NAME PYTHON [VELBRIN_CMAKE_BUILD_DIR]
pip_check() {
  local venv=$work/$1
  "$2" -m venv --system-site-packages "$venv"
  if ! "$venv/bin/python" -c "import wheel" 2>/dev/null; then
    # Debian's (with its metadata, where setuptools finds bdist_wheel),
    # never one fetched.
    local purelib
    purelib=$("$venv/bin/python" -c 'import sysconfig; print(sysconfig.get_path("purelib"))')
    ln -s /usr/lib/python3/dist-packages/wheel /usr/lib/python3/dist-packages/wheel-*-info "$purelib/"
  fi
  echo "pip install in a virtual environment of $2:"
  if ! VELBRIN_CMAKE_BUILD_DIR=${3:-} "$venv/bin/pip" install --no-build-isolation --no-index "$source" \
      >"$work/$1.log" 2>&1; then
    cat "$work/$1.log" >&2
    echo "test-python-package: pip install with $2 failed" >&2
    return 1
  fi
  check "$venv/bin/python" "$venv"
  "$venv/bin/pip" uninstall -y velbrin >/dev/null
  if [ -e "$venv/libexec/velbrin" ] && [ -n "$(ls -A "$venv/libexec/velbrin")" ]; then
    echo "test-python-package: pip uninstall left $(ls "$venv/libexec/velbrin")" >&2
    return 1
  fi
}

pip_check debian "$debian_python" "$build"

path_python=$(command -v python3 || true)
if [ -n "$path_python" ] && [ "$(realpath "$path_python")" != "$(realpath "$debian_python")" ]; then
  pip_check path "$path_python"
else
  echo "python3 on PATH is Debian's: no other interpreter to install for"
fi

echo "cmake --install under another prefix:"
cmake --build "$build" --target _velbrin -j"$(nproc)" >/dev/null
prefix=$work/prefix
for component in Python PdfHelper; do
  cmake --install "$build" --component "$component" --prefix "$prefix" >/dev/null
done
package_dir=$(sed -n 's/^VELBRIN_PYTHON_INSTALL_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
PYTHONPATH=$prefix/$package_dir check "$debian_python" "$prefix/$package_dir"
echo "test-python-package: all passed"
