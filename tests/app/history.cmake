orbivane_test(NAME history_plot_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/history_plot_test.cpp
              LIBS orbivane_ui)
