# Debian packages, one per install component:
#   cpack --config <build>/CPackConfig.cmake -G DEB
# gives libvelbrindynlib1 (the shared library), libvelbrindynlib-dev (headers,
# CMake package, pkg-config file), libvelbrindynlib-java (the jar and the
# library's link for the JVM), docindex (the tool), and where the engine is
# built libvelbrinscan1 and libvelbrinscan-dev (the scanning library, its
# header and pkg-config file), velbrin-pdf-text (the PDF helper) and
# python3-velbrin (the Python package), all of the project's version.
# Packages are built for the /usr prefix; configure with
# -DCMAKE_INSTALL_PREFIX=/usr for Debian's multiarch library folder, and with
# the flags of `dpkg-buildflags` for Debian's hardening (as
# scripts/test-install.sh does).
#
# Each package's /usr/share/doc/<package> holds a machine-readable copyright
# file (what the package ships, and the licences of the code compiled into
# it), the project's changelog as changelog.gz and a changelog.Debian.gz;
# man pages are compressed (packaging/debian/PreBuild.cmake). The shared
# libraries' packages ask dpkg's ldconfig trigger instead of running ldconfig
# from maintainer scripts (packaging/debian/PostBuild.cmake), so that
# `dpkg -r` leaves nothing, not even a package in the config-files state: no
# package has configuration files. python3-velbrin compiles its modules
# after installing and removes the compiled files before removal, as
# Debian's Python packages do.
#
# lintian reports no error or warning on these packages (the install test
# fails on either). Overridden in every package, with the reason in the
# override file: initial-upload-closes-no-bugs (no package here is uploaded
# to Debian, so there is no bug for its first changelog entry to close).
# What it reports for information, and why it stays:
#   no-symbols-control-file  the libraries' packages carry a shlibs file
#     (">=" the version that built a program): the C interfaces only gain
#     functions within a major version, so a symbols file would say no more.
# Built without dpkg-buildflags' flags, every binary is also reported for
# hardening-no-bindnow and hardening-no-fortify-functions.
if(NOT VELBRIN_TOP_LEVEL)
  return()
endif()

# Values reach CPack as written (regular expressions keep their backslashes).
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_PACKAGE_NAME velbrindynlib)
set(CPACK_PACKAGE_VENDOR "Velbrin")
set(CPACK_PACKAGE_CONTACT "Velbrin maintainers <maintainers@velbrin.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_INSTALL_DIRECTORY ${PROJECT_NAME})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The pkg-config file is written for the prefix the install runs with, which
# must be /usr, not CPack's staging folder.
set(CPACK_SET_DESTDIR ON)
# Stripped as Debian strips (packaging/debian/PreBuild.cmake).
set(CPACK_STRIP_FILES OFF)
# `make package_source`: the source tree without build folders.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION})
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build/" "/out/" "\\.swp$")

# Only the project's own components: nothing a test dependency would install.
get_cmake_property(_velbrin_components COMPONENTS)
set(CPACK_COMPONENTS_ALL)
foreach(component Runtime Development Java Tool ScanRuntime ScanDevelopment PdfHelper Python)
  if(component IN_LIST _velbrin_components)
    list(APPEND CPACK_COMPONENTS_ALL ${component})
  endif()
endforeach()

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${CPACK_PACKAGE_CONTACT})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Dependencies on shared libraries found by dpkg-shlibdeps (ICU, libarchive,
# GMime, libxml2 for the tool; poppler for the PDF helper only; the C++
# runtime for the library).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(_velbrin_deb_version "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
set(_velbrin_runtime_package libvelbrindynlib${PROJECT_VERSION_MAJOR})
# Each description: the synopsis, then the extended text (CPack indents it
# and marks the empty line between paragraphs).
set(_velbrin_about "VelbrinDynLib loads an index file of registered documents (their sizes,
digests and text fingerprints) and answers which of them a content matches:
exactly, by digest, or partially, by the share of a document's fingerprints
found in a text. It is called through plain C functions and from Java.")

# The Debian-only steps around CPack's own (packaging/debian): the staged
# files made as Debian wants them, and the ldconfig scripts CPack writes for
# a shared library replaced by the trigger.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/debian/PreBuild.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/debian/PostBuild.cmake)
set(CPACK_VELBRIN_SOURCE_PACKAGE ${CPACK_PACKAGE_NAME})
set(CPACK_VELBRIN_TRIGGERED_PACKAGES)
set(_velbrin_ldconfig_trigger ${PROJECT_BINARY_DIR}/package/debian/ldconfig/triggers)
file(WRITE ${_velbrin_ldconfig_trigger} "activate-noawait ldconfig\n")

# The project's own code, in every package: its licence is LICENSE's, which
# the copyright files name as Debian's common licence.
set(VELBRIN_COPYRIGHT "2027 ${CPACK_PACKAGE_VENDOR} maintainers")
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE _velbrin_licence_head LIMIT_COUNT 4)
if(NOT _velbrin_licence_head MATCHES "Apache License;[ ]*Version 2.0,")
  message(FATAL_ERROR "LICENSE is not the Apache License 2.0 that the packages' copyright files give")
endif()

# velbrin_deb_package(<component> <package> SHIPS <what>
#                     [LICENSE <licence of the whole>] [COMMENT <text>] [EMBEDS <code>...])
# Installs the package's copyright file (DEP-5) and the project's changelog
# in share/doc/<package>, with the component. SHIPS says what the package
# holds; EMBEDS names the header-only libraries compiled into it (CLI11,
# nlohmann-json, pybind11), each a Files paragraph with its licence.
set(_velbrin_licences ${PROJECT_SOURCE_DIR}/packaging/debian/licenses)
set(_velbrin_embed_CLI11
    "/usr/include/CLI/*|2017-2021 University of Cincinnati, developed by Henry Schreiner under NSF AWARD 1414736 and by the respective contributors|BSD-3-clause|libcli11-dev")
set(_velbrin_embed_nlohmann-json
    "/usr/include/nlohmann/*|2013-2022 Niels Lohmann <https://nlohmann.me>|Expat|nlohmann-json3-dev")
set(_velbrin_embed_pybind11
    "/usr/include/pybind11/*|2016 Wenzel Jakob <wenzel.jakob@epfl.ch>|BSD-3-clause-pybind11|pybind11-dev")
# A paragraph of words as lines of at most 76 characters.
function(_velbrin_wrap text out)
  string(REGEX REPLACE "[ \n]+" ";" words "${text}")
  set(wrapped "")
  set(line "")
  foreach(word IN LISTS words)
    string(LENGTH "${line} ${word}" length)
    if(line STREQUAL "")
      set(line "${word}")
    elseif(length GREATER 76)
      string(APPEND wrapped "${line}\n")
      set(line "${word}")
    else()
      string(APPEND line " ${word}")
    endif()
  endforeach()
  set(${out} "${wrapped}${line}" PARENT_SCOPE)
endfunction()
# A text as the indented continuation of a DEP-5 field.
function(_velbrin_dep5_text text out)
  string(REGEX REPLACE "\n+$" "" text "${text}")
  string(REPLACE "\n\n" "\n.\n" text "${text}")
  string(REPLACE "\n" "\n " text "${text}")
  set(${out} " ${text}" PARENT_SCOPE)
endfunction()
function(velbrin_deb_package component package)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "SHIPS;LICENSE;COMMENT" "EMBEDS")
  set(text "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
Upstream-Contact: ${CPACK_PACKAGE_CONTACT}
")
  set(comment "${package} ships ${arg_SHIPS}, part of ${PROJECT_NAME} ${PROJECT_VERSION}.")
  if(arg_EMBEDS)
    string(REPLACE ";" " and " embeds "${arg_EMBEDS}")
    string(APPEND comment
           " The header-only libraries ${embeds} are compiled into it: their files are named as their Debian packages install them.")
  endif()
  if(arg_COMMENT)
    string(APPEND comment " ${arg_COMMENT}")
  endif()
  if(arg_LICENSE)
    string(APPEND text "License: ${arg_LICENSE}\n")
  endif()
  _velbrin_wrap("${comment}" comment)
  _velbrin_dep5_text("${comment}" comment)
  string(APPEND text "Comment:\n${comment}\n\nFiles: *\nCopyright: ${VELBRIN_COPYRIGHT}\nLicense: Apache-2.0\n")
  set(licences)
  foreach(embed IN LISTS arg_EMBEDS)
    string(REPLACE "|" ";" fields "${_velbrin_embed_${embed}}")
    list(GET fields 0 files)
    list(GET fields 1 holders)
    list(GET fields 2 licence)
    list(GET fields 3 from)
    string(APPEND text "\nFiles: ${files}\nCopyright: ${holders}\nLicense: ${licence}\nComment: ${embed}, from ${from}\n")
    list(APPEND licences ${licence})
  endforeach()
  string(APPEND text "
License: Apache-2.0
 Licensed under the Apache License, Version 2.0 (the \"License\"); you may not
 use these files except in compliance with the License.
 .
 On Debian systems, the complete text of the Apache License, Version 2.0 can
 be found in \"/usr/share/common-licenses/Apache-2.0\".
")
  if(arg_LICENSE STREQUAL "GPL-3")
    string(APPEND text "
License: GPL-3
 This program is free software: you can redistribute it and/or modify it
 under the terms of the GNU General Public License as published by the Free
 Software Foundation, version 3.
 .
 On Debian systems, the complete text of the GNU General Public License,
 version 3, can be found in \"/usr/share/common-licenses/GPL-3\".
")
  endif()
  list(REMOVE_DUPLICATES licences)
  foreach(licence IN LISTS licences)
    file(READ ${_velbrin_licences}/${licence} licence_text)
    _velbrin_dep5_text("${licence_text}" licence_text)
    string(APPEND text "\nLicense: ${licence}\n${licence_text}\n")
  endforeach()
  set(copyright ${PROJECT_BINARY_DIR}/package/debian/${package}/copyright)
  file(WRITE ${copyright} "${text}")
  install(FILES ${copyright} ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package} PARENT_SCOPE)
endfunction()

velbrin_deb_package(Runtime ${_velbrin_runtime_package} SHIPS "the shared library libVelbrinDynLib")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${_velbrin_ldconfig_trigger})
list(APPEND CPACK_VELBRIN_TRIGGERED_PACKAGES ${_velbrin_runtime_package})
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "recognise registered documents in content - shared library
${_velbrin_about}

This package holds the shared library.")

velbrin_deb_package(Development libvelbrindynlib-dev
  SHIPS "the C and C++ headers, the CMake package, the pkg-config file velbrindynlib.pc and the library's name link")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${_velbrin_runtime_package} (= ${_velbrin_deb_version})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "recognise registered documents in content - development files
${_velbrin_about}

This package holds the C and C++ header, the CMake package
(find_package(VelbrinDynLib), target VelbrinDynLib::VelbrinDynLib) and the
pkg-config file (velbrindynlib).")

if(Java IN_LIST CPACK_COMPONENTS_ALL)
  velbrin_deb_package(Java libvelbrindynlib-java
    SHIPS "the Java API velbrin-docindex.jar and the links to the shared libraries where the JVM looks for them")
endif()
set(CPACK_DEBIAN_JAVA_PACKAGE_SECTION java)
set(CPACK_DEBIAN_JAVA_PACKAGE_DEPENDS "${_velbrin_runtime_package} (= ${_velbrin_deb_version})")
set(CPACK_DEBIAN_JAVA_DESCRIPTION "recognise registered documents in content - Java API
${_velbrin_about}

This package holds the Java API (velbrin-docindex.jar: DocumentIndexHandle,
and ScanIndex over VelbrinScan) and links the shared libraries where the JVM
finds them.")

if(Tool IN_LIST CPACK_COMPONENTS_ALL)
  velbrin_deb_package(Tool docindex SHIPS "the program docindex, its manual page and its bash completion"
    EMBEDS CLI11 nlohmann-json)
endif()
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "register documents in an index and find them in content
docindex builds index files from files and folders (texts, and the text of
PDF, Office and OpenDocument files, HTML, e-mail and archives), matches
inputs against them exactly and partially, and shows and verifies what an
index holds.")

# The PDF text helper: poppler is GPL-licensed, so it is linked into this
# program only, which docindex and the scanning library start for every
# PDF; its own package, so that the GPL covers that program alone.
if(TARGET velbrin-pdf-text)
  if(IS_ABSOLUTE "${VELBRIN_INSTALL_HELPERDIR}")
    set(_velbrin_helper_dir ${VELBRIN_INSTALL_HELPERDIR})
  else()
    set(_velbrin_helper_dir ${CMAKE_INSTALL_PREFIX}/${VELBRIN_INSTALL_HELPERDIR})
  endif()
  velbrin_deb_package(PdfHelper velbrin-pdf-text SHIPS "the program ${_velbrin_helper_dir}/velbrin-pdf-text"
    LICENSE GPL-3
    COMMENT "The program links poppler (libpoppler, libpoppler-cpp), which is licensed under the GNU General Public License, version 2 or version 3: the program as built is therefore distributed under the GNU General Public License, version 3. Its own source code is available under the Apache License, Version 2.0, as the rest of ${PROJECT_NAME}.")
  set(CPACK_DEBIAN_PDFHELPER_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PDFHELPER_DESCRIPTION "text of PDF files for docindex and VelbrinScan (GPL)
velbrin-pdf-text reads one PDF file on its standard input and writes the
text of its pages, or why there is none (an encrypted or damaged file), on
its standard output. docindex and the scanning library libVelbrinScan start
it, from ${_velbrin_helper_dir}, for every PDF they extract, bounded in
time and memory; without it a PDF is matched by its bytes only.

It links poppler and is therefore distributed under the GNU General Public
License, version 3; nothing else of VelbrinDynLib links poppler.")
  set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "velbrin-pdf-text (= ${_velbrin_deb_version})")
endif()

# The scanning library: the engine behind a C interface. Its CMake package
# file stays with the other package files in libvelbrindynlib-dev, which the
# development package therefore depends on.
if(TARGET VelbrinScan)
  set(_velbrin_scan_package libvelbrinscan${PROJECT_VERSION_MAJOR})
  set(_velbrin_scan_about "VelbrinScan gives a program the answers docindex match gives: it opens an
index or a shard set with its manifest, and scans files, byte buffers and
texts through the same extraction (PDF, Office, HTML, e-mail, archives),
decoding and normalisation, answering by document with names and scores.
It also builds indexes. It is called through plain C functions.")

  # The jar's scan classes load libVelbrinScan.
  string(APPEND CPACK_DEBIAN_JAVA_PACKAGE_DEPENDS ", ${_velbrin_scan_package} (= ${_velbrin_deb_version})")

  velbrin_deb_package(ScanRuntime ${_velbrin_scan_package} SHIPS "the shared library libVelbrinScan"
    EMBEDS nlohmann-json)
  set(CPACK_DEBIAN_SCANRUNTIME_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_SCANRUNTIME_PACKAGE_CONTROL_EXTRA ${_velbrin_ldconfig_trigger})
  list(APPEND CPACK_VELBRIN_TRIGGERED_PACKAGES ${_velbrin_scan_package})
  if(TARGET velbrin-pdf-text)
    set(CPACK_DEBIAN_SCANRUNTIME_PACKAGE_DEPENDS "velbrin-pdf-text (= ${_velbrin_deb_version})")
  endif()
  set(CPACK_DEBIAN_SCANRUNTIME_DESCRIPTION "scan content against an index as docindex does - shared library
${_velbrin_scan_about}

This package holds the shared library.")

  velbrin_deb_package(ScanDevelopment libvelbrinscan-dev
    SHIPS "the header VelbrinScan.h, the pkg-config file velbrinscan.pc and the library's name link")
  set(CPACK_DEBIAN_SCANDEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_SCANDEVELOPMENT_PACKAGE_DEPENDS
      "${_velbrin_scan_package} (= ${_velbrin_deb_version}), libvelbrindynlib-dev (= ${_velbrin_deb_version})")
  set(CPACK_DEBIAN_SCANDEVELOPMENT_DESCRIPTION "scan content against an index as docindex does - development files
${_velbrin_scan_about}

This package holds the C header (VelbrinScan.h) and the pkg-config file
(velbrinscan); the CMake component (find_package(VelbrinDynLib COMPONENTS
Scan), target VelbrinDynLib::Scan) comes with libvelbrindynlib-dev.")
endif()

# The Python package, for the interpreter the module was built for (Debian's
# python3: its extension modules load into that minor version only).
if(Python IN_LIST CPACK_COMPONENTS_ALL)
  find_package(Python3 COMPONENTS Interpreter)
  velbrin_deb_package(Python python3-velbrin
    SHIPS "the Python package velbrin (its extension module _velbrin and its Python files)"
    EMBEDS pybind11 nlohmann-json)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(_velbrin_python ${Python3_VERSION_MAJOR}.${Python3_VERSION_MINOR})
  math(EXPR _velbrin_python_next "${Python3_VERSION_MINOR} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${_velbrin_python}), python3 (<< ${Python3_VERSION_MAJOR}.${_velbrin_python_next})")
  # velbrin.dask needs distributed; PDF text comes from the helper.
  set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-distributed")
  if(TARGET velbrin-pdf-text)
    string(APPEND CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS ", velbrin-pdf-text (= ${_velbrin_deb_version})")
  endif()
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/debian/python3-velbrin/postinst
      ${PROJECT_SOURCE_DIR}/packaging/debian/python3-velbrin/prerm)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION "scan content against an index as docindex does - Python 3
The Python package velbrin gives a program the answers docindex match gives:
it opens an index or a shard set with its manifest, and scans files, bytes
and texts through the same extraction (PDF, Office, HTML, e-mail, archives),
decoding and normalisation, answering by document with names and scores.

This package holds the Python package velbrin (import velbrin): scans of
files, bytes and texts, index builds, and scans spread over a Dask cluster
(velbrin.dask, with python3-distributed).")
endif()

include(CPack)
