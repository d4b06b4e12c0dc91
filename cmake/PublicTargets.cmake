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
# the shared libraries' usage requirements are restated: the tree's folders
# while building, the installed include folder afterwards. Each gets the
# same name with add_subdirectory as with find_package: VelbrinDynLib::<name>.
function(velbrin_public_target target name)
  target_include_directories(${target} PRIVATE ${VELBRIN_GENERATED_INCLUDE_DIR})
  set_property(TARGET ${target} PROPERTY INTERFACE_INCLUDE_DIRECTORIES
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<BUILD_INTERFACE:${VELBRIN_GENERATED_INCLUDE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
  )
  set_property(TARGET ${target} PROPERTY EXPORT_NAME ${name})
  add_library(VelbrinDynLib::${name} ALIAS ${target})
endfunction()

velbrin_public_target(VelbrinDynLib VelbrinDynLib)
# The scanning library, where the engine is built.
if(TARGET VelbrinScan)
  velbrin_public_target(VelbrinScan Scan)
endif()
