# POSIX: the simulator is built here, beside the tests; the stress run.
target_sources(nimla_test_support PRIVATE support/test_platform_posix.cpp)
target_compile_definitions(nimla_test_support PRIVATE
  NIMLA_SIM_DEFAULT="$<TARGET_FILE:lusen-sim>"
  NIMLA_TEST_BIN_DIR="${CMAKE_CURRENT_BINARY_DIR}")
add_dependencies(nimla_test_support lusen-sim)

set(NIMLA_PLATFORM_SERIAL_TESTS serial/serial_port_posix_test.cpp)
set(NIMLA_PLATFORM_CONTROL_TESTS control/module_host_posix_test.cpp
    control/port_wait_posix_test.cpp)
set(NIMLA_PLATFORM_CONFIG_TESTS config/port_setting_posix_test.cpp)
set(NIMLA_PLATFORM_WEB_TESTS web/users_file_posix_test.cpp)
set(NIMLA_PLATFORM_SYSTEM_TESTS system/cli_posix_test.cpp system/mqtt_posix_test.cpp
    system/simulator_test.cpp)
set(NIMLA_PLATFORM_SYSTEM_LIBS)
set(NIMLA_CLI_PATH_PREFIX "")
# What needs the rooms' targets: nothing more here.
function(nimla_platform_tests)
endfunction()

add_executable(stress_run stress/stress_run.cpp)
target_link_libraries(stress_run PRIVATE nimla_control nimla_test_support nimla_warnings)

# The receive path's cost against a bare line loop; the test command prints its table.
add_executable(receive_bench bench/receive_bench.cpp)
target_link_libraries(receive_bench PRIVATE nimla_protocol nimla_warnings)

# nimla-cli's log at the full line rate: frames lost, latency and CPU, as a table.
add_executable(cli_bench bench/cli_bench.cpp)
target_link_libraries(cli_bench PRIVATE nimla_test_support nimla_warnings)
target_compile_definitions(cli_bench PRIVATE NIMLA_CLI="$<TARGET_FILE:nimla-cli>")
add_dependencies(cli_bench nimla-cli)

# libmosquitto's client as the bridge makes it.
nimla_add_test(mqtt_posix_tests SOURCES mqtt/mosquitto_client_posix_test.cpp LIBS nimla_mqtt)

# The simulator's module state, without a terminal.
nimla_add_test(simulator_tests SOURCES tools/sim_module_state_test.cpp LIBS lusen_sim_core)

# nimla-cli mqtt at the full line rate: frames missing, latency and CPU, as a table.
add_executable(mqtt_bench bench/mqtt_bench.cpp)
target_link_libraries(mqtt_bench PRIVATE nimla_test_support nimla_warnings)
target_compile_definitions(mqtt_bench PRIVATE NIMLA_CLI="$<TARGET_FILE:nimla-cli>")
add_dependencies(mqtt_bench nimla-cli)

# The bare reference the module host's benchmark measures against (scripts/host-bench.sh).
add_executable(bare_read_loop ${CMAKE_SOURCE_DIR}/tools/bare_read_loop.c)
# C: the C++ warnings of nimla_warnings do not apply.
target_compile_options(bare_read_loop PRIVATE -Wall -Wextra -Wpedantic
                       $<$<BOOL:${NIMLA_WERROR}>:-Werror>)

# The Modbus gateway with 16 clients, and one client's latency (scripts/modbus-bench.sh).
add_executable(modbus_bench bench/modbus_bench.cpp)
target_link_libraries(modbus_bench PRIVATE nimla_test_support nimla_libmodbus nimla_warnings)
target_compile_definitions(modbus_bench PRIVATE NIMLA_CLI="$<TARGET_FILE:nimla-cli>")
add_dependencies(modbus_bench nimla-cli)

# A day-long log for the plot's benchmark (scripts/plot-bench.sh).
add_executable(plot_log bench/plot_log.cpp)
target_link_libraries(plot_log PRIVATE nimla_record nimla_warnings)
