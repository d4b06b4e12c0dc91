# Builds for 32-bit x86 Linux on an x86-64 Debian host with the native
# compilers in -m32 mode (g++-multilib) and the i386 libraries of multiarch
# (libicu-dev:i386 and the extraction libraries, which
# scripts/install-deps.sh installs):
#   cmake --preset m32
# The host runs i386 programs itself, so this is no cross build: ctest runs
# the tests directly, with no emulator.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CROSSCOMPILING FALSE)
set(CMAKE_C_FLAGS_INIT "-m32")
set(CMAKE_CXX_FLAGS_INIT "-m32")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-m32")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-m32")

# find_library and find_path look in lib/i386-linux-gnu (and the
# matching include folders) rather than the host's x86_64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

# pkg-config reads only the i386 .pc files (and the architecture-independent
# ones); PKG_CONFIG_PATH from the caller's environment would add the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
