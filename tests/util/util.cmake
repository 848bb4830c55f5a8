orbivane_test(NAME util_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/util_test.cpp LABELS sanitize)
