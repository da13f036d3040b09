# One function per kind of test; each pins the environment the test runs in.
set(BRIXEL_TEST_ENV
    "LANG=C.UTF-8"
    "LC_ALL=C.UTF-8"
    "TZ=Europe/Berlin"
    "QT_QPA_PLATFORM=offscreen"
    "ASAN_OPTIONS=detect_leaks=0"
)

# brixel_add_gtest(<name> SOURCES ... [LIBS ...] [TIMEOUT s])
# A GoogleTest binary for core code, linked with App and the test support library.
function(brixel_add_gtest name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE brixel_test_support GTest::gtest GTest::gmock ${ARG_LIBS})
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} ENVIRONMENT "${BRIXEL_TEST_ENV}")
endfunction()

# brixel_add_qtest(<name> SOURCES ... [LIBS ...] [TIMEOUT s])
# A Qt Test binary for screens, run under the offscreen platform.
function(brixel_add_qtest name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE brixel_test_support Qt6::Test ${ARG_LIBS})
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
