# Cross build for the router's CPU class: 32-bit ARM, hard float, with
# Debian's arm-linux-gnueabihf toolchain and the armhf multiarch libraries.
#   cmake -S . -B build/armhf -DCMAKE_TOOLCHAIN_FILE=cmake/armhf.cmake
# scripts/cross installs all of it and runs the tests under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(QON_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${QON_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${QON_CROSS_TRIPLE}-g++)
# The router's C library has 64-bit off_t and time_t on 32-bit ARM; glibc
# gives them on request. 64-bit offsets also keep readdir working on hosts
# whose file systems hand out 64-bit directory offsets (qemu-user runs).
# -Wno-psabi: no notes about argument passing of compilers before GCC 7.1.
set(CMAKE_C_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 -Wno-psabi")
# Multiarch: find_library and find_package look in lib/arm-linux-gnueabihf.
set(CMAKE_LIBRARY_ARCHITECTURE ${QON_CROSS_TRIPLE})

# The OpenWrt libraries built for the target (scripts/openwrt-libs) live in
# their own prefix, searched before the system's; the native copies in
# /usr/local/lib are never taken.
set(QON_CROSS_PREFIX /usr/local/${QON_CROSS_TRIPLE} CACHE PATH
    "Prefix of the target's own libraries")
list(APPEND CMAKE_PREFIX_PATH ${QON_CROSS_PREFIX})
set(CMAKE_IGNORE_PATH /usr/local/lib)
# The target's loader does not search that prefix: the build tree's programs
# name it (scripts/cross gives the libraries' own programs the same).
set(CMAKE_BUILD_RPATH ${QON_CROSS_PREFIX}/lib)

# pkg-config answers from the target's .pc files only.
set(ENV{PKG_CONFIG_LIBDIR}
    "${QON_CROSS_PREFIX}/lib/pkgconfig:/usr/lib/${QON_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig")
unset(ENV{PKG_CONFIG_PATH})

# Target programs (tests, gtest discovery) run under user-mode emulation.
find_program(QON_QEMU_ARM qemu-arm)
if(QON_QEMU_ARM)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QON_QEMU_ARM})
endif()
