orbivane_bench(bench_analyser ${CMAKE_CURRENT_LIST_DIR}/analyser_bench.cpp)
