# Windows: Win32 COM ports, the port remembered in the registry, and the window
# program. Included once, by the root, before its targets; nimla_add_platform() adds
# the platform's sources and programs to them once they exist.

# Import only system DLLs: no libgcc or libstdc++ DLL beside the programs.
add_link_options(-static -static-libgcc -static-libstdc++)
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX)
enable_language(RC)

macro(nimla_add_platform)
  target_sources(nimla_config PRIVATE config/port_setting_win32.cpp)
  target_link_libraries(nimla_config PUBLIC advapi32)
  target_sources(nimla_serial PRIVATE serial/serial_port_win32.cpp)
  target_sources(nimla_cli_core PRIVATE cli/cli_platform_win32.cpp)
  target_sources(nimla-cli PRIVATE cli/nimla-cli.rc)

  add_subdirectory(ui)
  # Drives the window from outside, for the run command and the window tests.
  add_library(nimla_dialog_driver STATIC tools/dialog_driver.cpp)
  target_link_libraries(nimla_dialog_driver PUBLIC nimla_warnings comctl32 user32 gdi32)
  add_executable(window_click tools/window_click.cpp)
  target_link_libraries(window_click PRIVATE nimla_dialog_driver)

  include(${CMAKE_SOURCE_DIR}/cmake/packaging.cmake)
endmacro()
