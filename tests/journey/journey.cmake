# The user's journey through the real window in a virtual X server, driven
# with synthetic input, with faults injected while it runs.
#
# layout_probe draws the same frames headless to learn where each text and
# control lies; it sits beside the other test programs, so the simulated
# receiver libraries in drivers/ are found as a user's installed ones are.
add_executable(layout_probe ${CMAKE_CURRENT_LIST_DIR}/layout_probe.cpp)
target_link_libraries(layout_probe PRIVATE orbivane_ui)
set_target_properties(layout_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${ORBIVANE_TEST_BIN_DIR})
add_dependencies(layout_probe fake_rtlsdr orbivane)

find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME journey
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/journey.py
          --exe $<TARGET_FILE:orbivane> --probe $<TARGET_FILE:layout_probe>
          --drivers ${ORBIVANE_DRIVERS_DIR} --fixtures ${CMAKE_SOURCE_DIR}/tests)
set_tests_properties(journey PROPERTIES LABELS plain TIMEOUT 300 RESOURCE_LOCK ${ORBIVANE_DISPLAY_LOCK})
