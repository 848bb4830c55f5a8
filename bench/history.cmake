if(ORBIVANE_BUILD_UI)
  orbivane_bench(bench_history ${CMAKE_CURRENT_LIST_DIR}/history_bench.cpp)
  target_link_libraries(bench_history PRIVATE orbivane_ui)
endif()
