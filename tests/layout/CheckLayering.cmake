# Checks that each folder includes only what its place allows (see
# docs/architecture.md). Run with -DSOURCE_DIR=<top of the tree>.
#
# folder | the internal folders it may include directly, comma-separated (a
# folder alone may include none)
set(rules
  "src/containers|containers"
  "src/index|index,containers,interface,matching,base"
  "src/matching|matching,index,containers,interface"
  "src/interface|interface,index,matching,containers"
  "src/base|base"
  "src/writer|writer,base,index,matching"
  "src/extraction|extraction,base"
  "src/content|content,extraction,base,matching"
  "src/catalog|catalog,content,writer,base,index,matching"
  "src/scan|scan,catalog,content,extraction,writer,base,index,matching"
  "src/build|build,scan,catalog,content,extraction,writer,base,index,matching"
  "src/engine|engine,build,scan,catalog,content,extraction,writer,base"
  "src/scanapi|scanapi,engine,build,scan,catalog,content,extraction,writer,base"
  # The scanning library's Java glue sees only its public header.
  "src/scanapi/jni"
  "tools|engine,build,scan,catalog,content,extraction,writer,base"
  "python|engine,build,scan,catalog,content,extraction,writer,base"
)
set(internal containers index interface matching base writer extraction content catalog scan build engine scanapi)

set(failures "")
foreach(rule IN LISTS rules)
  string(REPLACE "|" ";" parts "${rule}")
  string(REPLACE "," ";" parts "${parts}")
  list(GET parts 0 folder)
  set(allowed "")
  list(LENGTH parts count)
  if(count GREATER 1)
    list(SUBLIST parts 1 -1 allowed)
  endif()
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp" "${SOURCE_DIR}/${folder}/*.c")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^#include \"[a-z]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^#include \"([a-z]+)/.*" "\\1" target "${line}")
      list(FIND internal "${target}" isInternal)
      list(FIND allowed "${target}" isAllowed)
      if(NOT isInternal EQUAL -1 AND isAllowed EQUAL -1)
        file(RELATIVE_PATH where "${SOURCE_DIR}" "${source}")
        string(APPEND failures "  ${where}: ${line} (${folder} may include: ${allowed})\n")
      endif()
    endforeach()
    # Only the two Java bridges see the JNI header.
    file(STRINGS "${source}" jni REGEX "^#include <jni")
    if(jni AND NOT source MATCHES "/src/(interface|scanapi)/jni/")
      file(RELATIVE_PATH where "${SOURCE_DIR}" "${source}")
      string(APPEND failures "  ${where}: includes the JNI header outside src/interface/jni and src/scanapi/jni\n")
    endif()
  endforeach()
endforeach()

if(failures)
  message(FATAL_ERROR "Includes across the layering:\n${failures}")
endif()
