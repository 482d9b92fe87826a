# Debian's header-only libraries (CLI11, nlohmann-json) serve the Windows builds too.
# /usr/include cannot go on a cross compiler's path, where it would shadow the C
# library's own headers: each library's folder is linked into a folder of the build,
# and that one goes on the path.
function(nimla_header_library target folder)
  set(source /usr/include/${folder})
  if(NOT EXISTS ${source})
    message(FATAL_ERROR "${source} is missing: install the Debian package that holds it")
  endif()
  set(root ${CMAKE_BINARY_DIR}/header-libraries)
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${source} ${root}/${folder} SYMBOLIC)
  add_library(${target} INTERFACE)
  target_include_directories(${target} SYSTEM INTERFACE ${root})
endfunction()
