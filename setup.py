"""Builds the velbrin wheel with this project's CMake build.

The package is what `cmake --install --component Python` installs (the
module _velbrin and python/velbrin's files, python/CMakeLists.txt), and the
helper programs the module starts (component PdfHelper) go with it as data
under the environment's prefix (libexec/velbrin), where the module looks for
them from its own folder. Nothing is compiled here but by CMake.

The CMake build folder is build/pip/cmake-<interpreter> in the source tree,
configured for the interpreter running this and kept, so that building
again is quick; VELBRIN_CMAKE_BUILD_DIR names a folder already configured
for that interpreter instead, which is then only built, not configured.
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

SOURCE = Path(__file__).resolve().parent
PIP_BUILD = SOURCE / "build" / "pip"
# The layout of every installation scheme of an environment (a virtual one,
# --user, a prefix): the package's folder in lib/pythonX.Y/site-packages,
# the wheel's data under the prefix itself.
PACKAGE_DIR = f"lib/python{sys.version_info[0]}.{sys.version_info[1]}/site-packages"


def project_version() -> str:
    text = (SOURCE / "CMakeLists.txt").read_text(encoding="utf-8")
    found = re.search(r"project\(\s*VelbrinDynLib\s+VERSION\s+([0-9.]+)", text)
    if found is None:
        raise SystemExit("setup.py: no project version in CMakeLists.txt")
    return found.group(1)


def interpreter() -> str:
    # The interpreter itself, not a virtual environment's link to it: the
    # module is the same for every environment made from it, and a removed
    # environment leaves no stale path in the kept build folder.
    return os.path.realpath(sys.executable)


def cache_entry(folder: Path, name: str) -> str:
    cache = folder / "CMakeCache.txt"
    if not cache.is_file():
        raise SystemExit(f"setup.py: {folder} is not a configured CMake build folder (no CMakeCache.txt)")
    for line in cache.read_text(encoding="utf-8", errors="replace").splitlines():
        key, _, value = line.partition("=")
        if key.split(":")[0] == name:
            return value
    return ""


def relative_to_helpers(package_dir: str, helpers_dir: str) -> str:
    return os.path.relpath("/" + helpers_dir, "/" + package_dir + "/velbrin")


class CMakeBuild(build_ext):
    """Builds the module with CMake and lays out what CMake installs."""

    def build_extension(self, ext: Extension) -> None:
        given = os.environ.get("VELBRIN_CMAKE_BUILD_DIR")
        if given:
            folder = Path(given).resolve()
            built_for = cache_entry(folder, "Python3_EXECUTABLE")
            if not built_for or os.path.realpath(built_for) != interpreter():
                raise SystemExit(
                    f"setup.py: {folder} builds the module for {built_for or 'no Python'}, not for {interpreter()}"
                )
        else:
            folder = self.configure()
        package_dir = cache_entry(folder, "VELBRIN_PYTHON_INSTALL_DIR")
        helpers_dir = cache_entry(folder, "VELBRIN_INSTALL_HELPERDIR")
        if package_dir == "":
            raise SystemExit(f"setup.py: {folder} does not build the Python package (see its CMake output)")
        if os.path.isabs(package_dir) or os.path.isabs(helpers_dir):
            raise SystemExit(f"setup.py: {folder} installs the package or its helpers in an absolute folder")
        # The module finds the helpers along the path from the package
        # folder the build was configured with; the wheel's must be as long.
        if relative_to_helpers(package_dir, helpers_dir) != relative_to_helpers(PACKAGE_DIR, helpers_dir):
            raise SystemExit(
                f"setup.py: {folder} puts the package in {package_dir}, where its path to the helpers in "
                f"{helpers_dir} is not the one from {PACKAGE_DIR}, where the wheel puts it"
            )
        jobs = self.parallel if isinstance(self.parallel, int) and self.parallel > 1 else os.cpu_count() or 1
        self.run_cmake(["cmake", "--build", str(folder), "--target", "_velbrin", "-j", str(jobs)])

        stage = Path(self.build_temp).resolve() / "stage"
        if stage.exists():
            shutil.rmtree(stage)
        for component in ("Python", "PdfHelper"):
            self.run_cmake(["cmake", "--install", str(folder), "--component", component, "--prefix", str(stage)])

        package = stage / package_dir / "velbrin"
        target = Path(self.build_lib) / "velbrin"
        if target.exists():
            shutil.rmtree(target)
        shutil.copytree(package, target)

        helpers = sorted(str(path) for path in (stage / helpers_dir).glob("*"))
        if helpers:
            self.distribution.data_files = [(helpers_dir, helpers)]

    def configure(self) -> Path:
        tag = sysconfig.get_config_var("SOABI") or "python"
        key = hashlib.sha256(interpreter().encode()).hexdigest()[:8]
        folder = PIP_BUILD / f"cmake-{tag}-{key}"
        self.run_cmake(
            [
                "cmake",
                "-S",
                str(SOURCE),
                "-B",
                str(folder),
                "-DCMAKE_BUILD_TYPE=Release",
                f"-DPython3_EXECUTABLE={interpreter()}",
                f"-DVELBRIN_PYTHON_INSTALL_DIR={PACKAGE_DIR}",
                "-DVELBRIN_BUILD_TESTS=OFF",
                "-DVELBRIN_BUILD_BENCHMARKS=OFF",
                "-DVELBRIN_BUILD_JNI=OFF",
                "-DVELBRIN_BUILD_PYTHON=ON",
            ]
        )
        return folder

    def run_cmake(self, command: list) -> None:
        print(" ".join(command), flush=True)
        try:
            subprocess.run(command, check=True)
        except FileNotFoundError:
            raise SystemExit("setup.py: cmake is not installed (Debian's cmake package)") from None
        except subprocess.CalledProcessError as error:
            raise SystemExit(f"setup.py: {' '.join(command)} failed with status {error.returncode}") from None


PIP_BUILD.mkdir(parents=True, exist_ok=True)
setup(
    version=project_version(),
    ext_modules=[Extension("velbrin._velbrin", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    packages=[],
    options={
        "build": {"build_base": str(PIP_BUILD / "setuptools")},
        "egg_info": {"egg_base": str(PIP_BUILD)},
    },
    zip_safe=False,
)
