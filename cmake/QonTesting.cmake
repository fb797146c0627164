include(GoogleTest)
find_package(GTest REQUIRED)

# qon_add_gtest(NAME SOURCES files... LIBS libs...)
# One test program; every TEST in it becomes its own ctest entry.
function(qon_add_gtest name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                         PROPERTIES TIMEOUT 120)
endfunction()
