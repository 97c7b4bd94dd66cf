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

# A test executable of GoogleTest, each of its tests registered with CTest.
# THREADED names the suites ("window") and tests ("end_to_end.concurrent_runs")
# that run threads of the listing: labelled `threads`, so the ThreadSanitizer build
# runs them too. A name there that matches no test stops CMake, so a rename cannot
# drop a test from that build unnoticed.
function(tolvane_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;THREADED" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ${TOLVANE_GTEST} tolvane_warnings)
  # Line tables only, where the build type asks for debug information: a failure and a
  # sanitizer's report still name the file and line, and GoogleTest's macros no longer
  # cost the most of each test's compile (window_test.cpp at -O2: 7.5 s with -g, 3.7
  # with -g1). Unoptimised where the code under test is optimised with debug
  # information (the Linux and Windows suites): five test sources took 16 CPU-s at -O0
  # where they took 24 at -O2. The code under test keeps its own flags.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Debug,RelWithDebInfo>:-g1>
    $<$<CONFIG:RelWithDebInfo>:-O0>)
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
  foreach(threaded IN LISTS ARG_THREADED)
    if(threaded MATCHES "\\.")
      set(matched ${threaded})
      if(NOT threaded IN_LIST tests)
        set(matched "")
      endif()
    else()
      set(matched ${tests})
      list(FILTER matched INCLUDE REGEX "^${threaded}\\.")
    endif()
    if(NOT matched)
      message(FATAL_ERROR "${name}: THREADED names ${threaded}, which is no test or suite of its sources")
    endif()
    set_tests_properties(${matched} PROPERTIES LABELS threads)
  endforeach()
  set(${name}_tests ${tests} PARENT_SCOPE)
endfunction()

set(unit_sources
  app/dump_entry_text_test.cpp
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
    platform/posix/cifs/cifs_test.cpp
    platform/posix/dosattrib/dosattrib_overlay_test.cpp
    platform/posix/dosattrib/dosattrib_test.cpp
    platform/posix/entry/entry_status_test.cpp
    platform/posix/entry/record_fields_test.cpp
    platform/posix/entry/record_test.cpp
    platform/posix/entry/win32_error_test.cpp
    platform/posix/entry/xattr_test.cpp
    platform/posix/fat/fat_test.cpp
    platform/posix/ntfs/collation_test.cpp
    platform/posix/ntfs/driver/ntfs_read_test.cpp
    platform/posix/ntfs/driver/ntfs_test.cpp
    platform/posix/ntfs/volume/folder_test.cpp
    platform/posix/ntfs/volume/index_test.cpp
    platform/posix/ntfs/volume/mft_test.cpp
    platform/posix/ntfs/volume/mounts_test.cpp
    platform/posix/ntfs/volume/structures/boot_sector_test.cpp
    platform/posix/ntfs/volume/structures/file_record_test.cpp
    platform/posix/ntfs/volume/structures/mapping_pairs_test.cpp
    platform/posix/paths_test.cpp
    platform/posix/smb/deadline_test.cpp
    platform/posix/smb/library/error_test.cpp
    platform/posix/smb/library/record_test.cpp
    platform/posix/smb/login/credentials_test.cpp
    platform/posix/smb/login/password_line_test.cpp
    platform/posix/smb/unc_test.cpp
    platform/posix/utf8_test.cpp)
endif()
tolvane_test(unit_tests SOURCES ${unit_sources} LIBS tolvane_core ${platform_system})
if(NOT WIN32)
  # The share's record test builds the library's entries itself.
  target_include_directories(unit_tests PRIVATE ${TOLVANE_SMBCLIENT_INCLUDE})
  # The listing's window and the search over it: an executable of their own, so that
  # the ThreadSanitizer build compiles these and not every unit test.
  tolvane_test(listing_tests
    SOURCES platform/posix/listing/find_test.cpp
            platform/posix/listing/window_cap_test.cpp
            platform/posix/listing/window_test.cpp
            platform/posix/listing/window_threads_test.cpp
    LIBS tolvane_core ${platform_system}
    THREADED window find)
endif()

if(NOT WIN32)
  # The log's text-mode stream; an allocator of its own, which can refuse.
  tolvane_test(wfopen_tests SOURCES platform/posix/wfopen_test.cpp LIBS platform_runtime)
endif()

# The driver and the module path against the scripted platform.
tolvane_test(driver_tests
  SOURCES app/driver_test.cpp app/driver_text_test.cpp zv/path/module_dir_test.cpp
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
  # The runs that drive the window on many entries.
  tolvane_test(end_to_end_tests SOURCES tests/end_to_end_posix_test.cpp LIBS
    THREADED end_to_end.concurrent_runs_each_append_their_whole_dump
             end_to_end.a_folder_that_changes_while_it_is_listed_gives_whole_blocks
             end_to_end.one_query_at_a_time_and_many_in_flight_write_the_same_log)
  target_compile_definitions(end_to_end_tests PRIVATE TOLVANE_EXE="$<TARGET_FILE:tolvane>"
    TOLVANE_FAULT_SHIM="$<TARGET_FILE:fault_shim>")
  add_dependencies(end_to_end_tests fault_shim)
endif()
add_dependencies(end_to_end_tests tolvane)

# The Python tests run on the host (also those that start the .exe under Wine):
# pytest, their shared fixtures in tests/conftest.py. Only the Linux and the cross
# build register any: a native Windows build needs no Python.
if(NOT WIN32 OR CMAKE_CROSSCOMPILING)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  execute_process(COMMAND ${Python3_EXECUTABLE} -c "import pytest" RESULT_VARIABLE no_pytest OUTPUT_QUIET ERROR_QUIET)
  if(no_pytest)
    message(FATAL_ERROR "${Python3_EXECUTABLE} has no pytest: scripts/install-deps.sh installs python3-pytest "
      "for Debian's python3, which the scripts put first on PATH (scripts/debian-path.sh)")
  endif()
endif()

# One test file, one CTest test; ARGS are the options of tests/conftest.py that name
# the programs it is given. Skipped (77, from tests/conftest.py) where every test in
# it was skipped: the machine lacks what it needs, and the output says what.
# A pytest file as one CTest test; APART names test functions of it (without their
# "test_") that run as tests of their own, NAME.FUNCTION, so that CTest runs a long
# wait in one beside the rest of the file. A name that is no longer in the file fails.
function(tolvane_python_test name file)
  cmake_parse_arguments(ARG "" "" "ARGS;APART" ${ARGN})
  set(pytest ${Python3_EXECUTABLE} -m pytest -c ${CMAKE_SOURCE_DIR}/tests/pytest.ini
             --rootdir ${CMAKE_SOURCE_DIR}/tests)
  set(names ${name})
  set(deselected "")
  # pytest names a test by its path from --rootdir, tests/.
  file(RELATIVE_PATH node ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR}/${file})
  foreach(function IN LISTS ARG_APART)
    add_test(NAME ${name}.${function}
      COMMAND ${pytest} ${CMAKE_SOURCE_DIR}/${file}::test_${function} ${ARG_ARGS})
    list(APPEND names ${name}.${function})
    list(APPEND deselected --deselect ${node}::test_${function})
  endforeach()
  add_test(NAME ${name} COMMAND ${pytest} ${CMAKE_SOURCE_DIR}/${file} ${deselected} ${ARG_ARGS})
  # No byte code written into the source tree.
  set_tests_properties(${names} PROPERTIES SKIP_RETURN_CODE 77 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
endfunction()

if(NOT WIN32)
  set(tool_arg --tool=$<TARGET_FILE:tolvane>)
  set(shim_arg --fault-shim=$<TARGET_FILE:fault_shim>)
  # What every Python test reads a dump with, against logs written out in it.
  tolvane_python_test(log_reader tests/log_reader_test.py)
  tolvane_python_test(usage_on_a_terminal tests/usage_pty_test.py ARGS ${tool_arg})
  # What scripts/dump.sh says of each outcome of a run.
  tolvane_python_test(dump_script tests/dump_script_test.py
    ARGS ${tool_arg} ${shim_arg} --scripts=${CMAKE_SOURCE_DIR}/scripts)
  tolvane_python_test(ntfs_volume tests/ntfs_volume_test.py ARGS ${tool_arg} ${shim_arg})
  # Folders on ntfs-3g listed from their own $I30 index where the volume can be read,
  # in the driver's view where not: images made, edited and read back by tests/ntfs_image.py.
  tolvane_python_test(ntfs_index tests/ntfs_index_test.py ARGS ${tool_arg} ${shim_arg})
  # user.DOSATTRIB on a local folder: each writer's form, malformed values, failed reads.
  tolvane_python_test(dosattrib_folder tests/dosattrib_folder_test.py ARGS ${tool_arg} ${shim_arg})

  # The test's own Samba server (tests/smb_server.py), checked against itself; other
  # tests that need an SMB server use it.
  tolvane_python_test(smb_server_fixture tests/smb_server_test.py)
  # A Samba share's folder dumped locally: the records Samba's clients are told.
  tolvane_python_test(samba_share tests/samba_share_test.py ARGS ${tool_arg})
  # Folders on an SMB share, listed by the tool from the test's own Samba server.
  add_executable(share_probe tests/share_probe.cpp)
  target_link_libraries(share_probe PRIVATE platform_listing tolvane_warnings)
  set(probe_arg --share-probe=$<TARGET_FILE:share_probe>)
  tolvane_python_test(smb_share tests/smb_share_test.py ARGS ${tool_arg} ${probe_arg})
  # A server that stops answering, is stopped or is killed mid-listing: apart, so that
  # CTest runs it beside the listings.
  tolvane_python_test(smb_server_gone tests/smb_server_gone_test.py ARGS ${tool_arg} ${probe_arg})
  # What libsmbclient would do on its own (read passwords, print, hold a run past the
  # timeout), against the same server.
  tolvane_python_test(smb_library tests/smb_library_test.py ARGS ${tool_arg} ${probe_arg}
    APART a_server_stopped_mid_listing_ends_the_run_within_the_timeout
          a_server_stopped_before_the_connection_ends_the_run_within_the_timeout)

  # Each system call of a run failed in turn with the errors the world produces:
  # strace injects those reached inside glibc, the preloaded shim the others.
  tolvane_python_test(fault_matrix tests/fault_matrix_test.py ARGS ${tool_arg} ${shim_arg})

  # The longest first, so that CTest's parallel slots do not leave one of them for the end.
  set_tests_properties(smb_share smb_server_gone smb_library fault_matrix smb_server_fixture usage_on_a_terminal samba_share
    smb_library.a_server_stopped_mid_listing_ends_the_run_within_the_timeout
    smb_library.a_server_stopped_before_the_connection_ends_the_run_within_the_timeout
    PROPERTIES COST 8)
endif()

if(CMAKE_CROSSCOMPILING)
  # These start the .exe under Wine themselves.
  set(wine_args --wine=${CMAKE_CROSSCOMPILING_EMULATOR} --tool=$<TARGET_FILE:tolvane>)
  # Wine gives the .exe a console on the test's pseudo-terminal.
  tolvane_python_test(usage_on_a_wine_console tests/wine_console_test.py ARGS ${wine_args})
  # Links made on the host at the log's name, as far as Wine shows them as links.
  tolvane_python_test(log_name_links_under_wine tests/wine_log_link_test.py ARGS ${wine_args})
  # The manifest read back from the .exe's resources; the .exe run with it.
  tolvane_python_test(manifest_of_the_exe tests/manifest_test.py ARGS ${wine_args})
  set_tests_properties(usage_on_a_wine_console log_name_links_under_wine manifest_of_the_exe PROPERTIES TIMEOUT 600)
  # One folder dumped by both builds (the windows preset names the Linux one).
  set(TOLVANE_LINUX_TOOL "" CACHE FILEPATH "The Linux build of the tool, for the side-by-side test")
  if(TOLVANE_LINUX_TOOL)
    tolvane_python_test(side_by_side_with_linux tests/side_by_side_test.py
      ARGS ${wine_args} --linux-tool=${TOLVANE_LINUX_TOOL})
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
