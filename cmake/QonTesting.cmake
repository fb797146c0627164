include(GoogleTest)
find_package(GTest REQUIRED)

# Under user-mode emulation (the cross build's run, scripts/cross) a test
# also counts as skipped when its output says it met a netlink protocol the
# emulator refuses ("Protocol not supported": the simulator and the driver
# seam cannot run there) or a skip of its own helpers ("skipped: needs",
# tests/support/skip.h), so a new test that needs them does not fail there.
set(QON_TEST_SKIP_OUTPUT "\\[  SKIPPED \\]")
if(CMAKE_CROSSCOMPILING)
    string(APPEND QON_TEST_SKIP_OUTPUT "|Protocol not supported|skipped: needs ")
endif()

# qon_add_gtest(NAME SOURCES files... LIBS libs...)
# One test program; every TEST in it becomes its own ctest entry.
function(qon_add_gtest name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES
                         PROPERTIES TIMEOUT 120 SKIP_REGULAR_EXPRESSION "${QON_TEST_SKIP_OUTPUT}")
endfunction()
