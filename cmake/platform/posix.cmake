# Linux and other POSIX systems: termios ports, the port remembered in a file of the
# user's configuration folder, and the module simulator. Included once, by the root.

add_library(nimla_config STATIC config/config_folder_posix.cpp)
target_link_libraries(nimla_config PUBLIC nimla_warnings)

set(NIMLA_SERIAL_SOURCES serial/serial_port_posix.cpp serial/device_path_posix.cpp)
set(NIMLA_SERIAL_LIBS nimla_config)
set(NIMLA_CONTROL_SOURCES control/port_setting_posix.cpp)
set(NIMLA_CONTROL_LIBS nimla_config)
set(NIMLA_CLI_LIBS nimla_config)
set(NIMLA_CLI_RESOURCES)

macro(nimla_add_programs)
  add_executable(lusen-sim tools/lusen_sim.cpp)
  target_link_libraries(lusen-sim PRIVATE nimla_warnings)
endmacro()

# Packages are made for Windows only.
macro(nimla_add_packages)
endmacro()
