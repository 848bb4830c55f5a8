orbivane_test(NAME http_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_test.cpp
  LABELS sanitize)
