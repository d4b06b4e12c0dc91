# Checks that no shipped binary holds the crash test's fault hook: neither the
# names of its environment variables nor the function that ends the process
# at an output step appear among its strings (symbol tables included), while
# the test copy of the tool holds both, so that the check sees them where
# they are.
#
# cmake "-DFILES=<file>|<file>..." -DHOOKED=<docindex-hooks> -P CheckNoFaultHook.cmake
set(names DOCINDEX_FAULT_AT DOCINDEX_FAULT_SIGNAL endAtOutputStep DOCINDEX_FAULT_CHANGE_INPUT)

string(REPLACE "|" ";" files "${FILES}")
set(failures "")
foreach(file IN LISTS files)
  foreach(name IN LISTS names)
    file(STRINGS "${file}" found REGEX "${name}")
    if(found)
      string(APPEND failures "  ${file} holds ${name}\n")
    endif()
  endforeach()
endforeach()
foreach(name IN LISTS names)
  file(STRINGS "${HOOKED}" found REGEX "${name}")
  if(NOT found)
    string(APPEND failures "  the test copy ${HOOKED} does not hold ${name}: this check would not see it\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "Fault hooks in shipped binaries:\n${failures}")
endif()
