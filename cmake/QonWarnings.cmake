add_compile_options(-Wall -Wextra -Wformat=2 -Wshadow)
if(QON_WERROR)
    add_compile_options(-Werror)
endif()

if(QON_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                        -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()

# Fuzz builds instrument every library for coverage; the fuzz targets
# themselves link the libFuzzer driver (fuzz/CMakeLists.txt).
if(QON_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
