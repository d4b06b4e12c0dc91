#!/usr/bin/env bash
# Installs the Debian packages that building, testing and the demo need.
# Safe to run again: it only installs what is missing.
set -euo pipefail

packages=(
  cmake g++ make binutils            # build, and nm for the export check
  googletest libbenchmark-dev        # unit tests (built from source) and benchmarks
  libssl-dev                         # OpenSSL: a digest oracle in tests and benchmarks only
  g++-multilib                       # the 32-bit build
  openjdk-17-jdk-headless junit5     # the Java bridge and its tests in a real JVM
  libcli11-dev nlohmann-json3-dev    # the docindex tool
  groff-base                         # checking the docindex manual page (groff -man -ww)
  libicu-dev                         # ICU: text normalisation in the pipeline
  clang libclang-rt-dev              # the fuzz targets: clang's libFuzzer and sanitizer runtimes
  pkg-config                         # finding the extraction libraries; the installed .pc file's test
  libarchive-dev                     # extraction: zip, tar (and its compressed forms), 7z; OOXML and ODF containers
  libxml2-dev                        # extraction: the XML of OOXML and ODF, and HTML
  libpoppler-cpp-dev                 # extraction: text of PDF files
  libgmime-3.0-dev                   # extraction: e-mail (MIME) bodies and attachments
  dpkg-dev fakeroot lintian          # the Debian packages (CPack) and their install test
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine64  # the Windows DLLs, and their tests under wine
  wine32:i386                        # the 32-bit DLL's tests (in the same 64-bit wine prefix)
  libicu-dev:i386 libarchive-dev:i386 libxml2-dev:i386  # the 32-bit build's pipeline and docindex
  libgmime-3.0-dev:i386 libpoppler-cpp-dev:i386         # (multiarch: beside the amd64 ones)
  python3-dev pybind11-dev python3-pytest           # the Python package and its tests
  python3-distributed                # scanning on a Dask cluster
  python3-venv python3-pip python3-setuptools python3-wheel  # pip install of the package (scripts/test-python-package.sh)
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}" >&2
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
# The :i386 packages come from the i386 architecture of the same archive.
# Their -dev packages are Multi-Arch: same, installed beside the amd64 ones
# at the same version (apt brings an older amd64 one up to it).
if printf '%s\n' "${missing[@]}" | grep -q ':i386$' &&
   ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
