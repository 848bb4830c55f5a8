# Writes a C++ source holding a magnetic model's coefficient file (NOAA's
# .COF format) as a table, so that the program reads no file at run time.
#   cmake -DCOF=<WMM.COF> -DOUT=<file.cpp> -P cof_to_cpp.cmake
# A line that is neither the header, a coefficient line nor the closing 9s
# stops the build.
file(STRINGS ${COF} lines)
get_filename_component(cof_name ${COF} NAME)
set(num "[-+]?[0-9]+\\.?[0-9]*")
set(rows "")
set(count 0)
set(header "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "")
    continue()
  elseif(line MATCHES "^9+$")
    break()
  elseif(header STREQUAL "" AND line MATCHES "^(${num})[ \t]+([^ \t]+)[ \t]+([^ \t]+)$")
    set(header "${CMAKE_MATCH_1};${CMAKE_MATCH_2};${CMAKE_MATCH_3}")
    set(epoch ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    set(released ${CMAKE_MATCH_3})
  elseif(NOT header STREQUAL "" AND
         line MATCHES "^([0-9]+)[ \t]+([0-9]+)[ \t]+(${num})[ \t]+(${num})[ \t]+(${num})[ \t]+(${num})$")
    string(APPEND rows "    {${CMAKE_MATCH_1}, ${CMAKE_MATCH_2}, ${CMAKE_MATCH_3}, ${CMAKE_MATCH_4}, ${CMAKE_MATCH_5}, ${CMAKE_MATCH_6}},\n")
    math(EXPR count "${count} + 1")
  else()
    message(FATAL_ERROR "${COF}: unexpected line \"${line}\"")
  endif()
endforeach()
if(header STREQUAL "" OR count EQUAL 0)
  message(FATAL_ERROR "${COF}: no header or no coefficients")
endif()
file(WRITE ${OUT} "// Generated from data/${cof_name} at build time.
#include \"sat/wmm_coefficients.h\"

namespace orbivane::wmm {

const ModelFile MODEL_FILE = {
  ${epoch}, \"${name}\", \"${released}\", ${count},
  {
${rows}  },
};

}  // namespace orbivane::wmm
")
