# Reads a DLL's export table and import directory with the target's objdump:
# the DLL must export exactly the expected names (on 32-bit x86 the JNI
# methods too without the @N of __stdcall, as a JVM looks them up) and import
# nothing but Windows' own DLLs, so that it runs without the compiler's
# runtime DLLs beside it.
#   cmake -DLIBRARY=X.dll -DOBJDUMP=<triple>-objdump -DEXPECTED=list -P CheckDllExports.cmake
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")

set(actual "")
set(imports "")
set(in_names OFF)
foreach(line IN LISTS lines)
  if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
    # The export names, one "[ <index>] <name>" a line until a blank line.
    set(in_names ON)
  elseif(in_names AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
    list(APPEND actual "${CMAKE_MATCH_1}")
  elseif(in_names)
    set(in_names OFF)
  endif()
  if(line MATCHES "^[ \t]*DLL Name: (.+)$")
    list(APPEND imports "${CMAKE_MATCH_1}")
  endif()
endforeach()

# Windows' own: the kernel and the C runtime (msvcrt, or the universal CRT
# and its API sets with a ucrt toolchain).
set(foreign "")
foreach(dll IN LISTS imports)
  string(TOLOWER "${dll}" name)
  if(NOT name MATCHES "^(kernel32|msvcrt|ucrtbase|api-ms-win-[a-z0-9-]+)\\.dll$")
    list(APPEND foreign "${dll}")
  endif()
endforeach()
if(foreign)
  message(FATAL_ERROR "${LIBRARY} imports DLLs that Windows does not ship: ${foreign} (all imports: ${imports})")
endif()
message(STATUS "imports only Windows' own DLLs: ${imports}")

include(${CMAKE_CURRENT_LIST_DIR}/ExportList.cmake)
velbrin_compare_exports("${actual}" ${EXPECTED})

# On 32-bit x86 a JVM calls native methods as __stdcall (the callee pops the
# arguments) and C callers call the C functions as cdecl. The linker's
# module-definition file shows the symbol behind each export: a stdcall
# symbol carries @<bytes of arguments>, a cdecl one nothing.
if(POINTER_SIZE EQUAL 4 AND DEF_FILE)
  file(STRINGS ${DEF_FILE} definitions)
  set(wrong "")
  foreach(line IN LISTS definitions)
    if(line MATCHES "^[ 	]+([A-Za-z_][A-Za-z0-9_]*)( = ([^ ]+))? @[0-9]+")
      set(name "${CMAKE_MATCH_1}")
      set(symbol "${CMAKE_MATCH_3}")
      if(name MATCHES "^Java_")
        if(NOT symbol MATCHES "^${name}@[0-9]+$")
          list(APPEND wrong "${name} (not __stdcall)")
        endif()
      elseif(symbol)
        list(APPEND wrong "${name} (not cdecl: ${symbol})")
      endif()
    endif()
  endforeach()
  if(wrong)
    message(FATAL_ERROR "Calling conventions differ from what callers use: ${wrong}")
  endif()
  message(STATUS "JNI methods are __stdcall, C functions cdecl")
endif()
