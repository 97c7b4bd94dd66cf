# What a user downloads: the .exe's manifest and version resource, and the release archives
# (scripts/package.sh makes them; `cpack` in a Release build dir does the packing).
set(TOLVANE_COPYRIGHT "Copyright (c) 2026 the tolvane authors")

if(WIN32)
  enable_language(RC)
  set(TOLVANE_MANIFEST ${CMAKE_CURRENT_LIST_DIR}/tolvane.exe.manifest)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/version.rc.in ${CMAKE_BINARY_DIR}/version.rc @ONLY)
  target_sources(tolvane PRIVATE ${CMAKE_BINARY_DIR}/version.rc)
  set_source_files_properties(${CMAKE_BINARY_DIR}/version.rc PROPERTIES OBJECT_DEPENDS ${TOLVANE_MANIFEST})
  set(TOLVANE_SYSTEM windows)
else()
  set(TOLVANE_SYSTEM linux)
endif()

install(TARGETS tolvane RUNTIME DESTINATION .)
install(FILES README.md LICENSE DESTINATION .)

set(CPACK_PACKAGE_NAME tolvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME tolvane-${PROJECT_VERSION}-${TOLVANE_SYSTEM}-${CMAKE_SYSTEM_PROCESSOR})
if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR TGZ)
endif()
# The three files at the archive's top, as a user unpacks them beside each other.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
set(CPACK_STRIP_FILES ON)
# CPack dates the members at SOURCE_DATE_EPOCH, but takes their order and owner from
# the staging folder (readdir order: hash order on ext4, another on tmpfs; the
# builder's user); scripts/normalize_archive.py makes those the same everywhere.
include(CPack)
