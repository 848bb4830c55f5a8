# Simulated librtlsdr: librtlsdr.so.0 in the drivers folder, driven by the
# FAKE_RTLSDR_* environment variables described in rtlsdr/fake_rtlsdr.cpp.
add_library(fake_rtlsdr SHARED ${CMAKE_CURRENT_LIST_DIR}/rtlsdr/fake_rtlsdr.cpp)
target_include_directories(fake_rtlsdr PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(fake_rtlsdr PRIVATE Threads::Threads)
set_target_properties(fake_rtlsdr PROPERTIES
  OUTPUT_NAME rtlsdr PREFIX lib SUFFIX .so.0
  LIBRARY_OUTPUT_DIRECTORY ${ORBIVANE_DRIVERS_DIR})
