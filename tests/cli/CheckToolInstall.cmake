# Installs the Tool component of a build into a fresh prefix and checks that
# the tool, its manual page and its bash completion land where the system
# looks for them, its copyright file and the changelog in its package's
# documents folder, and that the installed tool runs.
#
# cmake -DBUILD_DIR=<build> -DPREFIX=<empty folder to use> -DBINDIR=.. -DMANDIR=.. -DDATADIR=.. -P CheckToolInstall.cmake

file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component Tool --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "installing the Tool component failed:\n${output}")
endif()

set(expected
  ${BINDIR}/docindex
  ${MANDIR}/man1/docindex.1
  ${DATADIR}/bash-completion/completions/docindex
  ${DATADIR}/doc/docindex/copyright
  ${DATADIR}/doc/docindex/CHANGELOG.md
)
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
list(SORT installed)
list(SORT expected)
if(NOT installed STREQUAL expected)
  message(FATAL_ERROR "the Tool component installs\n  ${installed}\ninstead of\n  ${expected}")
endif()

execute_process(COMMAND ${PREFIX}/${BINDIR}/docindex --version
                RESULT_VARIABLE status OUTPUT_VARIABLE version ERROR_VARIABLE version)
if(NOT status EQUAL 0 OR NOT version MATCHES "^docindex [0-9]+\\.[0-9]+\\.[0-9]+\n")
  message(FATAL_ERROR "the installed docindex --version answers (status ${status}):\n${version}")
endif()
file(REMOVE_RECURSE ${PREFIX})
