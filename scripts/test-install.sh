#!/usr/bin/env bash
# Installs the project the two ways a user does and uses what was installed:
#  1. `cmake --install` into a temporary prefix: the files are checked, and the
#     consumers of tests/consumer (C through find_package and through
#     pkg-config, C++, Java through the installed jar; the scanning library's
#     C and C++ consumers, whose output must be docindex match --json's) are
#     built against that prefix and run against a real index; a prefix
#     without the scanning library must refuse find_package's Scan component;
#  2. the Debian packages made by CPack, installed with dpkg: docindex and the
#     same consumers run against the system install (Java with no
#     -Djava.library.path), then `dpkg --purge` must leave none of the
#     packages' files behind.
# The build is a Release build for the /usr prefix (so the packages use
# Debian's multiarch library folder) in build/install, or in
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
  velbrin-pdf-text)
installed_packages() {
  local package
  for package in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      echo "$package"
    fi
  done
}
# Leaves the machine as it was, whatever step failed.
cleanup() {
  local left
  left=$(installed_packages)
  if [ -n "$left" ]; then
    # shellcheck disable=SC2086
    as_root dpkg --purge $left >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

say "configure and build ($build)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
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
for deb in "${debs[@]}"; do
  package=$(dpkg-deb -f "$deb" Package)
  dpkg-deb --fsys-tarfile "$deb" | tar -x -O "./usr/share/doc/$package/copyright" >/dev/null 2>&1 ||
    case $package in libvelbrinscan*) fail "$package has no copyright file" ;; esac
done
if printf '%s\n' "${debs[@]}" | grep -q "/docindex_"; then
  for library in libicu libarchive libgmime-3.0 libxml2 "velbrin-pdf-text (= $version-"; do
    field docindex Depends | grep -qF "$library" || fail "the docindex package does not depend on $library"
  done
fi
# Poppler (GPL) is the PDF helper's alone: the tool and the scanning library
# start the helper and link none of it.
field velbrin-pdf-text Depends | grep -q libpoppler-cpp || fail "velbrin-pdf-text does not depend on libpoppler-cpp"
field libvelbrinscan$major Depends | grep -qF "velbrin-pdf-text (= $version-" ||
  fail "libvelbrinscan$major does not depend on the PDF helper it starts"
for package in docindex "libvelbrinscan$major"; do
  if printf '%s\n' "${debs[@]}" | grep -q "/${package}_" && field "$package" Depends | grep -q libpoppler; then
    fail "$package depends on poppler itself"
  fi
done

if [ -n "$(installed_packages)" ]; then
  echo "purging packages left by an earlier run: $(installed_packages | xargs)" >&2
  # shellcheck disable=SC2046
  as_root dpkg --purge $(installed_packages) >/dev/null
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

say "dpkg --purge"
# shellcheck disable=SC2046
as_root dpkg --purge $(installed_packages) >/dev/null
left=()
while read -r path; do
  if [ -e "$path" ] || [ -L "$path" ]; then left+=("$path"); fi
done <"$work/new-paths"
[ ${#left[@]} -eq 0 ] || fail "left after dpkg --purge: ${left[*]}"
echo "install test passed: $(printf '%s\n' "${debs[@]}" | xargs -n 1 basename | xargs)" >&2
