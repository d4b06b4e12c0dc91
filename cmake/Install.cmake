# What `cmake --install` puts in place, by component:
#   Runtime      the shared library with its SONAME link
#   Development  the name link, the public headers, the CMake package, the .pc file
#   Java         the jar (java/CMakeLists.txt) and the library where a JVM looks for it
#   Tool         docindex, its manual page and completion (tools/docindex)
#   PdfHelper    velbrin-pdf-text, the GPL-licensed program that docindex and
#                the scanning library start for a PDF's text
#                (src/extraction/pdf-helper)
#   ScanRuntime, ScanDevelopment  the scanning library VelbrinScan (below)
#   Python       the Python package velbrin (python/CMakeLists.txt)
# Each component also puts its package's copyright file and the changelog in
# share/doc/<package> (cmake/Packaging.cmake).
include(CMakePackageConfigHelpers)

set(VELBRIN_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/VelbrinDynLib
    CACHE STRING "Where the CMake package files go (relative to the prefix)")
set(VELBRIN_INSTALL_JNIDIR ${CMAKE_INSTALL_LIBDIR}/jni
    CACHE STRING "Where the library is linked for System.loadLibrary (relative to the prefix)")

install(TARGETS VelbrinDynLib EXPORT VelbrinDynLibTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
)
install(FILES ${PROJECT_SOURCE_DIR}/include/VelbrinDynLib.h ${VELBRIN_GENERATED_INCLUDE_DIR}/VelbrinDynLibVersion.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development
)

# The CMake package: relocatable, so it works under any --prefix.
install(EXPORT VelbrinDynLibTargets
  NAMESPACE VelbrinDynLib::
  DESTINATION ${VELBRIN_INSTALL_CMAKEDIR}
  COMPONENT Development
)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VelbrinDynLibConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/VelbrinDynLibConfig.cmake
  INSTALL_DESTINATION ${VELBRIN_INSTALL_CMAKEDIR}
  NO_SET_AND_CHECK_MACRO
)
# A new major version may change the C interface; minor versions only add.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/VelbrinDynLibConfigVersion.cmake
  COMPATIBILITY SameMajorVersion
)
install(FILES ${PROJECT_BINARY_DIR}/package/VelbrinDynLibConfig.cmake
              ${PROJECT_BINARY_DIR}/package/VelbrinDynLibConfigVersion.cmake
  DESTINATION ${VELBRIN_INSTALL_CMAKEDIR} COMPONENT Development
)

# The pkg-config file names absolute folders, and the prefix is only known
# when installing (`cmake --install --prefix`, or CPack's), so it is written
# then, straight to its place: a copy in the build tree would belong to
# whoever installed last (root, after a sudo install).
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(_velbrin_pc_${kind} "${CMAKE_INSTALL_${kind}}")
    set(_velbrin_pc_dest_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(_velbrin_pc_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
    set(_velbrin_pc_dest_${kind} "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
# velbrin_install_pc(<name> <component>): cmake/<name>.pc.in as
# <libdir>/pkgconfig/<name>.pc, readable by all and writable by its owner
# whatever the permissions of the checkout's file.
function(velbrin_install_pc name component)
  install(CODE "
    set(PROJECT_VERSION [==[${PROJECT_VERSION}]==])
    set(VELBRIN_PC_LIBDIR [==[${_velbrin_pc_LIBDIR}]==])
    set(VELBRIN_PC_INCLUDEDIR [==[${_velbrin_pc_INCLUDEDIR}]==])
    set(VELBRIN_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(_velbrin_pc_file \"${_velbrin_pc_dest_LIBDIR}/pkgconfig/${name}.pc\")
    message(STATUS \"Installing: \$ENV{DESTDIR}\${_velbrin_pc_file}\")
    configure_file([==[${PROJECT_SOURCE_DIR}/cmake/${name}.pc.in]==] \"\$ENV{DESTDIR}\${_velbrin_pc_file}\" @ONLY NO_SOURCE_PERMISSIONS)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${_velbrin_pc_file}\")
  " COMPONENT ${component})
endfunction()
velbrin_install_pc(velbrindynlib Development)

# System.loadLibrary("VelbrinDynLib") looks for libVelbrinDynLib.so on
# java.library.path, which on Debian holds /usr/lib/<multiarch>/jni and
# /usr/lib/jni but the name link only comes with the development files: a
# link to the SONAME file there lets a Java host load the library with no
# -Djava.library.path. The same for VelbrinScan, whose Java classes are in
# the jar too.
if(TARGET velbrin_java AND UNIX AND NOT APPLE)
  if(IS_ABSOLUTE "${VELBRIN_INSTALL_JNIDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(_velbrin_jni_to_lib ${CMAKE_INSTALL_FULL_LIBDIR})
  else()
    # Relative, so that the link holds under any prefix.
    file(RELATIVE_PATH _velbrin_jni_to_lib /${VELBRIN_INSTALL_JNIDIR} /${CMAKE_INSTALL_LIBDIR})
    string(REGEX REPLACE "/$" "" _velbrin_jni_to_lib "${_velbrin_jni_to_lib}")
  endif()
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/package/jni)
  foreach(_velbrin_jni_library VelbrinDynLib VelbrinScan)
    if(NOT TARGET ${_velbrin_jni_library})
      continue()
    endif()
    get_target_property(_velbrin_output_name ${_velbrin_jni_library} OUTPUT_NAME)
    if(NOT _velbrin_output_name)
      set(_velbrin_output_name ${_velbrin_jni_library})
    endif()
    set(_velbrin_link_name ${CMAKE_SHARED_LIBRARY_PREFIX}${_velbrin_output_name}${CMAKE_SHARED_LIBRARY_SUFFIX})
    file(CREATE_LINK ${_velbrin_jni_to_lib}/${_velbrin_link_name}.${PROJECT_VERSION_MAJOR}
         ${PROJECT_BINARY_DIR}/package/jni/${_velbrin_link_name} SYMBOLIC)
    install(FILES ${PROJECT_BINARY_DIR}/package/jni/${_velbrin_link_name}
      DESTINATION ${VELBRIN_INSTALL_JNIDIR} COMPONENT Java
    )
  endforeach()
endif()

# The scanning library, where the engine is built: its own two components
# (ScanRuntime, ScanDevelopment: the library; its name link, header and .pc
# file) and, beside the package's own, the file that defines
# VelbrinDynLib::Scan, which find_package reads only when the Scan component
# is asked for.
if(TARGET VelbrinScan)
  install(TARGETS VelbrinScan EXPORT VelbrinDynLibScanTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT ScanRuntime NAMELINK_COMPONENT ScanDevelopment
  )
  install(FILES ${PROJECT_SOURCE_DIR}/include/VelbrinScan.h
    DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT ScanDevelopment
  )
  install(EXPORT VelbrinDynLibScanTargets
    NAMESPACE VelbrinDynLib::
    DESTINATION ${VELBRIN_INSTALL_CMAKEDIR}
    COMPONENT Development
  )
  velbrin_install_pc(velbrinscan ScanDevelopment)
endif()
