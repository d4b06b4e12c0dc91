# Checks the manual page of docindex: it renders without a warning, and it
# documents every command that the tool's source defines and every option its
# help lists (most come from the engine's option tables), so that an option
# added without documentation fails here.
#
# cmake -DGROFF=<groff> -DMAN_PAGE=<docindex.1> -DSOURCE=<main.cpp> -DDOCINDEX=<docindex> -P CheckManPage.cmake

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

# Each command's help starts an option's line with its flags: "  -o,--output".
string(REGEX MATCHALL "add_subcommand\\(\"[a-z]+\"" commands "${source}")
execute_process(COMMAND ${DOCINDEX} --help OUTPUT_VARIABLE help)
foreach(command IN LISTS commands)
  string(REGEX REPLACE ".*\"([a-z]+)\"" "\\1" command "${command}")
  execute_process(COMMAND ${DOCINDEX} ${command} --help OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "docindex ${command} --help failed (status ${status})")
  endif()
  string(APPEND help "${text}")
endforeach()
string(REGEX MATCHALL "\n  (-[A-Za-z0-9],)?--[a-z0-9][a-z0-9-]*" flags "${help}")
if(NOT flags)
  message(FATAL_ERROR "no option found in the help of ${DOCINDEX}: the pattern no longer fits how it lists them")
endif()
foreach(flag IN LISTS flags)
  string(STRIP "${flag}" flag)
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
