orbivane_bench(bench_devices ${CMAKE_CURRENT_LIST_DIR}/devices_bench.cpp)
