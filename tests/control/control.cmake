orbivane_test(NAME controller_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/controller_test.cpp ${CMAKE_CURRENT_LIST_DIR}/frame_events_test.cpp
  LABELS sanitize)
