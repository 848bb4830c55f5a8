orbivane_test(NAME devices_rtlsdr_test
  SOURCES rtlsdr_test.cpp
  LABELS sanitize)
add_dependencies(devices_rtlsdr_test fake_rtlsdr)

# The built program end to end; it finds the simulated library by
# LD_LIBRARY_PATH.
orbivane_test(NAME devices_rtlsdr_cli_test
  SOURCES rtlsdr_cli_test.cpp
  LABELS sanitize)
add_dependencies(devices_rtlsdr_cli_test fake_rtlsdr orbivane)
