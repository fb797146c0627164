# Every external library the project links, found once for all folders.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(LIBNL REQUIRED IMPORTED_TARGET libnl-3.0 libnl-genl-3.0)
pkg_check_modules(JSONC REQUIRED IMPORTED_TARGET json-c)
