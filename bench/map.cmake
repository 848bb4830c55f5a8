orbivane_bench(bench_map ${CMAKE_CURRENT_LIST_DIR}/map_bench.cpp)
target_link_libraries(bench_map PRIVATE orbivane_ui)
