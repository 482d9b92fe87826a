# Windows: Win32 COM ports, the port remembered in the registry, and the window
# program. Included once, by the root.

# Import only system DLLs: no libgcc or libstdc++ DLL beside the programs.
add_link_options(-static -static-libgcc -static-libstdc++)
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX)
enable_language(RC)

set(NIMLA_SERIAL_SOURCES serial/serial_port_win32.cpp)
set(NIMLA_SERIAL_LIBS)
set(NIMLA_CONTROL_SOURCES control/port_setting_win32.cpp)
set(NIMLA_CONTROL_LIBS advapi32)
set(NIMLA_CLI_LIBS advapi32)
set(NIMLA_CLI_RESOURCES ${CMAKE_SOURCE_DIR}/cli/nimla-cli.rc)

macro(nimla_add_programs)
  add_subdirectory(ui)
  # Drives the window from outside, for the run command and the window tests.
  add_library(nimla_dialog_driver STATIC tools/dialog_driver.cpp)
  target_link_libraries(nimla_dialog_driver PUBLIC nimla_warnings comctl32 user32 gdi32)
  add_executable(window_click tools/window_click.cpp)
  target_link_libraries(window_click PRIVATE nimla_dialog_driver)
endmacro()

macro(nimla_add_packages)
  include(${CMAKE_SOURCE_DIR}/cmake/packaging.cmake)
endmacro()
