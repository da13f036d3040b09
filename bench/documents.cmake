# Benchmarks of documents/: the encrypted package against raw deflate and raw AES-256-CBC.
find_package(ZLIB REQUIRED)
brixel_add_benchmark(bench_documents_package SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/documents_package.cpp
    LIBS OpenSSL::Crypto ZLIB::ZLIB)

# The summary library (documents/summary): the summary PDF and the export archive of a long case
# history, next to raw deflate of the same bytes. The history is seeded with the tests' helpers.
if(TARGET brixel_summary_seed)
    brixel_add_benchmark(bench_summary_export SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/documents_summary.cpp
        LIBS brixel_summary brixel_summary_seed ZLIB::ZLIB)
endif()
