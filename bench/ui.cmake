if(ORBIVANE_BUILD_UI)
  orbivane_bench(bench_ui ${CMAKE_CURRENT_LIST_DIR}/ui_bench.cpp)
  target_link_libraries(bench_ui PRIVATE orbivane_ui)
endif()
