# Writes a C++ source that holds files' bytes, each behind a function of a namespace
# that returns it as a std::string_view. Run as a script:
#   cmake -DOUTPUT=FILE.cpp -DHEADER=dir/name.h -DNAMESPACE=ns
#         -DENTRIES=Function=path;Function2=path2 -P embed_files.cmake
set(text "// Made at build time by cmake/embed_files.cmake.\n#include \"${HEADER}\"\n\n")
string(APPEND text "namespace ${NAMESPACE} {\n\nnamespace {\n")
set(functions "")
string(REPLACE "|" ";" ENTRIES "${ENTRIES}")
foreach(entry IN LISTS ENTRIES)
  string(FIND "${entry}" "=" at)
  string(SUBSTRING "${entry}" 0 ${at} function)
  math(EXPR from "${at} + 1")
  string(SUBSTRING "${entry}" ${from} -1 path)
  file(READ "${path}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
  string(APPEND text "const unsigned char k${function}[] = {\n${bytes}0};\n")
  string(APPEND functions "std::string_view ${function}() {\n"
         "    return {reinterpret_cast<const char*>(k${function}), sizeof k${function} - 1};\n}\n\n")
endforeach()
string(APPEND text "}  // namespace\n\n${functions}}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUTPUT}.new" "${text}")
file(RENAME "${OUTPUT}.new" "${OUTPUT}")
