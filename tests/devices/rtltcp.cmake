# The rtl_tcp driver against scripted servers in the test process.
orbivane_test(NAME devices_rtltcp_test
  SOURCES rtltcp_test.cpp
  LABELS sanitize)

# The distribution's rtl_tcp serving the simulated librtlsdr, which it loads
# as a separate, uninstrumented program: not part of the sanitizer runs.
orbivane_test(NAME devices_rtltcp_real_test
  SOURCES rtltcp_real_test.cpp
  LABELS plain)
add_dependencies(devices_rtltcp_real_test fake_rtlsdr orbivane)
