# Debian packages, one per install component:
#   cpack --config <build>/CPackConfig.cmake -G DEB
# gives libvelbrindynlib1 (the shared library), libvelbrindynlib-dev (headers,
# CMake package, pkg-config file), libvelbrindynlib-java (the jar and the
# library's link for the JVM), docindex (the tool), and where the engine is
# built libvelbrinscan1 and libvelbrinscan-dev (the scanning library, its
# header and pkg-config file), all of the project's version. Packages are built for the /usr prefix; configure with
# -DCMAKE_INSTALL_PREFIX=/usr for Debian's multiarch library folder.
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
set(CPACK_STRIP_FILES OFF)
# `make package_source`: the source tree without build folders.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION})
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build/" "/out/" "\\.swp$")

# Only the project's own components: nothing a test dependency would install.
get_cmake_property(_velbrin_components COMPONENTS)
set(CPACK_COMPONENTS_ALL)
foreach(component Runtime Development Java Tool ScanRuntime ScanDevelopment PdfHelper)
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

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${_velbrin_runtime_package})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "recognise registered documents in content - shared library
${_velbrin_about}

This package holds the shared library.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvelbrindynlib-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${_velbrin_runtime_package} (= ${_velbrin_deb_version})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "recognise registered documents in content - development files
${_velbrin_about}

This package holds the C and C++ header, the CMake package
(find_package(VelbrinDynLib), target VelbrinDynLib::VelbrinDynLib) and the
pkg-config file (velbrindynlib).")

set(CPACK_DEBIAN_JAVA_PACKAGE_NAME libvelbrindynlib-java)
set(CPACK_DEBIAN_JAVA_PACKAGE_SECTION java)
set(CPACK_DEBIAN_JAVA_PACKAGE_DEPENDS "${_velbrin_runtime_package} (= ${_velbrin_deb_version})")
set(CPACK_DEBIAN_JAVA_DESCRIPTION "recognise registered documents in content - Java API
${_velbrin_about}

This package holds the Java API (velbrin-docindex.jar: DocumentIndexHandle,
and ScanIndex over VelbrinScan) and links the shared libraries where the JVM
finds them.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME docindex)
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
  set(CPACK_DEBIAN_PDFHELPER_PACKAGE_NAME velbrin-pdf-text)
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
  file(WRITE ${PROJECT_BINARY_DIR}/package/velbrin-pdf-text/copyright
       "velbrin-pdf-text ships the program ${_velbrin_helper_dir}/velbrin-pdf-text, part of VelbrinDynLib "
       "${PROJECT_VERSION}.\n\n"
       "The program links poppler (libpoppler, libpoppler-cpp), which is licensed under the GNU General Public "
       "License, version 2 or version 3. The program as built is therefore distributed under the GNU General "
       "Public License, version 3; see /usr/share/common-licenses/GPL-3. Its own source code is also "
       "available under the Apache License, Version 2.0, as the rest of VelbrinDynLib.\n")
  install(FILES ${PROJECT_BINARY_DIR}/package/velbrin-pdf-text/copyright
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velbrin-pdf-text COMPONENT PdfHelper)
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

  set(CPACK_DEBIAN_SCANRUNTIME_PACKAGE_NAME ${_velbrin_scan_package})
  set(CPACK_DEBIAN_SCANRUNTIME_PACKAGE_SECTION libs)
  if(TARGET velbrin-pdf-text)
    set(CPACK_DEBIAN_SCANRUNTIME_PACKAGE_DEPENDS "velbrin-pdf-text (= ${_velbrin_deb_version})")
  endif()
  set(CPACK_DEBIAN_SCANRUNTIME_DESCRIPTION "scan content against an index as docindex does - shared library
${_velbrin_scan_about}

This package holds the shared library.")

  set(CPACK_DEBIAN_SCANDEVELOPMENT_PACKAGE_NAME libvelbrinscan-dev)
  set(CPACK_DEBIAN_SCANDEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_SCANDEVELOPMENT_PACKAGE_DEPENDS
      "${_velbrin_scan_package} (= ${_velbrin_deb_version}), libvelbrindynlib-dev (= ${_velbrin_deb_version})")
  set(CPACK_DEBIAN_SCANDEVELOPMENT_DESCRIPTION "scan content against an index as docindex does - development files
${_velbrin_scan_about}

This package holds the C header (VelbrinScan.h) and the pkg-config file
(velbrinscan); the CMake component (find_package(VelbrinDynLib COMPONENTS
Scan), target VelbrinDynLib::Scan) comes with libvelbrindynlib-dev.")

  # Each package's copyright file: what it ships, then the licence.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE _velbrin_licence)
  foreach(pair "ScanRuntime|${_velbrin_scan_package}|the shared library libVelbrinScan"
               "ScanDevelopment|libvelbrinscan-dev|the header VelbrinScan.h, the pkg-config file velbrinscan.pc and the library's name link")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 component)
    list(GET pair 1 package)
    list(GET pair 2 ships)
    file(WRITE ${PROJECT_BINARY_DIR}/package/${package}/copyright
         "${package} ships ${ships}, part of VelbrinDynLib ${PROJECT_VERSION}.\n"
         "They are distributed under the Apache License, Version 2.0:\n\n${_velbrin_licence}")
    install(FILES ${PROJECT_BINARY_DIR}/package/${package}/copyright
      DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
  endforeach()
endif()

include(CPack)
