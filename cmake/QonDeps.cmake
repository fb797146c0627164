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
if(QON_TESTS)
    find_package(nlohmann_json 3 REQUIRED)  # the simulator's scenes
endif()

# OpenWrt libraries (scripts/openwrt-libs installs them; on a target build
# the SDK's staging directory provides them). uloop and blobmsg, the bus
# client, the configuration files.
function(qon_openwrt_library target header lib)
    string(TOUPPER ${lib} var)
    find_path(${var}_INCLUDE_DIR ${header} REQUIRED)
    find_library(${var}_LIBRARY ${lib} REQUIRED)
    add_library(${target} UNKNOWN IMPORTED)
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION ${${var}_LIBRARY}
                          INTERFACE_INCLUDE_DIRECTORIES ${${var}_INCLUDE_DIR})
endfunction()
qon_openwrt_library(Qon::ubox libubox/uloop.h ubox)
qon_openwrt_library(Qon::blobmsg_json libubox/blobmsg_json.h blobmsg_json)
qon_openwrt_library(Qon::ubus libubus.h ubus)
qon_openwrt_library(Qon::uci uci.h uci)
target_link_libraries(Qon::blobmsg_json INTERFACE Qon::ubox PkgConfig::JSONC)
target_link_libraries(Qon::ubus INTERFACE Qon::ubox)
target_link_libraries(Qon::uci INTERFACE Qon::ubox)

# The real bus daemon and the command-line peers the tests drive.
find_program(QON_UBUSD ubusd PATHS /usr/local/sbin /usr/sbin)
find_program(QON_UBUS ubus)
find_program(QON_UCI uci)
