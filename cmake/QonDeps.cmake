# Every external library the project links, found once for all folders.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(LIBNL REQUIRED IMPORTED_TARGET libnl-3.0 libnl-genl-3.0)
pkg_check_modules(JSONC REQUIRED IMPORTED_TARGET json-c)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(MOSQUITTO REQUIRED IMPORTED_TARGET libmosquitto)

# libiw (wireless tools): the wireless-extensions scan event stream walker.
find_path(IW_INCLUDE_DIR iwlib.h REQUIRED)
find_library(IW_LIBRARY iw REQUIRED)
add_library(Qon::iw UNKNOWN IMPORTED)
set_target_properties(Qon::iw PROPERTIES IMPORTED_LOCATION ${IW_LIBRARY}
                      INTERFACE_INCLUDE_DIRECTORIES ${IW_INCLUDE_DIR})
find_package(nlohmann_json 3 REQUIRED)
