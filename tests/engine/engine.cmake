orbivane_test(NAME engine_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_test.cpp LABELS sanitize)
orbivane_test(NAME analyser_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/analyser_test.cpp LABELS sanitize)
orbivane_test(NAME demo_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/demo_test.cpp LABELS sanitize)
