# The Debian package of the Linux programs: nimla-cli and lusen-sim, their manual
# pages (made by help2man from the programs' own --help), bash completion, the
# nimla-mqtt service (not enabled) with its options file, the copyright, changelog and
# README. `cmake --build --preset native --target packages` makes
# <build>/packages/nimla_<version>_amd64.deb; the version is the project's.

set(NIMLA_DEBIAN ${CMAKE_SOURCE_DIR}/packaging/debian)
set(stage ${CMAKE_BINARY_DIR}/debian)
file(MAKE_DIRECTORY ${stage})
configure_file(${NIMLA_DEBIAN}/changelog.in ${stage}/changelog @ONLY)

# Compressed as Debian wants it: best, and without a time stamp inside.
function(nimla_gzip out in)
  add_custom_command(OUTPUT ${out}
    COMMAND sh -c "gzip -9nc '${in}' >'${out}'"
    DEPENDS ${in} VERBATIM)
endfunction()
nimla_gzip(${stage}/changelog.gz ${stage}/changelog)
nimla_gzip(${stage}/README.md.gz ${CMAKE_SOURCE_DIR}/README.md)

function(nimla_man program summary)
  set(page ${stage}/${program}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND help2man --no-info --version-string=${PROJECT_VERSION} --name=${summary}
            --include=${NIMLA_DEBIAN}/${program}.h2m --output=${page} $<TARGET_FILE:${program}>
    COMMAND sh -c "gzip -9nf '${page}'"
    DEPENDS ${program} ${NIMLA_DEBIAN}/${program}.h2m VERBATIM)
endfunction()
nimla_man(nimla-cli "work Lu-Sen I/O modules on serial ports, and bridge them to MQTT")
nimla_man(lusen-sim "a simulated Lu-Sen I/O module on a pseudo-terminal")
# The completion as the command table makes it.
add_custom_command(OUTPUT ${stage}/nimla-cli.bash-completion
  COMMAND make_text ${CMAKE_SOURCE_DIR}/cli/nimla-cli.bash-completion.in
          ${stage}/nimla-cli.bash-completion
  DEPENDS make_text ${CMAKE_SOURCE_DIR}/cli/nimla-cli.bash-completion.in VERBATIM)
add_custom_target(debian_files DEPENDS ${stage}/nimla-cli.1.gz ${stage}/lusen-sim.1.gz
                                       ${stage}/changelog.gz ${stage}/README.md.gz
                                       ${stage}/nimla-cli.bash-completion)

install(TARGETS nimla-cli lusen-sim RUNTIME DESTINATION bin)
install(FILES ${stage}/nimla-cli.1.gz ${stage}/lusen-sim.1.gz DESTINATION share/man/man1)
install(FILES ${stage}/nimla-cli.bash-completion
        DESTINATION share/bash-completion/completions RENAME nimla-cli)
install(FILES ${NIMLA_DEBIAN}/copyright DESTINATION share/doc/nimla)
install(FILES ${stage}/changelog.gz DESTINATION share/doc/nimla)
install(FILES ${stage}/README.md.gz DESTINATION share/doc/nimla)
install(FILES ${NIMLA_DEBIAN}/nimla-mqtt.service DESTINATION /lib/systemd/system)
install(FILES ${NIMLA_DEBIAN}/nimla-mqtt.default DESTINATION /etc/default RENAME nimla-mqtt)
install(FILES ${NIMLA_DEBIAN}/nimla-modbus.service DESTINATION /lib/systemd/system)
install(FILES ${NIMLA_DEBIAN}/nimla-modbus.default DESTINATION /etc/default RENAME nimla-modbus)
install(FILES ${NIMLA_DEBIAN}/nimla-web.service DESTINATION /lib/systemd/system)
install(FILES ${NIMLA_DEBIAN}/nimla-web.default DESTINATION /etc/default RENAME nimla-web)

# CPack installs without building everything first: by default its preinstall step
# builds every target, tests and benchmarks too, one after the other; the packages
# target depends on what the package holds, built in parallel.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME nimla)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Nimla developers <nimla@example.invalid>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Lu-Sen I/O modules on serial ports, logged and bridged to MQTT and Modbus TCP")
set(CPACK_PACKAGE_DESCRIPTION
    "nimla-cli works Lu-Sen I/O modules on serial ports: their identity,
their readings as lines or CSV, their relays and PWM output. Its mqtt
command serves modules on an MQTT broker, with Home Assistant discovery;
the nimla-mqtt service runs it unattended. Its modbus command serves
them as Modbus TCP units, run unattended by the nimla-modbus service.
lusen-sim simulates a module on a pseudo-terminal.")
# The libraries' packages from dpkg-shlibdeps; adduser for the service's user,
# init-system-helpers for deb-systemd-helper and deb-systemd-invoke in the scripts.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, init-system-helpers (>= 1.54~)")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${NIMLA_DEBIAN}/postinst ${NIMLA_DEBIAN}/prerm ${NIMLA_DEBIAN}/postrm ${NIMLA_DEBIAN}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)

add_custom_target(packages
  COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
  DEPENDS nimla-cli lusen-sim debian_files
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "The Debian package in ${CMAKE_BINARY_DIR}/packages")
