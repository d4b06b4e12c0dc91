# Cross-builds the 32-bit Windows DLL (the library's original target) with
# Debian's mingw-w64 compilers:
#   cmake --preset windows-x86
# ctest runs the test programs under wine's 32-bit loader (Debian's wine32,
# of the i386 architecture), which runs them in a 64-bit prefix too.
# VELBRIN_WINE32 names another loader.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VELBRIN_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

if(NOT VELBRIN_WINE32)
  # Debian keeps the loader out of PATH, as it does wine64.
  find_program(VELBRIN_WINE32 NAMES wine HINTS /usr/lib/wine NO_CACHE)
endif()
if(VELBRIN_WINE32)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELBRIN_WINE32})
endif()
