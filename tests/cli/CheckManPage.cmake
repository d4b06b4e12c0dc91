# Checks the manual page of docindex: it renders without a warning, and it
# documents every command and every option that the tool's source defines, so
# that an option added without documentation fails here.
#
# cmake -DGROFF=<groff> -DMAN_PAGE=<docindex.1> -DSOURCE=<main.cpp> -P CheckManPage.cmake

execute_process(COMMAND ${GROFF} -man -ww -rCHECKSTYLE=3 -z ${MAN_PAGE}
                RESULT_VARIABLE status ERROR_VARIABLE warnings)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff reports on ${MAN_PAGE} (status ${status}):\n${warnings}")
endif()

file(READ ${MAN_PAGE} page)
# The page writes a minus as \-; options and names are searched for as read.
string(REPLACE "\\-" "-" page "${page}")
file(READ ${SOURCE} source)

set(missing "")

# Options are defined by string literals such as "-o,--output" or "--json".
string(REGEX MATCHALL "\"(-[A-Za-z0-9],)?--[a-z0-9][a-z0-9-]*\"" flags "${source}")
if(NOT flags)
  message(FATAL_ERROR "no option found in ${SOURCE}: the pattern no longer fits how options are defined")
endif()
foreach(flag IN LISTS flags)
  string(REPLACE "\"" "" flag "${flag}")
  string(REPLACE "," ";" names "${flag}")
  foreach(name IN LISTS names)
    # The name, not the start of a longer one (--max-depth, not --max).
    if(NOT page MATCHES "(^|[^a-z0-9-])${name}([^a-z0-9-]|$)")
      list(APPEND missing "option ${name}")
    endif()
  endforeach()
endforeach()

# Each command has its entry under COMMANDS, and its options their section.
string(REGEX MATCHALL "add_subcommand\\(\"[a-z]+\"" commands "${source}")
if(NOT commands)
  message(FATAL_ERROR "no command found in ${SOURCE}: the pattern no longer fits how commands are defined")
endif()
foreach(command IN LISTS commands)
  string(REGEX REPLACE ".*\"([a-z]+)\"" "\\1" command "${command}")
  if(NOT page MATCHES "\n\\.TP\n\\.BR? ${command}[ \n]")
    list(APPEND missing "command ${command} under COMMANDS")
  endif()
endforeach()

foreach(section NAME SYNOPSIS DESCRIPTION COMMANDS OPTIONS "\"EXIT STATUS\"" FILES EXAMPLES "\"SEE ALSO\"")
  if(NOT page MATCHES "\n\\.SH ${section}\n")
    list(APPEND missing "section ${section}")
  endif()
endforeach()

if(missing)
  list(JOIN missing "\n  " shown)
  message(FATAL_ERROR "${MAN_PAGE} does not document:\n  ${shown}")
endif()
