# Cross-builds the Windows x64 DLL with Debian's mingw-w64 compilers:
#   cmake --preset windows-x64
# ctest runs the test programs under wine64 when it is installed.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELBRIN_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

# Debian keeps the loader out of PATH (the wine package adds a wrapper).
find_program(VELBRIN_WINE64 NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine NO_CACHE)
if(VELBRIN_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELBRIN_WINE64})
endif()
