orbivane_test(NAME sat_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sat_test.cpp
              ${CMAKE_CURRENT_LIST_DIR}/wmm_test.cpp LABELS sanitize)
