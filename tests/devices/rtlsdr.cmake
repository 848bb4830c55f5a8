orbivane_test(NAME devices_rtlsdr_test
  SOURCES rtlsdr_test.cpp
  LABELS sanitize)
add_dependencies(devices_rtlsdr_test fake_rtlsdr)
