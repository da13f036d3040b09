# brixel-server on PostgreSQL against the local cloud, and many live clients on two server
# processes of one database. It starts a cluster of its own (brixel_test_pg) and the built
# brixel-server, so it exists only where the tests are configured.
if(TARGET brixel_test_pg AND TARGET brixel-server)
    brixel_add_benchmark(bench_server SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/server.cpp
        LIBS brixel_server_db brixel_test_pg brixel_test_support brixel_store)
    target_compile_definitions(bench_server PRIVATE BRIXEL_SERVER_PROGRAM="$<TARGET_FILE:brixel-server>")
    add_dependencies(bench_server brixel-server)
endif()

# A bounded load: 1,000 simulated clients with their live queries doing a realistic mix on two
# server processes of one database, then on one.
if(TARGET brixel_test_pg AND TARGET brixel-server)
    brixel_add_benchmark(bench_server_load SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/server_load.cpp
        LIBS brixel_server_db brixel_test_pg brixel_test_support brixel_store)
    target_compile_definitions(bench_server_load PRIVATE BRIXEL_SERVER_PROGRAM="$<TARGET_FILE:brixel-server>")
    add_dependencies(bench_server_load brixel-server)
endif()
