orbivane_test(NAME tone_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tone_test.cpp LABELS sanitize)
