# What the targets of src/ show to their users: the generated version header
# beside the public one, include directories that hold both in the build tree
# and once installed, and the namespaced name find_package users get.

# The project's one version number, as macros for C, C++ and the tools.
set(VELBRIN_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
configure_file(${PROJECT_SOURCE_DIR}/include/VelbrinDynLibVersion.h.in
               ${VELBRIN_GENERATED_INCLUDE_DIR}/VelbrinDynLibVersion.h @ONLY)

foreach(target velbrin_objects velbrin_core)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${VELBRIN_GENERATED_INCLUDE_DIR}>)
endforeach()
if(TARGET velbrin_jni_objects)
  target_include_directories(velbrin_jni_objects PRIVATE ${VELBRIN_GENERATED_INCLUDE_DIR})
endif()

# An installed package may not name folders of the source or build tree, so
# the shared library's usage requirements are restated: the tree's folders
# while building, the installed include folder afterwards.
target_include_directories(VelbrinDynLib PRIVATE ${VELBRIN_GENERATED_INCLUDE_DIR})
set_property(TARGET VelbrinDynLib PROPERTY INTERFACE_INCLUDE_DIRECTORIES
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<BUILD_INTERFACE:${VELBRIN_GENERATED_INCLUDE_DIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
)
set_property(TARGET VelbrinDynLib PROPERTY EXPORT_NAME VelbrinDynLib)

# The same name with add_subdirectory as with find_package.
add_library(VelbrinDynLib::VelbrinDynLib ALIAS VelbrinDynLib)

# The scanning library, as VelbrinDynLib::Scan.
if(TARGET VelbrinScan)
  target_include_directories(VelbrinScan PRIVATE ${VELBRIN_GENERATED_INCLUDE_DIR})
  set_property(TARGET VelbrinScan PROPERTY INTERFACE_INCLUDE_DIRECTORIES
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${VELBRIN_GENERATED_INCLUDE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
  )
  set_property(TARGET VelbrinScan PROPERTY EXPORT_NAME Scan)
  add_library(VelbrinDynLib::Scan ALIAS VelbrinScan)
endif()
