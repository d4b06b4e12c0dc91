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
        if(NOT symbol MATCHES "^${name}@([0-9]+)$")
          list(APPEND wrong "${name} (not __stdcall)")
        else()
          set(stdcall_bytes_${name} ${CMAKE_MATCH_1})
        endif()
      elseif(symbol)
        list(APPEND wrong "${name} (not cdecl: ${symbol})")
      endif()
    endif()
  endforeach()
  # The callee pops N bytes and the JVM pushed what the Java declaration
  # takes: JNIEnv* and jclass, then 8 bytes for each long or double and 4
  # for anything else. A method whose C++ parameters differ from its Java
  # declaration would leave the JVM's stack off by the difference, on this
  # target only (x64 passes them in registers and the caller cleans up).
  if(JAVA_NATIVES)
    file(READ ${JAVA_NATIVES} java)
    string(REGEX MATCHALL "native [^ ]+ [A-Za-z0-9_]+\\([^)]*\\)" declarations "${java}")
    get_filename_component(class ${JAVA_NATIVES} NAME_WE)
    foreach(declaration IN LISTS declarations)
      string(REGEX MATCH " ([A-Za-z0-9_]+)\\(([^)]*)\\)" _ "${declaration}")
      set(method "${CMAKE_MATCH_1}")
      set(parameters "${CMAKE_MATCH_2}")
      set(bytes 8)
      string(REPLACE "," ";" parameters "${parameters}")
      foreach(parameter IN LISTS parameters)
        string(STRIP "${parameter}" parameter)
        if(parameter MATCHES "^(long|double) ")
          math(EXPR bytes "${bytes} + 8")
        elseif(parameter)
          math(EXPR bytes "${bytes} + 4")
        endif()
      endforeach()
      set(found "")
      foreach(line IN LISTS definitions)
        if(line MATCHES "^[ \t]+(Java_[A-Za-z0-9_]*_${class}_${method}) ")
          set(found "${CMAKE_MATCH_1}")
        endif()
      endforeach()
      if(NOT found)
        list(APPEND wrong "${class}.${method} (no export)")
      elseif(NOT "${stdcall_bytes_${found}}" STREQUAL "${bytes}")
        list(APPEND wrong "${found} (pops ${stdcall_bytes_${found}} bytes, its Java declaration takes ${bytes})")
      endif()
    endforeach()
    list(LENGTH declarations natives)
    if(natives EQUAL 0)
      list(APPEND wrong "no native method read from ${JAVA_NATIVES}")
    endif()
  endif()
  if(wrong)
    message(FATAL_ERROR "Calling conventions differ from what callers use: ${wrong}")
  endif()
  message(STATUS "JNI methods are __stdcall, popping what their Java declarations take; C functions cdecl")
endif()
