orbivane_test(NAME devices_airspy_test
  SOURCES airspy_test.cpp
  LABELS sanitize)
add_dependencies(devices_airspy_test fake_airspy fake_airspy_no_optional fake_airspy_no_packing)

# Runs the receiver run loop and the built program against the simulated
# libraries of every family.
orbivane_test(NAME devices_airspy_run_test
  SOURCES airspy_run_test.cpp
  LABELS sanitize)
add_dependencies(devices_airspy_run_test orbivane fake_airspy fake_airspy_no_optional
  fake_airspy_no_packing fake_rtlsdr fake_sdrplay)
