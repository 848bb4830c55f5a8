orbivane_test(NAME history_plot_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/history_plot_test.cpp
              ${CMAKE_CURRENT_LIST_DIR}/history_app_test.cpp LIBS orbivane_ui)
orbivane_test(NAME column_fit_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/column_fit_test.cpp
              LIBS orbivane_ui)
