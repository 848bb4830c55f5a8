orbivane_test(NAME test_sdrplay_rules SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdrplay_rules_test.cpp)

# Linked against the simulated API, which the driver's own search then finds
# already loaded under its vendor name.
orbivane_test(NAME test_sdrplay_driver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdrplay_driver_test.cpp
  LIBS fake_sdrplay
  LABELS sanitize)
