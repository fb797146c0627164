// The iwinfo layer's decoders of the driver's replies, callable on any
// message (tests and fuzzing feed them bytes of their own). Each one is a
// libnl message handler: it adds what one reply message says to its record
// and returns NL_SKIP; a message that does not parse, or is not what the
// record wants, leaves the record as it is.
#ifndef PLATFORM_IWINFO_REPLIES_H
#define PLATFORM_IWINFO_REPLIES_H

#include <cstdint>
#include <string>

struct nl_msg;

// NL80211_CMD_GET_INTERFACE.
struct iwinfo_interface_reply {
    bool known = false;     // a reply that parsed came
    bool has_freq = false;
    int freq = 0;           // MHz
    bool has_ssid = false;
    std::string ssid;       // at most 32 bytes
};
int iwinfo_interface_handler(struct nl_msg* msg, void* reply);

// One BSS of the NL80211_CMD_GET_SCAN dump: kept when it is the associated
// one.
struct iwinfo_scan_reply {
    bool found = false;
    uint8_t bssid[6] = {};
};
int iwinfo_scan_handler(struct nl_msg* msg, void* reply);

// One entry of the NL80211_CMD_GET_STATION dump: the first with a signal.
struct iwinfo_station_reply {
    bool found = false;
    int dbm = 0;
};
int iwinfo_station_handler(struct nl_msg* msg, void* reply);

#endif
