orbivane_test(NAME map_geometry_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/map_geometry_test.cpp
  LIBS orbivane_ui
  LABELS sanitize)
orbivane_test(NAME map_view_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/map_view_test.cpp
  LIBS orbivane_ui
  LABELS sanitize)
