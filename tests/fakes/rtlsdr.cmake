# Simulated librtlsdr: librtlsdr.so.0 in the drivers folder, driven by the
# FAKE_RTLSDR_* environment variables described in rtlsdr/fake_rtlsdr.cpp.
# Without a soname, so that the distribution's librtlsdr.so.0 can still be
# loaded by name beside it.
add_library(fake_rtlsdr SHARED ${CMAKE_CURRENT_LIST_DIR}/rtlsdr/fake_rtlsdr.cpp)
target_include_directories(fake_rtlsdr PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(fake_rtlsdr PRIVATE Threads::Threads)
set_target_properties(fake_rtlsdr PROPERTIES
  OUTPUT_NAME rtlsdr PREFIX lib SUFFIX .so.0 NO_SONAME ON
  LIBRARY_OUTPUT_DIRECTORY ${ORBIVANE_DRIVERS_DIR})
