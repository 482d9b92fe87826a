# The third-party libraries built from Debian's source packages, shared by both
# platforms' files.

# The third-party libraries that take a while to build are built at configure time
# into a cache outside the clone, where every clone, preset and build folder of this
# machine finds them: $NIMLA_CACHE, else $XDG_CACHE_HOME/nimla (~/.cache/nimla). Each
# folder is named by the library's Debian version, the scripts that build it (its
# patches are in them) and the compiler, so that a change to any of these builds it
# anew beside the old one; a fresh machine builds each once.
if(DEFINED ENV{NIMLA_CACHE})
  set(NIMLA_CACHE $ENV{NIMLA_CACHE})
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(NIMLA_CACHE $ENV{XDG_CACHE_HOME}/nimla)
else()
  set(NIMLA_CACHE $ENV{HOME}/.cache/nimla)
endif()
execute_process(COMMAND ${CMAKE_C_COMPILER} --version OUTPUT_VARIABLE NIMLA_COMPILER_VERSION)
# folder: cache folder for a library at version, built by scripts.
function(nimla_cache_folder name version folder)
  set(key "${version} ${CMAKE_C_COMPILER} ${NIMLA_COMPILER_VERSION}")
  foreach(script ${ARGN} ${CMAKE_SOURCE_DIR}/scripts/debian-source.sh ${CMAKE_TOOLCHAIN_FILE})
    file(SHA256 ${script} hash)
    string(APPEND key " ${hash}")
  endforeach()
  string(SHA256 key "${key}")
  string(SUBSTRING ${key} 0 12 key)
  set(${folder} ${NIMLA_CACHE}/${name}-${version}-${CMAKE_SYSTEM_PROCESSOR}-${key} PARENT_SCOPE)
endfunction()

# libwebsockets for the web page, static, with its sockets in the program's own wait
# (LWS_WITH_EXTERNAL_POLL, which Debian's binary package lacks): built from Debian's
# source package on both platforms. toolchain: a CMake toolchain file or "native";
# openssl: the folder of OpenSSL's build, or "system". Defines nimla_websockets.
set(NIMLA_WEBSOCKETS_VERSION 4.1.6-3)
function(nimla_websockets toolchain openssl)
  nimla_cache_folder(websockets ${NIMLA_WEBSOCKETS_VERSION} folder
                     ${CMAKE_SOURCE_DIR}/scripts/build-websockets.sh)
  execute_process(COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/build-websockets.sh ${toolchain}
                          ${NIMLA_WEBSOCKETS_VERSION} ${openssl} ${folder}
                  RESULT_VARIABLE built)
  if(NOT built EQUAL 0)
    message(FATAL_ERROR "could not build libwebsockets ${NIMLA_WEBSOCKETS_VERSION}; its log: "
                        "${folder}/build.log")
  endif()
  add_library(nimla_websockets INTERFACE)
  target_include_directories(nimla_websockets SYSTEM INTERFACE ${folder}/install/include)
  file(GLOB library ${folder}/install/lib/libwebsockets*.a)
  target_link_libraries(nimla_websockets INTERFACE ${library})
endfunction()
