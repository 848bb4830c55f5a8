orbivane_bench(bench_sat ${CMAKE_CURRENT_LIST_DIR}/sat_bench.cpp)
