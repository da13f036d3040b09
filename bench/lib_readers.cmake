# Benchmarks of the document readers of lib/ (DOCX text, XLSX workbooks, CSV grids).
brixel_add_benchmark(bench_lib_readers SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lib_readers.cpp LIBS PkgConfig::LIBZIP)
