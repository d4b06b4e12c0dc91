# Shared by the mingw-w64 toolchain files: the caller sets VELBRIN_MINGW_TRIPLE
# (x86_64-w64-mingw32 or i686-w64-mingw32) and CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Windows)

# Debian installs the compilers of both thread models under suffixed names.
# The posix model is taken: GCC 12's win32 model has no std::mutex, which
# GoogleTest needs. The winpthread library it brings is linked statically
# (src/CMakeLists.txt), so the DLL does not import it.
foreach(_velbrin_language C CXX)
  if(_velbrin_language STREQUAL "C")
    set(_velbrin_driver gcc)
  else()
    set(_velbrin_driver g++)
  endif()
  if(NOT CMAKE_${_velbrin_language}_COMPILER)
    find_program(_velbrin_${_velbrin_driver}
      NAMES ${VELBRIN_MINGW_TRIPLE}-${_velbrin_driver}-posix ${VELBRIN_MINGW_TRIPLE}-${_velbrin_driver}
      NO_CACHE REQUIRED)
    set(CMAKE_${_velbrin_language}_COMPILER ${_velbrin_${_velbrin_driver}})
  endif()
endforeach()
find_program(CMAKE_RC_COMPILER ${VELBRIN_MINGW_TRIPLE}-windres)

# Headers and libraries come from the target's sysroot only; programs (the
# build's own tools) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${VELBRIN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs link their runtime statically, so that they run under an
# emulator without a search path for the compiler's DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
