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
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources total)
  if(total LESS 2)
    return()
  endif()
  # The last slice begins before the end: with a multiple of eight sources, a slice
  # from the end itself is out of the list's range.
  math(EXPR last "${total} - 1")
  set(unit 0)
  foreach(first RANGE 0 ${last} ${tolvane_unity_batch})
    list(SUBLIST sources ${first} ${tolvane_unity_batch} batch)
    list(LENGTH batch count)
    if(count LESS 2)
      continue()  # one source alone is its own unit
    endif()
    set(text "")
    foreach(source IN LISTS batch)
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_SOURCE_DIR} OUTPUT_VARIABLE full)
      file(RELATIVE_PATH path ${CMAKE_SOURCE_DIR} ${full})
      string(APPEND text "#include \"${path}\"\n")
    endforeach()
    set(file ${CMAKE_BINARY_DIR}/unity/${target}_${unit}.cpp)
    # Written only where it changed, so a new CMake run rebuilds nothing.
    file(CONFIGURE OUTPUT ${file} CONTENT "${text}")
    set_source_files_properties(${batch} PROPERTIES HEADER_FILE_ONLY ON)
    target_sources(${target} PRIVATE ${file})
    math(EXPR unit "${unit} + 1")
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
