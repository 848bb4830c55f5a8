# The rtl_tcp driver against scripted servers in the test process.
orbivane_test(NAME devices_rtltcp_test
  SOURCES rtltcp_test.cpp
  LABELS sanitize)
