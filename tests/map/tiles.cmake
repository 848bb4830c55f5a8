orbivane_test(NAME tile_cache_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tile_cache_test.cpp ${CMAKE_CURRENT_LIST_DIR}/tile_fixtures.cpp
  LABELS sanitize)
