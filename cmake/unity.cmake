# Each target's sources compile eight to a unit: GoogleTest's header alone is most of
# a test source's compile (1.3 of 1.6 CPU-s for narrow_test.cpp), the standard
# library's headers most of the others'. So what one source of a target declares in
# its anonymous namespace, the others must not declare under the same name.
#
# The units are written here rather than by CMake's own unity build, which includes
# each source by its absolute path: every clone then compiles a unit of its own text,
# and the compiler cache, which hashes that text, never hits across clones (CI builds
# a fresh one each time). These include each source by its path from the project's
# folder, found through the include path every target has.
#
# TOLVANE_UNITY=OFF compiles every source alone: the thread-safety preset does, so
# a source that uses what only another includes fails there; so does the fuzz build,
# whose targets link the core with no platform under it and take from the core's
# archive only the objects they call, one for each source.
set(tolvane_unity_batch 8)

function(tolvane_unity_build target)
  get_target_property(sources ${target} SOURCES)
  set(batch "")
  set(units "")
  set(index 0)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.cpp$")
      continue()
    endif()
    set(full ${CMAKE_SOURCE_DIR}/${source})
    if(IS_ABSOLUTE ${source})
      set(full ${source})
    endif()
    file(RELATIVE_PATH path ${CMAKE_SOURCE_DIR} ${full})
    list(APPEND batch ${source})
    string(APPEND text_${index} "#include \"${path}\"\n")
    list(LENGTH batch count)
    if(count EQUAL tolvane_unity_batch)
      list(APPEND units ${index})
      set(batch_${index} ${batch})
      set(batch "")
      math(EXPR index "${index} + 1")
    endif()
  endforeach()
  if(batch)
    list(APPEND units ${index})
    set(batch_${index} ${batch})
  endif()
  foreach(unit IN LISTS units)
    list(LENGTH batch_${unit} count)
    if(count LESS 2)
      continue()  # one source alone is its own unit
    endif()
    set(file ${CMAKE_BINARY_DIR}/unity/${target}_${unit}.cpp)
    # Written only where it changed, so a new CMake run rebuilds nothing.
    file(CONFIGURE OUTPUT ${file} CONTENT "${text_${unit}}")
    set_source_files_properties(${batch_${unit}} PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(${target} PRIVATE ${file})
  endforeach()
endfunction()

# Every library and executable of this folder (not GoogleTest's, which the cross build
# compiles from its own folder).
function(tolvane_unity_build_all)
  get_property(targets DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "EXECUTABLE" OR type STREQUAL "SHARED_LIBRARY"
       OR type STREQUAL "MODULE_LIBRARY")
      tolvane_unity_build(${target})
    endif()
  endforeach()
endfunction()
