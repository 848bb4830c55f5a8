orbivane_test(NAME test_sdrplay_rules SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdrplay_rules_test.cpp
              LABELS sanitize)

# Linked against the simulated API, which the driver's own search then finds
# already loaded under its vendor name.
orbivane_test(NAME test_sdrplay_driver
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdrplay_driver_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/sdrplay_engine_test.cpp
  LIBS fake_sdrplay
  LABELS sanitize)

# Starts the built orbivane (as the probe child and for --list) with the
# simulated API on the loader's path.
orbivane_test(NAME test_sdrplay_probe
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sdrplay_probe_test.cpp
  LABELS sanitize)
add_dependencies(test_sdrplay_probe orbivane fake_sdrplay)
