orbivane_test(NAME setup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_test.cpp ${CMAKE_SOURCE_DIR}/tests/net/fake_services.cpp
  LIBS orbivane_ui
  LABELS sanitize)
