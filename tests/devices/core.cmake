orbivane_test(NAME devices_core_test
  SOURCES ring_test.cpp registry_test.cpp input_stats_test.cpp
  LABELS sanitize)
add_dependencies(devices_core_test fake_rtlsdr)
