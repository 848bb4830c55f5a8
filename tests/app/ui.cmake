orbivane_test(NAME ui_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/geometry_test.cpp ${CMAKE_CURRENT_LIST_DIR}/app_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/frames_test.cpp ${CMAKE_CURRENT_LIST_DIR}/frame_loop_test.cpp
  LIBS orbivane_ui
  LABELS sanitize)
orbivane_test(NAME window_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/window_test.cpp
              RESOURCE_LOCK ${ORBIVANE_DISPLAY_LOCK})
