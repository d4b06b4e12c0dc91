# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the staged files of every
# component, before the Debian packages are made of them: what `cmake
# --install` lays out plainly, made as Debian's policy wants it in a
# package.
#  - manual pages and the project's changelog compressed with `gzip -9n`
#    (no name or time in the header, so the package is the same each time);
#    the changelog as share/doc/<package>/changelog.gz;
#  - a changelog.Debian.gz beside it: the packages carry a Debian revision,
#    so each has the Debian changelog that says where the revision came from.
#  - programs and libraries stripped as Debian's helpers strip them (the
#    symbol table, and the .comment and .note sections: the compiler's
#    version, nothing a program needs), shared objects of their unneeded
#    symbols too;
#  - lintian overrides for what lintian says of every package built here
#    that does not hold for it (each with the reason).
# A component's package is the one folder its files have in share/doc.

function(velbrin_gzip file)
  execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE status ERROR_VARIABLE error)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${file}: ${error}")
  endif()
endfunction()

# The Debian changelog's date: the build's, or SOURCE_DATE_EPOCH's where the
# build is to be reproduced (string(TIMESTAMP) reads it).
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
set(debian_changelog "${CPACK_VELBRIN_SOURCE_PACKAGE} (${CPACK_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}) unstable; urgency=medium

  * Packages of ${CPACK_PACKAGE_VERSION}, built with CPack from the project's
    sources; the changes of the version are in changelog.gz.

 -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${date}
")

# Tag, reason.
set(overrides "# Built from the project's own tree, not uploaded to Debian: there is no
# bug asking for the package that its first changelog entry could close.
initial-upload-closes-no-bugs
")

file(GLOB components LIST_DIRECTORIES true ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*)
foreach(component IN LISTS components)
  file(GLOB_RECURSE files ${component}/*)
  foreach(file IN LISTS files)
    if(IS_SYMLINK ${file})
      continue()
    endif()
    file(READ ${file} magic LIMIT 4 HEX)
    if(NOT magic STREQUAL "7f454c46")
      continue()
    endif()
    set(strip strip --remove-section=.comment --remove-section=.note)
    if(file MATCHES "\\.so(\\.[0-9]+)*$")
      list(APPEND strip --strip-unneeded)
    endif()
    execute_process(COMMAND ${strip} ${file} RESULT_VARIABLE status ERROR_VARIABLE error)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "strip ${file}: ${error}")
    endif()
  endforeach()

  set(share ${component}${CPACK_PACKAGING_INSTALL_PREFIX}/share)
  file(GLOB pages ${share}/man/man*/*)
  foreach(page IN LISTS pages)
    if(NOT page MATCHES "\\.gz$")
      velbrin_gzip(${page})
    endif()
  endforeach()

  file(GLOB docs LIST_DIRECTORIES true ${share}/doc/*)
  list(LENGTH docs count)
  if(count EQUAL 0)
    continue()
  elseif(count GREATER 1)
    message(FATAL_ERROR "${component} has more than one folder in share/doc: ${docs}")
  endif()
  if(EXISTS ${docs}/CHANGELOG.md)
    file(RENAME ${docs}/CHANGELOG.md ${docs}/changelog)
    velbrin_gzip(${docs}/changelog)
  endif()
  file(WRITE ${docs}/changelog.Debian "${debian_changelog}")
  velbrin_gzip(${docs}/changelog.Debian)
  get_filename_component(package ${docs} NAME)
  file(WRITE ${share}/lintian/overrides/${package} "${overrides}")
endforeach()
