orbivane_test(NAME frame_pacing_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/frame_pacing_test.cpp)
