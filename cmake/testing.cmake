# Test executables and how CTest runs them.
if(CMAKE_CROSSCOMPILING)
  # No Windows build of GoogleTest ships with the distribution: build its source.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  set(TOLVANE_GTEST gtest gtest_main)
else()
  find_package(GTest REQUIRED)
  set(TOLVANE_GTEST GTest::gtest GTest::gtest_main)
endif()

# The tests are read from the sources when CMake runs, not listed by the built
# executables: the build and the listing never start Wine, and each test's
# properties are set here. A test is each TEST and TEST_F line of a source, less
# those inside an "#ifdef _WIN32" or "#ifndef _WIN32" block of the other platform.
function(tolvane_tests_in source target out)
  file(STRINGS ${CMAKE_SOURCE_DIR}/${source} lines
       REGEX "^(#if|#else|#endif|TEST(_F)?\\()")
  set(kept "")
  set(blocks "")  # one entry per open #if: 1 where its lines belong to this platform
  foreach(line IN LISTS lines)
    if(line MATCHES "^#if(n?)def _WIN32")
      set(here 0)
      if((WIN32 AND CMAKE_MATCH_1 STREQUAL "") OR (NOT WIN32 AND CMAKE_MATCH_1 STREQUAL "n"))
        set(here 1)
      endif()
      list(APPEND blocks ${here})
    elseif(line MATCHES "^#if")
      list(APPEND blocks keep)
    elseif(line MATCHES "^#else")
      list(POP_BACK blocks block)
      if(block STREQUAL "1")
        list(APPEND blocks 0)
      elseif(block STREQUAL "0")
        list(APPEND blocks 1)
      else()
        list(APPEND blocks keep)
      endif()
    elseif(line MATCHES "^#endif")
      list(POP_BACK blocks)
    elseif(NOT line MATCHES "^TEST(_F)?\\(([a-z_0-9]+), *([a-z_0-9]+)\\)")
      # Not registered, it would never run.
      message(FATAL_ERROR "${source}: a test line not of the form TEST(suite, name): ${line}")
    elseif(NOT "0" IN_LIST blocks)
      set(name ${CMAKE_MATCH_2}.${CMAKE_MATCH_3})
      add_test(NAME ${name} COMMAND ${target} --gtest_filter=${name})
      list(APPEND kept ${name})
    endif()
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

function(tolvane_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ${TOLVANE_GTEST} tolvane_warnings)
  set(tests "")
  foreach(source IN LISTS ARG_SOURCES)
    tolvane_tests_in(${source} ${name} found)
    list(APPEND tests ${found})
  endforeach()
  # CMake runs again when a test source changes, so the list stays the sources' own.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ARG_SOURCES})
  # A name the executable does not hold runs no test, which GoogleTest calls a pass.
  set_tests_properties(${tests} PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
    FAIL_REGULAR_EXPRESSION "\\[==========\\] 0 tests from 0 test suites ran\\.")
  set(${name}_tests ${tests} PARENT_SCOPE)
endfunction()

set(unit_sources
  app/dump_format_test.cpp
  platform/module_file_name_test.cpp
  platform/command_line_test.cpp
  zv/file/scoped_fp_test.cpp
  zv/file/scoped_handle_test.cpp
  zv/path/long_path_test.cpp
  zv/text/format_test.cpp
  zv/text/narrow_test.cpp)
if(NOT WIN32)
  list(APPEND unit_sources
    platform/posix/dosattrib/dosattrib_overlay_test.cpp
    platform/posix/dosattrib/dosattrib_test.cpp
    platform/posix/entry/entry_status_test.cpp
    platform/posix/entry/record_fields_test.cpp
    platform/posix/entry/record_test.cpp
    platform/posix/entry/win32_error_test.cpp
    platform/posix/entry/xattr_test.cpp
    platform/posix/formatters_test.cpp
    platform/posix/listing/find_test.cpp
    platform/posix/listing/window_test.cpp
    platform/posix/ntfs/ntfs_read_test.cpp
    platform/posix/ntfs/ntfs_test.cpp
    platform/posix/paths_test.cpp
    platform/posix/smb_test.cpp
    platform/posix/utf8_test.cpp)
endif()
tolvane_test(unit_tests SOURCES ${unit_sources} LIBS tolvane_core ${platform_system})

if(NOT WIN32)
  # The log's text-mode stream; an allocator of its own, which can refuse.
  tolvane_test(wfopen_tests SOURCES platform/posix/wfopen_test.cpp LIBS platform_runtime)
endif()

# The driver and the module path against the scripted platform.
tolvane_test(driver_tests
  SOURCES app/driver_test.cpp zv/path/module_dir_test.cpp
  LIBS tolvane_core platform_fake)

# The built tool on real folders.
if(WIN32)
  tolvane_test(end_to_end_tests SOURCES tests/end_to_end_win32_test.cpp LIBS)
  if(CMAKE_CROSSCOMPILING)
    # Wine makes no symbolic links itself; the host does, and Wine lists them.
    set(link_fixture ${CMAKE_BINARY_DIR}/link-fixture)
    target_compile_definitions(end_to_end_tests PRIVATE TOLVANE_LINK_FIXTURE=L"Z:${link_fixture}")
    add_test(NAME link_fixture_made
      COMMAND ${CMAKE_COMMAND} -DFOLDER=${link_fixture} -P ${CMAKE_SOURCE_DIR}/cmake/link_fixture.cmake)
    add_test(NAME link_fixture_removed COMMAND ${CMAKE_COMMAND} -E rm -rf ${link_fixture})
    set_tests_properties(link_fixture_made PROPERTIES FIXTURES_SETUP link_fixture)
    set_tests_properties(link_fixture_removed PROPERTIES FIXTURES_CLEANUP link_fixture)
    set_property(TEST ${end_to_end_tests_tests} APPEND PROPERTY FIXTURES_REQUIRED link_fixture)
  endif()
else()
  # Preloaded into the tool to fail the system calls a test names; itself
  # uninstrumented, so it is the same library in the sanitizer build.
  add_library(fault_shim SHARED tests/fault_shim.cpp)
  target_compile_options(fault_shim PRIVATE -fno-sanitize=all)
  target_link_options(fault_shim PRIVATE -fno-sanitize=all)
  target_link_libraries(fault_shim PRIVATE ${CMAKE_DL_LIBS} tolvane_warnings)
  tolvane_test(end_to_end_tests SOURCES tests/end_to_end_posix_test.cpp LIBS)
  target_compile_definitions(end_to_end_tests PRIVATE TOLVANE_EXE="$<TARGET_FILE:tolvane>"
    TOLVANE_FAULT_SHIM="$<TARGET_FILE:fault_shim>")
  add_dependencies(end_to_end_tests fault_shim)
endif()
add_dependencies(end_to_end_tests tolvane)

if(NOT WIN32)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  add_test(NAME usage_on_a_terminal
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/usage_pty_test.py $<TARGET_FILE:tolvane>)
endif()

if(NOT WIN32)
  # What scripts/dump.sh says of each outcome of a run.
  add_test(NAME dump_script
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/dump_script_test.py $<TARGET_FILE:tolvane>
      $<TARGET_FILE:fault_shim> ${CMAKE_SOURCE_DIR}/scripts)
endif()

if(NOT WIN32)
  add_test(NAME ntfs_volume
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/ntfs_volume_test.py $<TARGET_FILE:tolvane>
      $<TARGET_FILE:fault_shim>)
  set_tests_properties(ntfs_volume PROPERTIES SKIP_RETURN_CODE 77)
  # user.DOSATTRIB on a local folder: each writer's form, malformed values, failed reads.
  add_test(NAME dosattrib_folder
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/dosattrib_folder_test.py $<TARGET_FILE:tolvane>
      $<TARGET_FILE:fault_shim>)
endif()

if(NOT WIN32)
  # The test's own Samba server (tests/smb_server.py), checked against itself; other
  # tests that need an SMB server use it. Skipped (77) where it cannot run: not root,
  # no network namespace.
  add_test(NAME smb_server_fixture
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/smb_server.py)
  set_tests_properties(smb_server_fixture PROPERTIES SKIP_RETURN_CODE 77)
  # A Samba share's folder dumped locally: the records Samba's clients are told.
  add_test(NAME samba_share
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/samba_share_test.py $<TARGET_FILE:tolvane>)
  set_tests_properties(samba_share PROPERTIES SKIP_RETURN_CODE 77)
endif()

if(NOT WIN32)
  # Folders on an SMB share, listed by the tool from the test's own Samba server.
  add_executable(share_probe tests/share_probe.cpp)
  target_link_libraries(share_probe PRIVATE platform_listing tolvane_warnings)
  add_test(NAME smb_share
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/smb_share_test.py $<TARGET_FILE:tolvane>
      $<TARGET_FILE:share_probe>)
  set_tests_properties(smb_share PROPERTIES SKIP_RETURN_CODE 77)
endif()

if(NOT WIN32)
  # Each system call of a run failed in turn with the errors the world produces:
  # strace injects those reached inside glibc, the preloaded shim the others.
  add_test(NAME fault_matrix
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/fault_matrix_test.py
            $<TARGET_FILE:tolvane> $<TARGET_FILE:fault_shim>)
endif()

if(NOT WIN32)
  # The longest first, so that CTest's parallel slots do not leave one of them for the
  # end: the share test waits out a paused server's 20 s answer timeout.
  set_tests_properties(smb_share PROPERTIES COST 40)
  set_tests_properties(fault_matrix smb_server_fixture usage_on_a_terminal samba_share PROPERTIES COST 8)
endif()

if(CMAKE_CROSSCOMPILING)
  # These run on the host and start the .exe under Wine themselves.
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  # Wine gives the .exe a console on the test's pseudo-terminal.
  add_test(NAME usage_on_a_wine_console
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/wine_console_test.py
            ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:tolvane>)
  set_tests_properties(usage_on_a_wine_console PROPERTIES TIMEOUT 600)
  # Links made on the host at the log's name, as far as Wine shows them as links.
  add_test(NAME log_name_links_under_wine
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/wine_log_link_test.py
            ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:tolvane>)
  set_tests_properties(log_name_links_under_wine PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
  # The manifest read back from the .exe's resources; the .exe run with it.
  add_test(NAME manifest_of_the_exe
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/manifest_test.py
            ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:tolvane>)
  set_tests_properties(manifest_of_the_exe PROPERTIES TIMEOUT 600)
  # One folder dumped by both builds (the windows preset names the Linux one).
  set(TOLVANE_LINUX_TOOL "" CACHE FILEPATH "The Linux build of the tool, for the side-by-side test")
  if(TOLVANE_LINUX_TOOL)
    add_test(NAME side_by_side_with_linux
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/side_by_side_test.py
              ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:tolvane> ${TOLVANE_LINUX_TOOL})
    set_tests_properties(side_by_side_with_linux PROPERTIES TIMEOUT 600)
  endif()

  # Every test under Wine shares one throw-away prefix with no display, made
  # before the first and removed after the last. Its server is started apart, its
  # streams elsewhere: a server started by a test would hold CTest's output pipe
  # of that test open until it exits. Last in the cross build, so that it reaches
  # every test added above.
  set(wine_prefix ${CMAKE_BINARY_DIR}/wine-prefix)
  add_test(NAME wine_prefix_made COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix.sh start)
  add_test(NAME wine_prefix_removed COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix.sh stop)
  set_tests_properties(wine_prefix_made PROPERTIES FIXTURES_SETUP wine_prefix)
  set_tests_properties(wine_prefix_removed PROPERTIES FIXTURES_CLEANUP wine_prefix)
  get_property(all_tests DIRECTORY PROPERTY TESTS)
  list(REMOVE_ITEM all_tests wine_prefix_made wine_prefix_removed link_fixture_made link_fixture_removed)
  set_property(TEST ${all_tests} APPEND PROPERTY FIXTURES_REQUIRED wine_prefix)
  # scripts/wine-run.sh, the emulator, sets the rest of Wine's environment.
  set_property(TEST ${all_tests} wine_prefix_made wine_prefix_removed APPEND PROPERTY
    ENVIRONMENT WINEPREFIX=${wine_prefix})
endif()

if(NOT WIN32)
  # What ThreadSanitizer runs (the tsan test preset): the listing's window and the
  # runs that drive it on many entries.
  set(threaded_tests ${unit_tests_tests} ${end_to_end_tests_tests})
  list(FILTER threaded_tests INCLUDE REGEX "^(window|find)\\.|same_log|concurrent_runs|changes_while")
  set_tests_properties(${threaded_tests} PROPERTIES LABELS threads)
endif()
