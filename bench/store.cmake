# Store operations on a user's working set: the case search, the version panel's details and
# the account screen's storage figures.
brixel_add_benchmark(bench_store_ops SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/store_ops.cpp)
