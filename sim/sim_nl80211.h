// The nl80211 numbers the simulated driver speaks, as they travel on the
// wire. The driver's attribute range (maxtype 355) is larger than the
// system header's, so the simulator keeps its own list.
#ifndef SIM_NL80211_H
#define SIM_NL80211_H

#include <cstdint>

namespace wifisim {

constexpr int ATTR_MAX = 355;
constexpr uint32_t VENDOR_OUI = 0x001374;
constexpr uint16_t GENL_CTRL_ID = 0x10;

enum : uint8_t {
    CMD_GET_INTERFACE = 5,
    CMD_NEW_INTERFACE = 7,
    CMD_GET_STATION = 17,
    CMD_NEW_STATION = 19,
    CMD_GET_REG = 31,
    CMD_GET_SCAN = 32,
    CMD_NEW_SCAN_RESULTS = 34,
    CMD_GET_SURVEY = 50,
    CMD_NEW_SURVEY_RESULTS = 51,
    CMD_VENDOR = 103,
    CMD_ABORT_SCAN = 114,
};

enum : uint16_t {
    ATTR_WIPHY = 1,
    ATTR_IFINDEX = 3,
    ATTR_IFNAME = 4,
    ATTR_IFTYPE = 5,
    ATTR_MAC = 6,
    ATTR_STA_INFO = 21,
    ATTR_REG_ALPHA2 = 33,
    ATTR_WIPHY_FREQ = 38,
    ATTR_BSS = 47,
    ATTR_SSID = 52,
    ATTR_SURVEY_INFO = 84,
    ATTR_DFS_REGION = 146,
    ATTR_WDEV = 153,
    ATTR_VENDOR_ID = 195,
    ATTR_VENDOR_SUBCMD = 196,
    ATTR_VENDOR_DATA = 197,
};

enum : uint16_t {
    SURVEY_FREQUENCY = 1,
    SURVEY_NOISE = 2,
    SURVEY_IN_USE = 3,
    SURVEY_TIME = 4,
    SURVEY_TIME_BUSY = 5,
    SURVEY_TIME_RX = 7,
    SURVEY_TIME_TX = 8,
};

// Inside ATTR_BSS.
enum : uint16_t {
    BSS_BSSID = 1,
    BSS_FREQUENCY = 2,
    BSS_BEACON_INTERVAL = 4,
    BSS_CAPABILITY = 5,
    BSS_INFORMATION_ELEMENTS = 6,
    BSS_SIGNAL_MBM = 7,
    BSS_STATUS = 9,
    BSS_SEEN_MS_AGO = 10,
};

constexpr uint32_t BSS_STATUS_ASSOCIATED = 1;

// Inside ATTR_STA_INFO.
enum : uint16_t {
    STA_INFO_SIGNAL = 7,
    STA_INFO_SIGNAL_AVG = 13,
};

enum : uint32_t {
    IFTYPE_STATION = 2,
    IFTYPE_AP = 3,
    IFTYPE_MONITOR = 6,
};

}  // namespace wifisim

#endif
