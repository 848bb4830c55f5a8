# Writes a C++ source holding files as byte arrays.
#   cmake -DOUT=<file.cpp> -DNAMES=<A;B> -DFILES=<a.png;b.png> -P embed.cmake
set(text "// Generated from assets/ at build time.\n#include \"app/assets.h\"\n\nnamespace orbivane {\n")
foreach(name file IN ZIP_LISTS NAMES FILES)
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" len)
  math(EXPR bytes "${len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
  string(REGEX REPLACE "((0x..,){20})" "\\1\n" hex "${hex}")
  string(APPEND text "\nconst unsigned char ${name}[] = {\n${hex}\n};\nconst size_t ${name}_SIZE = ${bytes};\n")
endforeach()
string(APPEND text "\n}  // namespace orbivane\n")
file(WRITE ${OUT} "${text}")
