# Windows: Win32 COM ports, the port remembered in the registry, and the window
# program. Included once, by the root, before its targets; nimla_add_platform() adds
# the platform's sources and programs to them once they exist.

# Import only system DLLs: no libgcc or libstdc++ DLL beside the programs.
add_link_options(-static -static-libgcc -static-libstdc++)
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX)
enable_language(RC)

# OpenSSL's libraries for TLS to the broker, built statically from Debian's source
# package (Debian has no OpenSSL for MinGW) at configure time, once per architecture
# into build/third-party, where every preset of that architecture finds them. The
# first configure of an architecture takes minutes. The version is the newest that
# bookworm's archive holds whole.
set(NIMLA_OPENSSL_VERSION 3.0.17-1~deb12u2)
get_filename_component(NIMLA_THIRD_PARTY ${CMAKE_BINARY_DIR}/../third-party ABSOLUTE)
set(NIMLA_OPENSSL_DIR ${NIMLA_THIRD_PARTY}/openssl-${CMAKE_SYSTEM_PROCESSOR})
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

# libmosquitto, built as a static library from Debian's source package of it, with
# TLS on that OpenSSL and winpthreads for its network thread. The version is
# bookworm's newest, security updates included; a newer one is taken by changing it
# here.
include(ExternalProject)
set(NIMLA_MOSQUITTO_VERSION 2.0.11-1.2+deb12u2)
set(NIMLA_MOSQUITTO_DIR ${CMAKE_BINARY_DIR}/third-party/mosquitto)
nimla_debian_source(mosquitto ${NIMLA_MOSQUITTO_VERSION} ${NIMLA_MOSQUITTO_DIR})
set(NIMLA_MOSQUITTO_LIBRARY ${NIMLA_MOSQUITTO_DIR}/build/lib/libmosquitto_static.a)
ExternalProject_Add(mosquitto_windows
  SOURCE_DIR ${NIMLA_MOSQUITTO_DIR}/source
  BINARY_DIR ${NIMLA_MOSQUITTO_DIR}/build
  CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE} -DCMAKE_BUILD_TYPE=Release
             -DWITH_TLS=ON -DOPENSSL_INCLUDE_DIR=${NIMLA_OPENSSL}/include
             -DLIB_EAY=${NIMLA_OPENSSL}/lib/libcrypto.a -DSSL_EAY=${NIMLA_OPENSSL}/lib/libssl.a
             -DWITH_TLS_PSK=OFF -DWITH_THREADING=ON -DWITH_CJSON=OFF -DWITH_BROKER=OFF
             -DWITH_APPS=OFF -DWITH_CLIENTS=OFF -DWITH_PLUGINS=OFF -DDOCUMENTATION=OFF
             -DWITH_STATIC_LIBRARIES=ON -DWITH_SHARED_LIBRARIES=OFF -DWITH_LIB_CPP=OFF
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target libmosquitto_static
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${NIMLA_MOSQUITTO_LIBRARY})
add_library(nimla_mosquitto INTERFACE)
add_dependencies(nimla_mosquitto mosquitto_windows)
target_include_directories(nimla_mosquitto SYSTEM INTERFACE ${NIMLA_MOSQUITTO_DIR}/source/include)
target_compile_definitions(nimla_mosquitto INTERFACE LIBMOSQUITTO_STATIC)
# OpenSSL's own needs of Windows: sockets, the certificate API, the user and the
# registry (system DLLs, all of them).
target_link_libraries(nimla_mosquitto INTERFACE ${NIMLA_MOSQUITTO_LIBRARY}
                      ${NIMLA_OPENSSL}/lib/libssl.a ${NIMLA_OPENSSL}/lib/libcrypto.a
                      ws2_32 crypt32 user32 advapi32)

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
  target_sources(nimla_config PRIVATE config/settings_store_win32.cpp)
  target_link_libraries(nimla_config PUBLIC advapi32)
  target_sources(nimla_serial PRIVATE serial/serial_port_win32.cpp serial/system_text_win32.cpp)
  target_sources(nimla_record PRIVATE record/output_file_win32.cpp)
  # Its wait looks at sockets too (select).
  target_sources(nimla_control PRIVATE control/port_wait_win32.cpp)
  target_link_libraries(nimla_control PUBLIC ws2_32)
  target_sources(nimla_cli_core PRIVATE cli/cli_platform_win32.cpp cli/service_win32.cpp)
  target_sources(nimla_modbus PRIVATE modbus/socket_win32.cpp)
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
