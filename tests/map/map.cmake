orbivane_test(NAME map_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/projection_test.cpp ${CMAKE_CURRENT_LIST_DIR}/coordinates_test.cpp
  LABELS sanitize)
