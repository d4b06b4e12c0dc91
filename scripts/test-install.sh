#!/usr/bin/env bash
# Installs the project the two ways a user does and uses what was installed:
#  1. `cmake --install` into a temporary prefix: the files are checked, and the
#     consumers of tests/consumer (C through find_package and through
#     pkg-config, C++, Java through the installed jar; the scanning library's
#     C and C++ consumers, whose output must be docindex match --json's) are
#     built against that prefix and run against a real index; a prefix
#     without the scanning library must refuse find_package's Scan component;
#  2. the Debian packages made by CPack, checked by lintian (no error or
#     warning) and installed with dpkg: docindex and the same consumers run
#     against the system install (Java with no -Djava.library.path), the
#     Python package is imported by Debian's python3 from outside the tree
#     and scans as docindex does, alone and on a Dask cluster; then `dpkg -r`
#     must leave none of the packages known to dpkg, in any state, and none
#     of their files behind;
#  3. the Python package installed with pip into a virtual environment
#     (scripts/test-python-package.sh).
# The build is a Release build for the /usr prefix (so the packages use
# Debian's multiarch library folder), with the flags Debian builds its
# packages with (dpkg-buildflags, all hardening on), in build/install, or in
# $VELBRIN_INSTALL_BUILD_DIR. Installing the packages needs root (sudo
# otherwise).
# Usage: scripts/test-install.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=${VELBRIN_INSTALL_BUILD_DIR:-$root/build/install}
work=$(mktemp -d "${TMPDIR:-/tmp}/velbrin-install.XXXXXX")

say() { echo "=== install: $*" >&2; }
fail() { echo "test-install: $*" >&2; exit 1; }
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

packages=(libvelbrindynlib1 libvelbrindynlib-dev libvelbrindynlib-java docindex libvelbrinscan1 libvelbrinscan-dev
  velbrin-pdf-text python3-velbrin)
installed_packages() {
  local package
  for package in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      echo "$package"
    fi
  done
}
# The packages dpkg knows of in any state (installed, half-installed,
# config-files, even not installed: what `dpkg -l` would list), with that
# state.
known_packages() {
  local package status
  for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$package" 2>/dev/null) || continue
    echo "$package (${status%% *})"
  done
}
# Leaves the machine as it was, whatever step failed.
cleanup() {
  local left
  left=$(known_packages | cut -d' ' -f1)
  if [ -n "$left" ]; then
    # shellcheck disable=SC2086
    as_root dpkg --purge $left >/dev/null || true
  fi
  # What the packages added and removing them left (the deepest first):
  # none of it was there before, and no other package has it since.
  if [ -f "$work/new-paths" ]; then
    sort -r "$work/new-paths" | while read -r path; do
      if { [ -e "$path" ] || [ -L "$path" ]; } && dpkg-query -S "$path" >/dev/null 2>&1; then
        continue
      elif [ -L "$path" ] || [ -f "$path" ]; then
        as_root rm -f -- "$path"
      elif [ -d "$path" ]; then
        as_root rm -rf -- "$path"
      fi
    done
  fi
  rm -rf "$work"
}
trap cleanup EXIT

say "configure and build ($build)"
# Debian's flags: the stack protector, _FORTIFY_SOURCE, relocations read-only
# and bound at start. The build type's -O3 comes after their -O2; their -g
# is left out, since the packages are stripped of what it adds.
buildflag() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1" | sed -E 's/(^| )-g( |$)/ /'; }
cflags="$(buildflag CFLAGS) $(buildflag CPPFLAGS)"
cxxflags="$(buildflag CXXFLAGS) $(buildflag CPPFLAGS)"
ldflags=$(buildflag LDFLAGS)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DCMAKE_SHARED_LINKER_FLAGS="$ldflags" -DCMAKE_MODULE_LINKER_FLAGS="$ldflags" \
  -DVELBRIN_BUILD_TESTS=OFF -DVELBRIN_BUILD_BENCHMARKS=OFF -DVELBRIN_JAVA_TESTS=OFF \
  -DVELBRIN_EXTRACTORS=ON >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; fail "the build does not configure"; }
cmake --build "$build" -j"$(nproc)" >>"$work/build.log" 2>&1 || { tail -n 60 "$work/build.log" >&2; fail "the build failed"; }

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
version=$(cache_value CMAKE_PROJECT_VERSION)
libdir=$(cache_value CMAKE_INSTALL_LIBDIR)
major=${version%%.*}
if [ -z "$version" ] || [ -z "$libdir" ]; then fail "no version or library folder in $build/CMakeCache.txt"; fi

# A real index of three short texts, built by the build tree's docindex. Raw
# text is matched as it is, so the consumers need no normaliser.
index=$work/texts.idx
sample=$root/tests/consumer/texts/orchard.txt
"$build/tools/docindex/docindex" build --quiet --normalize none -o "$index" tests/consumer/texts >/dev/null
# A registered text's digest: the MD5 of its code units, high byte first.
digest=$(iconv -f UTF-8 -t UTF-16BE "$sample" | md5sum | cut -c1-32)
# What the scanning library's consumers must print: the tool's lines for the
# registered texts, an archive (members first) and a PDF, whose text comes
# from the helper that the code which reads it finds beside itself.
scan_inputs=(tests/consumer/texts/*.txt tests/formats/fixtures/bundle.tar.gz tests/formats/fixtures/contract.pdf)
"$build/tools/docindex/docindex" match --json "$index" "${scan_inputs[@]}" >"$work/scan.expected" || true
[ -s "$work/scan.expected" ] || fail "docindex match --json printed nothing"
# check_pdf_read FILE WHO: the PDF's line in FILE says its text was read.
check_pdf_read() {
  grep '"kind":"pdf"' "$1" | grep -qv 'helper program' || { cat "$1" >&2; fail "$2 does not read the PDF's text"; }
}
check_pdf_read "$work/scan.expected" "the build tree's docindex"

# check_consumers NAME JAVA_OPTION... : builds the consumers against the
# library that CMake, pkg-config and the JVM find in the current environment,
# and runs each against the index.
check_consumers() {
  local name=$1 out=$work/$1
  shift
  cmake -S tests/consumer -B "$out/cmake" -DCMAKE_BUILD_TYPE=Release -DVELBRIN_REQUIRE_SCAN=ON >"$out.log" 2>&1 ||
    { cat "$out.log" >&2; fail "$name: the CMake consumer does not configure"; }
  cmake --build "$out/cmake" >>"$out.log" 2>&1 || { cat "$out.log" >&2; fail "$name: the CMake consumer does not build"; }
  "$out/cmake/consumer_c" "$index" "$sample" >/dev/null || fail "$name: the C consumer (find_package) found no match"
  "$out/cmake/consumer_cpp" "$index" "$sample" "$digest" >/dev/null || fail "$name: the C++ consumer found no match"

  # shellcheck disable=SC2046
  cc -std=c99 -Wall -Wextra -Werror -o "$out/consumer_pkgconfig" tests/consumer/consumer.c \
    $(pkg-config --cflags --libs velbrindynlib) || fail "$name: the C consumer does not build with pkg-config"
  "$out/consumer_pkgconfig" "$index" "$sample" >/dev/null || fail "$name: the C consumer (pkg-config) found no match"

  # shellcheck disable=SC2046
  cc -std=c99 -Wall -Wextra -Werror -pthread -o "$out/scan_consumer_pkgconfig" tests/consumer/scan_consumer.c \
    $(pkg-config --cflags --libs velbrinscan) || fail "$name: the scan consumer does not build with pkg-config"
  local consumer
  for consumer in "$out/cmake/scan_consumer_c" "$out/cmake/scan_consumer_cpp" "$out/scan_consumer_pkgconfig"; do
    "$consumer" "$index" "${scan_inputs[@]}" >"$out/scan.out" 2>"$out/scan.err" ||
      { cat "$out/scan.err" >&2; fail "$name: $(basename "$consumer") failed"; }
    cmp -s "$out/scan.out" "$work/scan.expected" ||
      { diff "$work/scan.expected" "$out/scan.out" >&2; fail "$name: $(basename "$consumer") does not print docindex's lines"; }
  done

  local jar=$jardir/velbrin-docindex.jar
  javac --release 17 -Xlint:all -Werror -d "$out/java" -cp "$jar" tests/consumer/ConsumerCheck.java
  java -Xcheck:jni "$@" -cp "$jar:$out/java" ConsumerCheck "$index" "$sample" >"$out/java.out" ||
    fail "$name: the Java consumer found no match"
  grep -qx "velbrin-docindex $version" "$out/java.out" || fail "$name: the jar's manifest does not say $version"
  javac --release 17 -Xlint:all -Werror -d "$out/java" -cp "$jar" tests/consumer/ScanConsumerCheck.java
  java -Xcheck:jni "$@" -cp "$jar:$out/java" ScanConsumerCheck "$index" "${scan_inputs[@]}" >"$out/java-scan.out" ||
    fail "$name: the Java scan consumer failed"
  cmp -s "$out/java-scan.out" "$work/scan.expected" ||
    { diff "$work/scan.expected" "$out/java-scan.out" >&2; fail "$name: the Java scan consumer does not print docindex's lines"; }
  echo "$name: C (find_package and pkg-config), C++ and Java consumers matched; the C, C++ and Java scan consumers printed docindex's lines" >&2
}

say "cmake --install into a temporary prefix"
prefix=$work/installed
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in "$libdir/libVelbrinDynLib.so.$version" "$libdir/libVelbrinDynLib.so.$major" "$libdir/libVelbrinDynLib.so" \
  include/VelbrinDynLib.h include/VelbrinDynLibVersion.h \
  "$libdir/cmake/VelbrinDynLib/VelbrinDynLibConfig.cmake" "$libdir/cmake/VelbrinDynLib/VelbrinDynLibConfigVersion.cmake" \
  "$libdir/pkgconfig/velbrindynlib.pc" "share/java/velbrin-docindex-$version.jar" share/java/velbrin-docindex.jar \
  "$libdir/jni/libVelbrinDynLib.so" \
  "$libdir/libVelbrinScan.so.$version" "$libdir/libVelbrinScan.so.$major" "$libdir/libVelbrinScan.so" \
  include/VelbrinScan.h "$libdir/pkgconfig/velbrinscan.pc" "$libdir/cmake/VelbrinDynLib/VelbrinDynLibScanTargets.cmake" \
  "$libdir/jni/libVelbrinScan.so"; do
  [ -e "$prefix/$file" ] || fail "not installed: $file"
done
readelf -d "$prefix/$libdir/libVelbrinDynLib.so.$version" | grep -q "SONAME.*\[libVelbrinDynLib.so.$major\]" ||
  fail "the installed library's SONAME is not libVelbrinDynLib.so.$major"
readelf -d "$prefix/$libdir/libVelbrinScan.so.$version" | grep -q "SONAME.*\[libVelbrinScan.so.$major\]" ||
  fail "the installed scanning library's SONAME is not libVelbrinScan.so.$major"
grep -q "VELBRIN_VERSION_STRING \"$version\"" "$prefix/include/VelbrinDynLibVersion.h" ||
  fail "the installed version header does not say $version"
[ "$(PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig pkg-config --modversion velbrindynlib)" = "$version" ] ||
  fail "the pkg-config file does not say $version"

# The tool and the scanning library installed under a prefix that is not
# the one built for find the helper installed beside them.
if [ -x "$prefix/bin/docindex" ]; then
  LD_LIBRARY_PATH=$prefix/$libdir "$prefix/bin/docindex" match --json "$index" "${scan_inputs[@]}" \
    >"$work/prefix-tool.out" || true
  cmp -s "$work/prefix-tool.out" "$work/scan.expected" ||
    { diff "$work/scan.expected" "$work/prefix-tool.out" >&2; fail "the docindex installed under a prefix prints other lines"; }
fi
jardir=$prefix/share/java
CMAKE_PREFIX_PATH=$prefix PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig LD_LIBRARY_PATH=$prefix/$libdir \
  check_consumers prefix "-Djava.library.path=$prefix/$libdir/jni"
rm -rf "$prefix"

say "a prefix without the scanning library"
bare=$work/bare
for component in Runtime Development; do
  cmake --install "$build" --prefix "$bare" --component "$component" >/dev/null
done
mkdir -p "$work/asks-scan"
cat >"$work/asks-scan/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(AsksScan LANGUAGES C)
find_package(VelbrinDynLib CONFIG REQUIRED ${COMPONENTS})
CMAKE
CMAKE_PREFIX_PATH=$bare cmake -S "$work/asks-scan" -B "$work/asks-scan/plain" >/dev/null 2>&1 ||
  fail "find_package(VelbrinDynLib) fails in a prefix without the scanning library"
if CMAKE_PREFIX_PATH=$bare cmake -S "$work/asks-scan" -B "$work/asks-scan/scan" -DCOMPONENTS="COMPONENTS;Scan" \
  >"$work/asks-scan.log" 2>&1; then
  fail "find_package(VelbrinDynLib COMPONENTS Scan) succeeds where the scanning library is not installed"
fi
grep -q "the Scan component" "$work/asks-scan.log" ||
  { cat "$work/asks-scan.log" >&2; fail "find_package does not say the Scan component is missing"; }
rm -rf "$bare"

say "Debian packages"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=()
for package in "${packages[@]}"; do
  deb=$(find "$build/packages" -maxdepth 1 -name "${package}_${version}-*.deb" | head -n 1)
  if [ -z "$deb" ]; then
    # The tool's package exists once its folder installs it.
    if [ "$package" = docindex ] && ! grep -q '"Tool"' "$build/tools/docindex/cmake_install.cmake"; then
      echo "no docindex package: tools/docindex installs nothing yet" >&2
      continue
    fi
    fail "no package $package in $build/packages"
  fi
  debs+=("$deb")
  echo "$(basename "$deb"): $(dpkg-deb -f "$deb" Depends)" >&2
done
field() { dpkg-deb -f "$(printf '%s\n' "${debs[@]}" | grep "/$1_")" "$2"; }
field libvelbrindynlib-dev Depends | grep -q "libvelbrindynlib$major (= $version-" ||
  fail "libvelbrindynlib-dev does not depend on its runtime of the same version"
field libvelbrindynlib-java Depends | grep -qF "libvelbrinscan$major (= $version-" ||
  fail "libvelbrindynlib-java does not depend on the scanning library its scan classes load"
for dependency in "libvelbrinscan$major (= $version-" "libvelbrindynlib-dev (= $version-"; do
  field libvelbrinscan-dev Depends | grep -qF "$dependency" || fail "libvelbrinscan-dev does not depend on $dependency"
done
# Each package's documents in its own /usr/share/doc/<package>, with a
# machine-readable copyright file; nothing for dpkg to keep after `dpkg -r`
# (no configuration files, no postrm); the libraries' packages run ldconfig
# through dpkg's trigger.
for deb in "${debs[@]}"; do
  package=$(dpkg-deb -f "$deb" Package)
  dpkg-deb --fsys-tarfile "$deb" | tar -t >"$work/contents"
  others=$(grep '^\./usr/share/doc/.' "$work/contents" | grep -v "^\./usr/share/doc/$package/" || true)
  [ -z "$others" ] || fail "$package has documents outside /usr/share/doc/$package: $(echo "$others" | xargs)"
  dpkg-deb --fsys-tarfile "$deb" | tar -x -O "./usr/share/doc/$package/copyright" >"$work/copyright" 2>/dev/null ||
    fail "$package has no /usr/share/doc/$package/copyright"
  head -n 1 "$work/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "$package's copyright file is not in the machine-readable format"
  case $package in
    velbrin-pdf-text) licence=GPL-3 ;;
    *) licence=Apache-2.0 ;;
  esac
  grep -qx "License: $licence" "$work/copyright" || fail "$package's copyright file does not give the licence $licence"
  rm -rf "$work/control" && dpkg-deb --control "$deb" "$work/control"
  for file in conffiles postrm; do
    [ ! -e "$work/control/$file" ] || fail "$package has a $file: dpkg would keep it after dpkg -r"
  done
  case $package in "libvelbrindynlib$major" | "libvelbrinscan$major")
    grep -qx 'activate-noawait ldconfig' "$work/control/triggers" 2>/dev/null || fail "$package asks no ldconfig trigger"
    [ ! -e "$work/control/postinst" ] || fail "$package has a postinst (ldconfig is the trigger's)" ;;
  esac
done
if printf '%s\n' "${debs[@]}" | grep -q "/docindex_"; then
  for library in libicu libarchive libgmime-3.0 libxml2 "velbrin-pdf-text (= $version-"; do
    field docindex Depends | grep -qF "$library" || fail "the docindex package does not depend on $library"
  done
fi
# Poppler (GPL) is the PDF helper's alone: the tool and the scanning library
# start the helper and link none of it.
field velbrin-pdf-text Depends | grep -q libpoppler-cpp || fail "velbrin-pdf-text does not depend on libpoppler-cpp"
field "libvelbrinscan$major" Depends | grep -qF "velbrin-pdf-text (= $version-" ||
  fail "libvelbrinscan$major does not depend on the PDF helper it starts"
for package in docindex "libvelbrinscan$major"; do
  if printf '%s\n' "${debs[@]}" | grep -q "/${package}_" && field "$package" Depends | grep -q libpoppler; then
    fail "$package depends on poppler itself"
  fi
done

say "lintian"
command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps.sh installs it)"
# Warnings fail as errors do: those that do not hold for these packages are
# overridden in them, each with its reason (packaging/debian/PreBuild.cmake).
lintian_status=0
lintian --fail-on error,warning --display-info "${debs[@]}" >"$work/lintian.out" 2>&1 || lintian_status=$?
grep -v '^running with root privileges' "$work/lintian.out" >&2 || true
[ "$lintian_status" -eq 0 ] || fail "lintian reports errors or warnings (above)"

if [ -n "$(known_packages)" ]; then
  echo "purging packages left by an earlier run: $(known_packages | xargs)" >&2
  # shellcheck disable=SC2046
  as_root dpkg --purge $(known_packages | cut -d' ' -f1) >/dev/null
fi
# What the packages will add, so that the purge can be checked against it.
for deb in "${debs[@]}"; do
  dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|; s|/$||' | grep -v '^$'
done | sort -u | while read -r path; do
  if [ ! -e "$path" ] && [ ! -L "$path" ]; then echo "$path"; fi
done >"$work/new-paths"

as_root dpkg -i "${debs[@]}" >/dev/null
if [ -x /usr/bin/docindex ]; then
  if /usr/bin/docindex --version >"$work/version.out" 2>&1; then
    grep -q "$version" "$work/version.out" || fail "docindex --version does not say $version: $(cat "$work/version.out")"
    cat "$work/version.out" >&2
  else
    /usr/bin/docindex --help >/dev/null || fail "the installed docindex does not run"
  fi
  /usr/bin/docindex match "$index" "$sample" >/dev/null || fail "the installed docindex does not match the sample"
fi
jardir=/usr/share/java
unset CMAKE_PREFIX_PATH PKG_CONFIG_PATH LD_LIBRARY_PATH
# Installed, the scanning library starts the installed PDF helper: the
# consumers must print what the installed docindex prints.
if [ -x /usr/bin/docindex ]; then
  /usr/bin/docindex match --json "$index" "${scan_inputs[@]}" >"$work/scan.expected" || true
  check_pdf_read "$work/scan.expected" "the installed docindex"
fi
check_consumers system

say "the installed Python package"
# Debian's python3 in isolated mode (no PYTHONPATH, no user site, not the
# script's folder), from a folder outside the tree, so that only the
# installed package can be imported; its scans, alone and on a Dask
# cluster, print the installed docindex's lines.
python_inputs=()
for input in "${scan_inputs[@]}"; do python_inputs+=("$root/$input"); done
/usr/bin/docindex match --json "$index" "${python_inputs[@]}" >"$work/python.expected" || true
cat "$work/python.expected" "$work/python.expected" >"$work/python.expected-twice"
mkdir "$work/elsewhere"
(cd "$work/elsewhere" && /usr/bin/python3 -I - "$index" "${python_inputs[@]}" >"$work/python.out" 2>"$work/python.err") <<'PYTHON' ||
import sys

import distributed
import velbrin
import velbrin.dask

index, inputs = sys.argv[1], sys.argv[2:]
if not velbrin.__file__.startswith("/usr/lib/python3/dist-packages/velbrin/"):
    sys.exit(f"velbrin was imported from {velbrin.__file__}")
with velbrin.Index(index) as opened:
    for result in opened.scan_file(inputs):
        print(result.json)
with distributed.LocalCluster(n_workers=1, processes=False, threads_per_worker=2, dashboard_address=None) as cluster:
    with distributed.Client(cluster) as client:
        for line in velbrin.dask.scan_lines(client, index, inputs):
            print(line)
PYTHON
  { cat "$work/python.err" >&2; fail "the installed Python package does not scan"; }
cmp -s "$work/python.out" "$work/python.expected-twice" ||
  { diff "$work/python.expected-twice" "$work/python.out" >&2; fail "the installed Python package does not print docindex's lines"; }
check_pdf_read "$work/python.out" "the installed Python package"
echo "python3-velbrin: imported from /usr/lib/python3/dist-packages, scanned alone and on a Dask cluster as docindex does" >&2

say "dpkg -r"
# Nothing is configuration, so removing is all it takes: dpkg forgets the
# packages (none left in the config-files state to purge) and their files.
# shellcheck disable=SC2046
as_root dpkg -r $(installed_packages) >/dev/null
known=$(known_packages)
[ -z "$known" ] || fail "dpkg still knows after dpkg -r: $(echo "$known" | xargs)"
left=()
while read -r path; do
  if [ -e "$path" ] || [ -L "$path" ]; then left+=("$path"); fi
done <"$work/new-paths"
[ ${#left[@]} -eq 0 ] || fail "left after dpkg -r: ${left[*]}"

# The Python package as pip installs it from the tree, in an environment of
# its own.
if [ -x scripts/test-python-package.sh ]; then
  say "the Python package installed with pip"
  scripts/test-python-package.sh "$build"
fi
echo "install test passed: $(printf '%s\n' "${debs[@]}" | xargs -n 1 basename | xargs)" >&2
