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
include(GoogleTest)

# A fresh Wine prefix needs several seconds to start the first time.
set(TOLVANE_DISCOVERY_TIMEOUT 120)

function(tolvane_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ${TOLVANE_GTEST} tolvane_warnings)
  # Listed when CTest runs, not at build time: the build never starts Wine.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${TOLVANE_DISCOVERY_TIMEOUT})
endfunction()

set(unit_sources
  app/dump_format_test.cpp
  platform/module_file_name_test.cpp
  platform/win32/command_line_test.cpp
  zv/file/scoped_fp_test.cpp
  zv/path/long_path_test.cpp
  zv/text/format_test.cpp
  zv/text/narrow_test.cpp)
if(NOT WIN32)
  list(APPEND unit_sources
    platform/posix/dosattrib_test.cpp
    platform/posix/entry_status_test.cpp
    platform/posix/find_test.cpp
    platform/posix/format_test.cpp
    platform/posix/ntfs_test.cpp
    platform/posix/paths_test.cpp
    platform/posix/record_test.cpp
    platform/posix/smb_test.cpp
    platform/posix/utf8_test.cpp
    platform/posix/win32_error_test.cpp
    platform/posix/window_test.cpp
    platform/posix/xattr_test.cpp)
endif()
tolvane_test(unit_tests SOURCES ${unit_sources} LIBS tolvane_core platform_system_calls)

if(NOT WIN32)
  # The log's text-mode stream; an allocator of its own, which can refuse.
  tolvane_test(wfopen_tests SOURCES platform/posix/wfopen_test.cpp LIBS platform_common)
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
    file(MAKE_DIRECTORY ${link_fixture}/target)
    file(CREATE_LINK target ${link_fixture}/link SYMBOLIC)
    target_compile_definitions(end_to_end_tests PRIVATE TOLVANE_LINK_FIXTURE=L"Z:${link_fixture}")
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
  target_link_libraries(share_probe PRIVATE platform_system_calls tolvane_warnings)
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
  set_tests_properties(log_name_links_under_wine PROPERTIES TIMEOUT 600)
  # One folder dumped by both builds (scripts/test-windows.sh names the Linux one).
  set(TOLVANE_LINUX_TOOL "" CACHE FILEPATH "The Linux build of the tool, for the side-by-side test")
  if(TOLVANE_LINUX_TOOL)
    add_test(NAME side_by_side_with_linux
      COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/side_by_side_test.py
              ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:tolvane> ${TOLVANE_LINUX_TOOL})
    set_tests_properties(side_by_side_with_linux PROPERTIES TIMEOUT 600)
  endif()
endif()
