# Windows, run under Wine: the registry store, the line-error recovery, and the main
# window, in the tests' own process and as the program itself. The window tests need
# a display: the test command runs them under Xvfb.
target_sources(nimla_test_support PRIVATE support/test_platform_win32.cpp)
target_link_libraries(nimla_test_support PUBLIC advapi32)

set(NIMLA_PLATFORM_SERIAL_TESTS serial/serial_port_win32_test.cpp)
set(NIMLA_PLATFORM_CONTROL_TESTS )
set(NIMLA_PLATFORM_CONFIG_TESTS config/port_setting_win32_test.cpp)
set(NIMLA_PLATFORM_WEB_TESTS)
set(NIMLA_PLATFORM_SYSTEM_TESTS system/program_test.cpp)
set(NIMLA_PLATFORM_SYSTEM_LIBS nimla_dialog_driver)
set(NIMLA_CLI_PATH_PREFIX "Z:")

# The main window in the tests' own process, and the window program itself.
function(nimla_platform_tests)
  # The full-disk case runs on its own, with a limit on the size of the files the test
  # process writes: Wine's runner sets it.
  set(full_disk MainWindowRecording.FullDiskStopsTheRecordingWithABox)
  nimla_add_test(ui_tests
    SOURCES ui/main_window_test.cpp ui/resources_test.cpp ${CMAKE_SOURCE_DIR}/res/nimla.rc
    LIBS nimla_ui nimla_test_support nimla_dialog_driver
    LOCK module_simulator
    FILTER -${full_disk})
  add_test(NAME ${full_disk} COMMAND ui_tests --gtest_filter=${full_disk})
  set_tests_properties(${full_disk} PROPERTIES ENVIRONMENT NIMLA_FILE_SIZE_LIMIT=1
                       RESOURCE_LOCK module_simulator TIMEOUT 120
                       SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  target_compile_definitions(system_tests PRIVATE NIMLA_PROGRAM="Z:$<TARGET_FILE:nimla>")
  add_dependencies(system_tests nimla)
endfunction()
