# Benchmarks of lib/: the text-difference engine on text pairs of 10 KB to 5 MB.
brixel_add_benchmark(bench_lib_diff SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lib_diff.cpp)
