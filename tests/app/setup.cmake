orbivane_test(NAME setup_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/setup_test.cpp
  LIBS orbivane_ui
  LABELS sanitize)
