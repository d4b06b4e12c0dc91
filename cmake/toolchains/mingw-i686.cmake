# Cross-builds the 32-bit Windows DLL (the library's original target) with
# Debian's mingw-w64 compilers:
#   cmake --preset windows-x86
# No emulator is set: a 64-bit-only wine cannot run 32-bit programs, so the
# tests that need one are not registered unless VELBRIN_WINE32 names a loader
# that can.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VELBRIN_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)

if(VELBRIN_WINE32)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELBRIN_WINE32})
endif()
