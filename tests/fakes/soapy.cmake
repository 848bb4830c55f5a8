# Simulated SoapySDR device module: libfakesdr.so in the "soapy" folder
# beside the test executables, which tests name in SOAPY_SDR_PLUGIN_PATH.
# Built against the distribution's SoapySDR, as a real module is.
pkg_check_modules(SOAPYSDR REQUIRED IMPORTED_TARGET SoapySDR)
add_library(fake_soapy MODULE ${CMAKE_CURRENT_LIST_DIR}/soapy/fake_soapy.cpp)
target_include_directories(fake_soapy PRIVATE ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(fake_soapy PRIVATE PkgConfig::SOAPYSDR Threads::Threads)
set_target_properties(fake_soapy PROPERTIES
  OUTPUT_NAME fakesdr LIBRARY_OUTPUT_DIRECTORY ${ORBIVANE_SOAPY_MODULES_DIR})
