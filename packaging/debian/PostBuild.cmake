# Run by CPack (CPACK_POST_BUILD_SCRIPTS) on the Debian packages it made.
# CPack gives every package with a shared library in /usr/lib a postinst
# and a postrm that run ldconfig, and has no way to leave them out. The
# packages of CPACK_VELBRIN_TRIGGERED_PACKAGES ask dpkg's ldconfig trigger
# instead (their triggers file), as Debian's library packages do, so the two
# scripts are taken out here: a package with a postrm stays in the
# config-files state after `dpkg -r` until it is purged, although it has no
# configuration.
# Only scripts that do nothing but run ldconfig are taken out; any other is
# an error, for it would be lost.

foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${deb} NAME)
  string(REGEX REPLACE "_.*" "" package "${name}")
  if(NOT package IN_LIST CPACK_VELBRIN_TRIGGERED_PACKAGES)
    continue()
  endif()
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/triggered/${package})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY}/triggered)
  execute_process(COMMAND dpkg-deb --raw-extract ${deb} ${tree} RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --raw-extract ${deb}: ${error}")
  endif()
  file(STRINGS ${tree}/DEBIAN/triggers triggers)
  if(NOT "activate-noawait ldconfig" IN_LIST triggers)
    message(FATAL_ERROR "${package} has no ldconfig trigger")
  endif()
  foreach(script postinst postrm)
    if(NOT EXISTS ${tree}/DEBIAN/${script})
      continue()
    endif()
    file(STRINGS ${tree}/DEBIAN/${script} lines)
    list(FILTER lines EXCLUDE REGEX "^(#!/bin/sh|set -e|if \\[ \"\\$1\" = \"[a-z]+\" \\]; then|[ \t]*ldconfig|fi|)$")
    if(lines)
      message(FATAL_ERROR "${package}'s ${script} does more than run ldconfig: ${lines}")
    endif()
    file(REMOVE ${tree}/DEBIAN/${script})
  endforeach()
  # Owned by root and compressed as CPack packs them, whoever runs CPack.
  set(compression gzip)
  if(CPACK_DEBIAN_COMPRESSION_TYPE)
    set(compression ${CPACK_DEBIAN_COMPRESSION_TYPE})
  endif()
  execute_process(COMMAND dpkg-deb --root-owner-group -Z${compression} --build ${tree} ${deb}
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --build ${tree}: ${error}")
  endif()
  file(REMOVE_RECURSE ${tree})
endforeach()
