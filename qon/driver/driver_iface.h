// The Wi-Fi driver's interfaces, named once, and the numbers that travel on
// them. The driver itself lies outside qon; this is what qon relies on.
//
//   interface                              what passes                          module
//   ------------------------------------   ----------------------------------   -----------------------
//   nl80211 (generic netlink "nl80211",    GET_INTERFACE, GET_REG, GET_SCAN,    driver_nl80211
//   groups scan, mlme, regulatory, vendor) GET_SURVEY, ABORT_SCAN, VENDOR
//   nl80211 vendor commands and events,    sub-commands 74/75, 106, 147,        driver_nl80211,
//   vendor id 0x001374                     154-161, 163; events 107 and 147     qon_wal_rtrcfg/mblcfg
//   wireless extensions                    SIOCSIWSCAN/SIOCGIWSCAN, SIOCGIWFREQ,  qon_wal_ioctl
//                                          SIOCGIWMODE, SIOCGIWRANGE,
//                                          SIOCGIFFLAGS, SIOCGIWNAME
//   private ioctls                         parameter get/set, channel table,    qon_wal_ioctl
//                                          spectral and extended requests,
//                                          scan cancel
//   driver parameters                      radio 114, 314, 357, 358, 359, 423,   qon_wal_ioctl/rtrcfg
//                                          8192; VAP 246, 313-316, 401
//   spectral sample messages               raw netlink protocol 17, group 1     qon_spectral
//   sysfs                                  class/net/<if>/parent                 qon (radio discovery)
//   debugfs                                kfw/cfr<if>/cfr_dump0                 (csicap)
//
// Every one of them is reached through the driver seam (platform/netlink,
// qon_sys_ioctl), so the same binary talks to the kernel or to the
// simulator.
//
// This header replaces <linux/nl80211.h> for qon: the driver's attribute
// range (maxtype 355) is larger than that of the system header, so tables
// are sized from the numbers here. Never include both in one file.
#ifndef QON_DRIVER_IFACE_H
#define QON_DRIVER_IFACE_H

#include <cstdint>

// --------------------------------------------------------------- nl80211

constexpr uint32_t QON_VENDOR_OUI = 0x001374;
constexpr int QON_NL80211_ATTR_MAX = 355;            // maxtype of every nl80211 parse
constexpr int QON_NL80211_EVENT_BUF_SIZE = 0x3800;   // receive buffer of the event handle
constexpr int QON_NL80211_DUMP_FLAGS = 0x300;        // NLM_F_DUMP

enum : uint8_t {
    NL80211_CMD_GET_INTERFACE = 5,
    NL80211_CMD_GET_REG = 31,
    NL80211_CMD_GET_SCAN = 32,
    NL80211_CMD_GET_SURVEY = 50,
    NL80211_CMD_VENDOR = 103,
    NL80211_CMD_ABORT_SCAN = 114,
};

enum : uint16_t {
    NL80211_ATTR_WIPHY = 1,
    NL80211_ATTR_IFINDEX = 3,
    NL80211_ATTR_IFNAME = 4,
    NL80211_ATTR_IFTYPE = 5,
    NL80211_ATTR_MAC = 6,
    NL80211_ATTR_REG_ALPHA2 = 33,
    NL80211_ATTR_BSS = 47,
    NL80211_ATTR_SURVEY_INFO = 84,
    NL80211_ATTR_DFS_REGION = 146,
    NL80211_ATTR_WDEV = 153,
    NL80211_ATTR_VENDOR_ID = 195,
    NL80211_ATTR_VENDOR_SUBCMD = 196,
    NL80211_ATTR_VENDOR_DATA = 197,
};

// Interface types of NL80211_ATTR_IFTYPE.
enum : uint32_t {
    NL80211_IFTYPE_STATION = 2,
    NL80211_IFTYPE_AP = 3,
};

constexpr int QON_MAC_LEN = 6;

// Multicast groups of the family, in the order the event handle joins them.
constexpr const char* QON_NL80211_GROUP_SCAN = "scan";
constexpr const char* QON_NL80211_GROUP_MLME = "mlme";
constexpr const char* QON_NL80211_GROUP_REGULATORY = "regulatory";
constexpr const char* QON_NL80211_GROUP_VENDOR = "vendor";

// ------------------------------------------------------ vendor sub-commands

enum : uint32_t {
    ZMT_NL80211_VENDOR_SUBCMD_UNSPEC = 0,
    ZMT_NL80211_VENDOR_SUBCMD_TEST = 1,
    ZMT_NL80211_VENDOR_SUBCMD_SET_WIFI_CONFIGURATION = 74,
    ZMT_NL80211_VENDOR_SUBCMD_GET_WIFI_CONFIGURATION = 75,
    ZMT_NL80211_VENDOR_SUBCMD_DCC_STATS_EVENT = 100,
    ZMT_NL80211_VENDOR_SUBCMD_LINK_PROPERTIES = 101,
    ZMT_NL80211_VENDOR_SUBCMD_GET_PREFERRED_FREQ_LIST = 103,
    ZMT_NL80211_VENDOR_SUBCMD_SETBAND = 105,
    ZMT_NL80211_VENDOR_SUBCMD_TRIGGER_SCAN = 106,
    ZMT_NL80211_VENDOR_SUBCMD_SCAN_DONE = 107,
    ZMT_NL80211_VENDOR_SUBCMD_EXTERNAL_ACS = 147,
    QON_VENDOR_SUBCMD_SPECTRAL_START = 154,      // also set parameters, debug level
    QON_VENDOR_SUBCMD_SPECTRAL_STOP = 155,
    QON_VENDOR_SUBCMD_SPECTRAL_GET_CONFIG = 158,
    QON_VENDOR_SUBCMD_SPECTRAL_GET_CAPABILITY = 160,
    QON_VENDOR_SUBCMD_SPECTRAL_GET_STATUS = 161,
    QON_VENDOR_SUBCMD_RROP_INFO = 163,
};

// --------------------------------------------------------- driver parameters

// Radio parameters of the cfg backend are the ioctl numbers plus this.
constexpr int QON_RADIO_PARAM_CFG_BASE = 0x1000;

enum : int {
    QON_RADIO_PARAM_11AC_OFFLOAD = 114,
    QON_RADIO_PARAM_80P80_WAR = 314,
    QON_RADIO_PARAM_QON_ACTIVE = 357,
    QON_RADIO_PARAM_NOMINAL_NOISEFLOOR = 358,
    QON_RADIO_PARAM_CLEAR_CHAN_PROPS = 359,
    QON_RADIO_PARAM_EXT_CHANSEL = 423,
    QON_RADIO_PARAM_REGDOMAIN = 8192,
};

#endif
