orbivane_test(NAME geocode_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/geocode_test.cpp
  LABELS sanitize)
