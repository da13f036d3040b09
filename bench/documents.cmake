# Benchmarks of documents/: the encrypted package against raw deflate and raw AES-256-CBC.
find_package(ZLIB REQUIRED)
brixel_add_benchmark(bench_documents_package SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/documents_package.cpp
    LIBS OpenSSL::Crypto ZLIB::ZLIB)
