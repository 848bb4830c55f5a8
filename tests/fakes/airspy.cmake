# Simulated libairspy: libairspy.so.0 in the drivers folder, driven by the
# FAKE_AIRSPY_* environment variables described in airspy/fake_airspy.cpp.
# Without a soname, so that the distribution's libairspy.so.0 can still be
# loaded by name beside it. Two variants with entry points left out live in
# folders of their own, for runs with LD_LIBRARY_PATH pointing there.
function(orbivane_fake_airspy target dir)
  add_library(${target} SHARED ${CMAKE_CURRENT_LIST_DIR}/airspy/fake_airspy.cpp)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(${target} PRIVATE Threads::Threads)
  target_compile_definitions(${target} PRIVATE ${ARGN})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME airspy PREFIX lib SUFFIX .so.0 NO_SONAME ON
    LIBRARY_OUTPUT_DIRECTORY ${dir})
endfunction()
orbivane_fake_airspy(fake_airspy ${ORBIVANE_DRIVERS_DIR})
orbivane_fake_airspy(fake_airspy_no_optional ${ORBIVANE_TEST_BIN_DIR}/airspy-no-optional
  FAKE_AIRSPY_WITHOUT_OPTIONAL)
orbivane_fake_airspy(fake_airspy_no_packing ${ORBIVANE_TEST_BIN_DIR}/airspy-no-packing
  FAKE_AIRSPY_WITHOUT_PACKING)
