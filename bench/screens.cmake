# Benchmarks of screens/.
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
# The comparison screens' change list, stepping and cell comparison (see the file's head).
if(TARGET brixel_scripted_platform)
    brixel_add_benchmark(bench_compare_review SOURCES screens_compare.cpp LIBS brixel_scripted_platform PkgConfig::LIBZIP)
endif()
