orbivane_test(NAME level_history_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/level_history_test.cpp LABELS sanitize)
