# One function per kind of test; each pins the environment the test runs in.
set(BRIXEL_TEST_ENV
    "LANG=C.UTF-8"
    "LC_ALL=C.UTF-8"
    "TZ=Europe/Berlin"
    "QT_QPA_PLATFORM=offscreen"
    "ASAN_OPTIONS=detect_leaks=0"
)

# brixel_add_gtest(<name> SOURCES ... [LIBS ...] [TIMEOUT s])
# A GoogleTest binary with the test entry point (tests/support/gtest_main.cpp), linked with the
# layer it tests and nothing above it: LIBS names the layer (brixel_docx, brixel_test_support for
# the store, brixel_documents, App...).
function(brixel_add_gtest name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} brixel_test_main GTest::gtest GTest::gmock)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${BRIXEL_TEST_ENV}")
endfunction()

# brixel_add_qtest(<name> SOURCES ... [LIBS ...] [TIMEOUT s])
# A Qt Test binary, run under the offscreen platform; LIBS names what it tests.
function(brixel_add_qtest name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Test)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${BRIXEL_TEST_ENV}")
endfunction()

# brixel_add_screenshot_program(<name> SOURCES ... [LIBS ...])
# A Qt Test binary that only takes pictures: built with the tests so it keeps compiling, but not
# registered with ctest, since it cannot fail on what it draws. scripts/screenshots.sh runs it.
function(brixel_add_screenshot_program name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE brixel_test_support Qt6::Test ${ARG_LIBS})
endfunction()
