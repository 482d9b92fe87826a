# Linux and other POSIX systems: termios ports, the port remembered in a file of the
# user's configuration folder, and the module simulator. Included once, by the root,
# before its targets; nimla_add_platform() adds the platform's sources and programs to
# them once they exist.

# libmosquitto, from Debian's libmosquitto-dev.
find_library(NIMLA_MOSQUITTO_LIBRARY mosquitto REQUIRED)
add_library(nimla_mosquitto INTERFACE)
target_link_libraries(nimla_mosquitto INTERFACE ${NIMLA_MOSQUITTO_LIBRARY})

# libmodbus, from Debian's libmodbus-dev.
find_path(NIMLA_MODBUS_INCLUDE modbus.h PATH_SUFFIXES modbus REQUIRED)
find_library(NIMLA_MODBUS_LIBRARY modbus REQUIRED)
add_library(nimla_libmodbus INTERFACE)
target_include_directories(nimla_libmodbus SYSTEM INTERFACE ${NIMLA_MODBUS_INCLUDE})
target_link_libraries(nimla_libmodbus INTERFACE ${NIMLA_MODBUS_LIBRARY})

# OpenSSL from Debian's libssl-dev: the web page's TLS, password hashes and session
# tokens; libwebsockets built on it.
find_package(OpenSSL REQUIRED)
add_library(nimla_crypto INTERFACE)
target_link_libraries(nimla_crypto INTERFACE OpenSSL::Crypto)
nimla_websockets(native system)
target_link_libraries(nimla_websockets INTERFACE OpenSSL::SSL OpenSSL::Crypto)

macro(nimla_add_platform)
  target_sources(nimla_web_api PRIVATE web/users_file_posix.cpp)
  target_sources(nimla_config PRIVATE config/config_folder_posix.cpp config/settings_store_posix.cpp)
  target_sources(nimla_serial PRIVATE serial/serial_port_posix.cpp serial/device_path_posix.cpp)
  # Which device is COM n comes from the configuration folder.
  target_link_libraries(nimla_serial PUBLIC nimla_config)
  target_sources(nimla_record PRIVATE record/output_file_posix.cpp)
  target_sources(nimla_control PRIVATE control/port_wait_posix.cpp)
  target_sources(nimla_cli_core PRIVATE cli/cli_platform_posix.cpp cli/service_posix.cpp)
  target_sources(nimla_modbus PRIVATE modbus/socket_posix.cpp)
  target_sources(nimla_mqtt PRIVATE mqtt/mosquitto_client_posix.cpp)

  add_subdirectory(tools/lusen_sim)
  include(${CMAKE_SOURCE_DIR}/cmake/debian.cmake)
endmacro()
