# The SoapySDR driver with the distribution's libSoapySDR and the simulated
# device module.
orbivane_test(NAME devices_soapy_test
  SOURCES soapy_test.cpp
  LABELS sanitize)
add_dependencies(devices_soapy_test fake_soapy orbivane)
