# The simulated SDRplay API, under the vendor's file name libsdrplay_api.so.3.
add_library(fake_sdrplay SHARED ${CMAKE_CURRENT_LIST_DIR}/sdrplay/fake_sdrplay.cpp)
target_include_directories(fake_sdrplay PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(fake_sdrplay PRIVATE Threads::Threads)
set_target_properties(fake_sdrplay PROPERTIES
  OUTPUT_NAME sdrplay_api PREFIX lib SUFFIX .so.3
  LIBRARY_OUTPUT_DIRECTORY ${ORBIVANE_DRIVERS_DIR})
# The driver closes the library again when it refuses it (too old, Open
# failing); staying mapped keeps the simulation's never-freed state visible
# to the leak checker, as a vendor library's would be.
target_link_options(fake_sdrplay PRIVATE -Wl,-z,nodelete)
