# The local cloud's document store at 100,000 documents.
brixel_add_benchmark(bench_cloud_store SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cloud_store.cpp)
if(TARGET brixel_store_writer)
    target_compile_definitions(bench_cloud_store PRIVATE BRIXEL_STORE_WRITER="$<TARGET_FILE:brixel_store_writer>")
    add_dependencies(bench_cloud_store brixel_store_writer)
endif()
