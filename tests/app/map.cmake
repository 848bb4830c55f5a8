orbivane_test(NAME map_geometry_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/map_geometry_test.cpp
  LIBS orbivane_ui
  LABELS sanitize)
orbivane_test(NAME map_view_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/map_view_test.cpp
          ${CMAKE_SOURCE_DIR}/tests/map/tile_fixtures.cpp
          ${CMAKE_SOURCE_DIR}/tests/net/fake_services.cpp
  LIBS orbivane_ui
  LABELS sanitize)
