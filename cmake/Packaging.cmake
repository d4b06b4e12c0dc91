# Debian packages, one per install component:
#   cpack --config <build>/CPackConfig.cmake -G DEB
# gives libvelbrindynlib1 (the shared library), libvelbrindynlib-dev (headers,
# CMake package, pkg-config file), libvelbrindynlib-java (the jar and the
# library's link for the JVM) and docindex (the tool), all of the project's
# version. Packages are built for the /usr prefix; configure with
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
foreach(component Runtime Development Java Tool)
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
# poppler, GMime, libxml2 for the tool; the C++ runtime for the library).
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

This package holds the Java API (velbrin-docindex.jar, DocumentIndexHandle)
and links the shared library where the JVM finds it.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME docindex)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "register documents in an index and find them in content
docindex builds index files from files and folders (texts, and the text of
PDF, Office and OpenDocument files, HTML, e-mail and archives), matches
inputs against them exactly and partially, and shows and verifies what an
index holds.")

include(CPack)
