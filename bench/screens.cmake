# Benchmarks of screens/: the summary PDF and the export archive of a long case history, next
# to raw deflate of the same bytes. The history is seeded with the tests' helpers.
if(TARGET brixel_summary_seed)
    find_package(ZLIB REQUIRED)
    brixel_add_benchmark(bench_summary_export SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/screens_summary.cpp
        LIBS brixel_summary_seed brixel_scripted_platform ZLIB::ZLIB)
endif()
# The workspace: sign-in to a filled case panel and the rebuild after a store change. Uses the
# scripted desktop services of the tests, so it is built when the tests are.
if(TARGET brixel_scripted_platform)
    brixel_add_benchmark(bench_workspace SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/screens_workspace.cpp
        LIBS brixel_scripted_platform)
endif()
# The version panel: one rebuild of a case with 50 versions, 20 documents and 10 recipients each.
if(TARGET brixel_scripted_platform)
    brixel_add_benchmark(bench_version_panel SOURCES screens_version_panel.cpp LIBS brixel_scripted_platform)
endif()
