# Windows: Win32 COM ports, the port remembered in the registry, and the window
# program. Included once, by the root, before its targets; nimla_add_platform() adds
# the platform's sources and programs to them once they exist.

# Import only system DLLs: no libgcc or libstdc++ DLL beside the programs.
add_link_options(-static -static-libgcc -static-libstdc++)
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX)
enable_language(RC)

# OpenSSL's libraries for TLS to the broker, built statically from Debian's source
# package (Debian has no OpenSSL for MinGW). The first configure of an architecture
# takes minutes. The version is the newest that bookworm's archive holds whole.
set(NIMLA_OPENSSL_VERSION 3.0.17-1~deb12u2)
nimla_cache_folder(openssl ${NIMLA_OPENSSL_VERSION} NIMLA_OPENSSL_DIR
                   ${CMAKE_SOURCE_DIR}/scripts/build-openssl.sh)
execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/build-openssl.sh
                        ${CMAKE_SYSTEM_PROCESSOR} ${NIMLA_OPENSSL_VERSION} ${NIMLA_OPENSSL_DIR}
                RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "could not build OpenSSL ${NIMLA_OPENSSL_VERSION} for "
                      "${CMAKE_SYSTEM_PROCESSOR}; its log: ${NIMLA_OPENSSL_DIR}/build.log")
endif()
set(NIMLA_OPENSSL ${NIMLA_OPENSSL_DIR}/install)

# Debian's source package of a library, at that version, unpacked into folder/source
# (scripts/debian-source.sh) when it is not there yet.
function(nimla_debian_source package version folder)
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/debian-source.sh ${package} ${version}
                          ${folder}
                  RESULT_VARIABLE fetched)
  if(NOT fetched EQUAL 0)
    message(FATAL_ERROR "could not fetch Debian's source package of ${package}")
  endif()
endfunction()

# OpenSSL's two libraries as imported targets, so that every link line has libssl
# before libcrypto and Windows' own libraries after both, whoever asks for them.
add_library(nimla_libcrypto STATIC IMPORTED)
set_target_properties(nimla_libcrypto PROPERTIES
  IMPORTED_LOCATION ${NIMLA_OPENSSL}/lib/libcrypto.a
  INTERFACE_INCLUDE_DIRECTORIES ${NIMLA_OPENSSL}/include
  INTERFACE_LINK_LIBRARIES "ws2_32;crypt32;user32;advapi32")
add_library(nimla_libssl STATIC IMPORTED)
set_target_properties(nimla_libssl PROPERTIES
  IMPORTED_LOCATION ${NIMLA_OPENSSL}/lib/libssl.a
  INTERFACE_LINK_LIBRARIES nimla_libcrypto)

# libmosquitto, built as a static library from Debian's source package of it, with
# TLS on that OpenSSL and winpthreads for its network thread, into the cache too. The
# version is bookworm's newest, security updates included; a newer one is taken by
# changing it here.
set(NIMLA_MOSQUITTO_VERSION 2.0.11-1.2+deb12u2)
nimla_cache_folder(mosquitto ${NIMLA_MOSQUITTO_VERSION} NIMLA_MOSQUITTO_DIR
                   ${CMAKE_SOURCE_DIR}/scripts/build-mosquitto.sh
                   ${CMAKE_SOURCE_DIR}/scripts/build-openssl.sh)
execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/build-mosquitto.sh
                        ${CMAKE_TOOLCHAIN_FILE} ${NIMLA_MOSQUITTO_VERSION} ${NIMLA_OPENSSL}
                        ${NIMLA_MOSQUITTO_DIR}
                RESULT_VARIABLE built)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "could not build libmosquitto ${NIMLA_MOSQUITTO_VERSION} for "
                      "${CMAKE_SYSTEM_PROCESSOR}; its log: ${NIMLA_MOSQUITTO_DIR}/build.log")
endif()
add_library(nimla_mosquitto INTERFACE)
target_include_directories(nimla_mosquitto SYSTEM INTERFACE ${NIMLA_MOSQUITTO_DIR}/install/include)
target_compile_definitions(nimla_mosquitto INTERFACE LIBMOSQUITTO_STATIC)
# OpenSSL's own needs of Windows: sockets, the certificate API, the user and the
# registry (system DLLs, all of them).
target_link_libraries(nimla_mosquitto INTERFACE
                      ${NIMLA_MOSQUITTO_DIR}/install/lib/libmosquitto_static.a nimla_libssl)

# OpenSSL's crypto alone: the web page's password hashes and session tokens.
add_library(nimla_crypto INTERFACE)
target_link_libraries(nimla_crypto INTERFACE nimla_libcrypto)
nimla_websockets(${CMAKE_TOOLCHAIN_FILE} ${NIMLA_OPENSSL})
# What libwebsockets asks of Windows besides OpenSSL's.
target_link_libraries(nimla_websockets INTERFACE nimla_libssl userenv psapi iphlpapi ws2_32
                      crypt32)

# libmodbus, from Debian's source package of it, security updates included. Its
# tarball has no configure: its four sources build with upstream's Windows config.h
# and a version header made here, as a static library of our own build.
set(NIMLA_MODBUS_VERSION 3.1.6-2.1+deb12u1)
set(NIMLA_MODBUS_DIR ${CMAKE_BINARY_DIR}/third-party/libmodbus)
nimla_debian_source(libmodbus ${NIMLA_MODBUS_VERSION} ${NIMLA_MODBUS_DIR})
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)" NIMLA_MODBUS_UPSTREAM ${NIMLA_MODBUS_VERSION})
set(LIBMODBUS_VERSION_MAJOR ${CMAKE_MATCH_1})
set(LIBMODBUS_VERSION_MINOR ${CMAKE_MATCH_2})
set(LIBMODBUS_VERSION_MICRO ${CMAKE_MATCH_3})
set(LIBMODBUS_VERSION ${NIMLA_MODBUS_UPSTREAM})
configure_file(${NIMLA_MODBUS_DIR}/source/src/modbus-version.h.in
               ${NIMLA_MODBUS_DIR}/include/modbus-version.h @ONLY)
configure_file(${NIMLA_MODBUS_DIR}/source/src/win32/config.h.win32
               ${NIMLA_MODBUS_DIR}/include/config.h COPYONLY)
add_library(nimla_libmodbus STATIC
  ${NIMLA_MODBUS_DIR}/source/src/modbus.c ${NIMLA_MODBUS_DIR}/source/src/modbus-data.c
  ${NIMLA_MODBUS_DIR}/source/src/modbus-rtu.c ${NIMLA_MODBUS_DIR}/source/src/modbus-tcp.c)
target_include_directories(nimla_libmodbus PRIVATE ${NIMLA_MODBUS_DIR}/include)
target_include_directories(nimla_libmodbus SYSTEM PUBLIC ${NIMLA_MODBUS_DIR}/source/src
                                                          ${NIMLA_MODBUS_DIR}/include)
target_compile_definitions(nimla_libmodbus PRIVATE HAVE_CONFIG_H)
target_link_libraries(nimla_libmodbus PUBLIC ws2_32)

macro(nimla_add_platform)
  target_sources(nimla_web_api PRIVATE web/users_file_win32.cpp)
  target_sources(nimla_config PRIVATE config/settings_store_win32.cpp)
  target_link_libraries(nimla_config PUBLIC advapi32)
  target_sources(nimla_serial PRIVATE serial/serial_port_win32.cpp serial/system_text_win32.cpp)
  target_sources(nimla_record PRIVATE record/output_file_win32.cpp)
  # Its wait looks at sockets too (select).
  target_sources(nimla_control PRIVATE control/port_wait_win32.cpp)
  target_link_libraries(nimla_control PUBLIC ws2_32)
  target_sources(nimla_cli_core PRIVATE cli/cli_platform_win32.cpp cli/service_win32.cpp)
  target_sources(nimla_modbus PRIVATE modbus/socket_win32.cpp)
  target_sources(nimla_mqtt PRIVATE mqtt/mosquitto_client_win32.cpp)
  target_link_libraries(nimla_cli_core PUBLIC advapi32 shell32)
  target_sources(nimla-cli PRIVATE cli/nimla-cli.rc)
  target_link_options(nimla-cli PRIVATE $<$<CONFIG:Release>:-s>)

  add_subdirectory(ui)
  # Drives the window from outside, for the run command and the window tests.
  add_library(nimla_dialog_driver STATIC tools/dialog_driver.cpp)
  target_link_libraries(nimla_dialog_driver PUBLIC nimla_warnings comctl32 user32 gdi32)
  add_executable(window_click tools/window_click.cpp)
  target_link_libraries(window_click PRIVATE nimla_dialog_driver)
  # The window's template in a dialog that does nothing, for the window's benchmark.
  add_executable(bare_dialog WIN32 tools/bare_dialog.cpp ${CMAKE_SOURCE_DIR}/res/nimla.rc)
  target_link_libraries(bare_dialog PRIVATE nimla_warnings comctl32 user32)

  include(${CMAKE_SOURCE_DIR}/cmake/packaging.cmake)
endmacro()
