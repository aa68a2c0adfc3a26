include(GoogleTest)
# vendaria_add_test(NAME [WIDGETS] SOURCES ... LIBS ... [LABELS ...]): a test program whose cases CTest discovers when
# the tests run, never at build time (there is no display then). Widget tests get the offscreen main.
function(vendaria_add_test name)
  cmake_parse_arguments(T "WIDGETS" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_WIDGETS)
    target_link_libraries(${name} PRIVATE vendaria_widget_test_main ${T_LIBS})
  else()
    target_link_libraries(${name} PRIVATE vendaria_core_test_main ${T_LIBS})
  endif()
  # The environment goes through env(1): a list in the ENVIRONMENT property would be split by the
  # discovery step into separate arguments. The launchers the tests start keep their support logs in the
  # build folder, not in the home folder of whoever runs the tests.
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests
    CROSSCOMPILING_EMULATOR "/usr/bin/env;QT_QPA_PLATFORM=offscreen;QTWEBENGINE_DISABLE_SANDBOX=1;VENDARIA_BIN=${CMAKE_BINARY_DIR}/bin;VENDARIA_SOURCE=${PROJECT_SOURCE_DIR};XDG_STATE_HOME=${CMAKE_BINARY_DIR}/tests/state")
  if(T_LABELS)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${T_LABELS}")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
