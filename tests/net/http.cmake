orbivane_test(NAME http_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/http_test.cpp ${CMAKE_CURRENT_LIST_DIR}/fake_services.cpp
  LABELS sanitize)
