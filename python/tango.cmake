# The Tango device server `duradud-tango` (package duradud_tango), on top of the
# `duradud` module; included by python/CMakeLists.txt, which has found the
# interpreter (Python_EXECUTABLE) and set DD_PY_BUILD_DIR and DD_PYTHON_DIR.
execute_process(COMMAND ${Python_EXECUTABLE} -c "import tango"
  RESULT_VARIABLE _dd_no_tango OUTPUT_QUIET ERROR_QUIET)
if(_dd_no_tango)
  message(STATUS "Tango device server: PyTango not importable by ${Python_EXECUTABLE} (Debian: python3-tango); skipped")
  return()
endif()
message(STATUS "Tango device server: duradud-tango")

# The package beside `duradud` in the build tree, as installed.
file(GLOB DD_TANGO_FILES CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/duradud_tango
  ${CMAKE_CURRENT_SOURCE_DIR}/duradud_tango/*.py)
set(DD_TANGO_COPIES)
foreach(f ${DD_TANGO_FILES})
  add_custom_command(OUTPUT ${DD_PY_BUILD_DIR}/duradud_tango/${f}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_CURRENT_SOURCE_DIR}/duradud_tango/${f}
      ${DD_PY_BUILD_DIR}/duradud_tango/${f}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/duradud_tango/${f}
    COMMENT "Python: duradud_tango/${f}")
  list(APPEND DD_TANGO_COPIES ${DD_PY_BUILD_DIR}/duradud_tango/${f})
endforeach()

# The entry point, for the build tree and for installing.
set(DD_TANGO_SCRIPT ${DD_PY_BUILD_DIR}/duradud-tango)
file(GENERATE OUTPUT ${DD_TANGO_SCRIPT} CONTENT
"#!${Python_EXECUTABLE}
# The DuraDudMonochromator Tango device server.
import sys

from duradud_tango import main

sys.exit(main())
" FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
add_custom_target(duradud_tango ALL DEPENDS ${DD_TANGO_COPIES} duradud_python)

install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/duradud_tango/ DESTINATION ${DD_PYTHON_DIR}/duradud_tango
  COMPONENT tango FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE PATTERN "systemd" EXCLUDE)
install(PROGRAMS ${DD_TANGO_SCRIPT} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tango)
# One server per instance name: duradud-tango@<instance>.service, starting
# the server where this prefix puts it.
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/duradud_tango/systemd/duradud-tango@.service _dd_unit)
string(REPLACE "ExecStart=/usr/bin/" "ExecStart=${CMAKE_INSTALL_FULL_BINDIR}/" _dd_unit "${_dd_unit}")
file(CONFIGURE OUTPUT ${DD_PY_BUILD_DIR}/systemd/duradud-tango@.service CONTENT "${_dd_unit}" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_SOURCE_DIR}/duradud_tango/systemd/duradud-tango@.service)
install(FILES ${DD_PY_BUILD_DIR}/systemd/duradud-tango@.service DESTINATION lib/systemd/system COMPONENT tango)

# Tests: a client here, the servers in child processes, registered in a private
# Tango database that each test file's fixture starts (scripts/tango-db.sh) and wipes.
if(DD_WITH_TESTS)
  execute_process(COMMAND ${Python_EXECUTABLE} -c "import pytest"
    RESULT_VARIABLE _dd_no_pytest OUTPUT_QUIET ERROR_QUIET)
  if(NOT _dd_no_pytest)
    file(GLOB _dd_tango_tests CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/tango/test_*.py)
    foreach(t ${_dd_tango_tests})
      get_filename_component(name ${t} NAME_WE)
      add_test(NAME tango.${name}
        COMMAND ${Python_EXECUTABLE} -m pytest -q -p no:cacheprovider ${t}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests/tango)
      set_tests_properties(tango.${name} PROPERTIES
        ENVIRONMENT "PYTHONPATH=${DD_PY_BUILD_DIR};PYTHONDONTWRITEBYTECODE=1;DURADUD_TANGO=${DD_TANGO_SCRIPT};DURADUD_SIM=$<TARGET_FILE:duradud-sim>;DURADUD_HOME=${CMAKE_CURRENT_BINARY_DIR}/home;DD_TANGO_DB_TEMPLATE=${CMAKE_CURRENT_BINARY_DIR}/tango-db-template"
        TIMEOUT 280
        # Each file runs a database, servers and instruments: one at a time.
        RESOURCE_LOCK tango
        # A step of their own in test.sh: database and server start-ups, and a
        # heartbeat soak whose length Tango's client timeout sets.
        LABELS "integration;tango")
    endforeach()
  endif()
endif()
