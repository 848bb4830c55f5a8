orbivane_test(NAME cli_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_test.cpp
              ${CMAKE_CURRENT_LIST_DIR}/headless_test.cpp ${CMAKE_CURRENT_LIST_DIR}/usage_test.cpp
              LABELS sanitize)

# Runs the built orbivane, so it is built first.
orbivane_test(NAME cli_smoke_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/smoke_test.cpp LABELS smoke)
add_dependencies(cli_smoke_test orbivane)
