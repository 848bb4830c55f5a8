orbivane_bench(bench_analyser ${CMAKE_CURRENT_LIST_DIR}/analyser_bench.cpp)
orbivane_bench(bench_demo ${CMAKE_CURRENT_LIST_DIR}/demo_bench.cpp)
