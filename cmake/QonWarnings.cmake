add_compile_options(-Wall -Wextra -Wformat=2 -Wshadow)
if(QON_WERROR)
    add_compile_options(-Werror)
endif()

# Code that reads or writes driver and wire records (qon_record_warnings in
# the top-level CMakeLists.txt): a value whose width follows long, time_t or
# the pointer size differs between the 32-bit router and a 64-bit host, so
# every narrowing there is written out. GCC's -Wconversion (clang's also
# takes in sign changes).
function(qon_record_warnings)
    if(CMAKE_CXX_COMPILER_ID STREQUAL GNU)
        foreach(target ${ARGN})
            if(TARGET ${target})
                target_compile_options(${target} PRIVATE -Wconversion)
            endif()
        endforeach()
    endif()
endfunction()

if(QON_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# ThreadSanitizer for the daemon's threads (scanner, channel set) and the
# processes the daemon tests start; it cannot share a build with ASan.
if(QON_TSAN)
    if(QON_SANITIZE)
        message(FATAL_ERROR "QON_TSAN and QON_SANITIZE exclude each other")
    endif()
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    # GCC's flow analysis misreads the instrumented code; the normal build
    # keeps the warning.
    if(CMAKE_CXX_COMPILER_ID STREQUAL GNU)
        add_compile_options(-Wno-maybe-uninitialized)
    endif()
    add_link_options(-fsanitize=thread)
endif()

# Fuzz builds instrument every library for coverage; the fuzz targets
# themselves link the libFuzzer driver (fuzz/CMakeLists.txt). Undefined
# behaviour stops the run, so it is a finding, not a line in a log.
if(QON_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
