# The Windows packages of one architecture: a portable ZIP (CPack) and an MSI (wixl,
# from Debian's msitools), both named nimla-<version>-win32 or -win64 and holding
# nimla.exe, nimla-cli.exe and README.txt. `cmake --build --preset win32 --target
# packages` makes them in <build>/packages.

if(CMAKE_SYSTEM_PROCESSOR STREQUAL "x86_64")
  set(NIMLA_PACKAGE_ARCH win64)
  set(NIMLA_MSI_ARCH x64)
  set(NIMLA_MSI_WIN64 yes)
  set(NIMLA_PROGRAM_FILES ProgramFiles64Folder)
else()
  set(NIMLA_PACKAGE_ARCH win32)
  set(NIMLA_MSI_ARCH x86)
  set(NIMLA_MSI_WIN64 no)
  set(NIMLA_PROGRAM_FILES ProgramFilesFolder)
endif()
# One product for both architectures, fixed for its life: installing either package
# replaces whichever Nimla is there, so that a PC has one Nimla, one entry in Apps &
# features and one Start-menu shortcut.
set(NIMLA_UPGRADE_CODE 6B0A4C1E-2F6D-4E59-9B3A-3C1F0E6A7D21)
set(NIMLA_PACKAGE_NAME nimla-${PROJECT_VERSION}-${NIMLA_PACKAGE_ARCH})
set(NIMLA_PACKAGES_DIR ${CMAKE_BINARY_DIR}/packages)

# README.txt: the template with the version, then the usage and the CSV's header as
# the command table and the readings table give them, put in by make_text
# (tools/make_text.cpp). A cross build cannot run its own programs: it builds
# make_text for the build machine, in
# host-tools beside it, from the same sources (the sub-build is fast when up to
# date).
string(LENGTH "Nimla ${PROJECT_VERSION}" title_length)
string(REPEAT "=" ${title_length} NIMLA_README_UNDERLINE)
configure_file(${CMAKE_SOURCE_DIR}/packaging/README.txt.in
               ${CMAKE_BINARY_DIR}/packaging/README.txt.template @ONLY)
set(readme ${CMAKE_BINARY_DIR}/packaging/README.txt)
if(CMAKE_CROSSCOMPILING)
  set(host ${CMAKE_BINARY_DIR}/host-tools)
  set(make_text ${host}/cli/make_text)
  # Its own make runs it, not the one of this build: as many jobs as there are cores.
  cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
  add_custom_target(host_make_text
    COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${host} -DCMAKE_BUILD_TYPE=Release
            -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DNIMLA_TESTS=OFF --log-level=WARNING
    COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MAKELEVEL
            ${CMAKE_COMMAND} --build ${host} --target make_text --parallel ${cores}
    BYPRODUCTS ${make_text}
    COMMENT "make_text for the build machine, in ${host}"
    VERBATIM)
else()
  set(make_text $<TARGET_FILE:make_text>)
endif()
# Always run, written only when its text changed: the packages are not made again for
# nothing.
add_custom_target(readme_txt
  COMMAND ${make_text} --crlf ${CMAKE_BINARY_DIR}/packaging/README.txt.template ${readme}.made
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${readme}.made ${readme}
  BYPRODUCTS ${readme}
  COMMENT "README.txt, with nimla-cli's usage"
  VERBATIM)
if(CMAKE_CROSSCOMPILING)
  add_dependencies(readme_txt host_make_text)
else()
  add_dependencies(readme_txt make_text)
endif()

install(TARGETS nimla nimla-cli RUNTIME DESTINATION .)
install(FILES ${readme} DESTINATION .)

# CPack installs without building everything first: by default its preinstall step
# builds every target, tests and benchmarks too, one after the other; the packages
# target depends on what the package holds, built in parallel.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME nimla)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${NIMLA_PACKAGE_NAME})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY ${NIMLA_PACKAGES_DIR})
include(CPack)

# The MSI for a version other than the project's, for the upgrade test, comes from
# the same source, under its own target (msi_newer below).
function(nimla_add_msi target version)
  set(NIMLA_MSI_VERSION ${version})
  # The first version above this one that Windows Installer tells apart (three fields).
  string(REPLACE "." ";" fields ${version})
  list(GET fields 0 major)
  list(GET fields 1 minor)
  list(GET fields 2 patch)
  math(EXPR next_patch "${patch} + 1")
  set(NIMLA_MSI_NEXT ${major}.${minor}.${next_patch})
  set(stage ${CMAKE_BINARY_DIR}/packaging/${target})
  configure_file(${CMAKE_SOURCE_DIR}/packaging/nimla.wxs.in ${stage}/nimla.wxs @ONLY)
  set(out ${NIMLA_PACKAGES_DIR}/nimla-${version}-${NIMLA_PACKAGE_ARCH}.msi)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${NIMLA_PACKAGES_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:nimla> $<TARGET_FILE:nimla-cli>
            ${readme} ${CMAKE_SOURCE_DIR}/res/nimla.ico ${stage}
    COMMAND wixl -a ${NIMLA_MSI_ARCH} -o ${out} nimla.wxs
    WORKING_DIRECTORY ${stage}
    DEPENDS nimla nimla-cli readme_txt ${stage}/nimla.wxs ${CMAKE_SOURCE_DIR}/res/nimla.ico
            ${readme}
    COMMENT "wixl: ${out}")
  add_custom_target(${target} DEPENDS ${out})
endfunction()

nimla_add_msi(msi ${PROJECT_VERSION})
# One step above in the third field: Windows Installer compares only the first three.
math(EXPR newer_patch "${PROJECT_VERSION_PATCH} + 1")
nimla_add_msi(msi_newer ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${newer_patch}.0)

add_custom_target(packages
  COMMAND ${CMAKE_CPACK_COMMAND} -G ZIP --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
  DEPENDS nimla nimla-cli readme_txt msi
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
  COMMENT "The ZIP and the MSI of ${NIMLA_PACKAGE_ARCH} in ${NIMLA_PACKAGES_DIR}")
