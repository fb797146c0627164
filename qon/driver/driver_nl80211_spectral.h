// The driver's spectral commands over nl80211 (vendor sub-commands 154, 155,
// 158, 160, 161): the parameter attributes, the requests and their replies.
#ifndef QON_DRIVER_NL80211_SPECTRAL_H
#define QON_DRIVER_NL80211_SPECTRAL_H

#include <cstddef>
#include <cstdint>

#include "spectral_records.h"

struct nl80211_global;
struct nl_msg;
struct nlattr;

// Vendor attributes of the spectral sub-commands.
enum : int {
    QON_SPECTRAL_ATTR_SCAN_COOKIE = 19,        // u64, in start/configure replies
    QON_SPECTRAL_ATTR_DEBUG_LEVEL = 22,        // u32
    QON_SPECTRAL_ATTR_REQUEST_TYPE = 23,       // u32: QON_SPECTRAL_REQ_*
    QON_SPECTRAL_PARAMS_MAXTYPE = 31,
    QON_SPECTRAL_CAPS_MAXTYPE = 20,
    QON_SPECTRAL_STATUS_MAXTYPE = 3,
};
constexpr uint32_t QON_SPECTRAL_REQ_SCAN = 1;
constexpr uint32_t QON_SPECTRAL_REQ_CONFIG = 2;

// Capability flags (1..4) and hw_gen (5); status flags.
enum : int {
    QON_SPECTRAL_CAP_PHYDIAG = 1,
    QON_SPECTRAL_CAP_RADAR = 2,
    QON_SPECTRAL_CAP_SPECTRAL = 3,
    QON_SPECTRAL_CAP_ADVANCED = 4,
    QON_SPECTRAL_CAP_HW_GEN = 5,
    QON_SPECTRAL_STATUS_ENABLED = 1,
    QON_SPECTRAL_STATUS_ACTIVE = 2,
};

// One parameter that travels as a u32 vendor attribute: the byte offset of
// its u16 field in spectral_params and the attribute number. The table is
// in sending order and serves both directions.
struct qon_spectral_param_attr {
    size_t offset;
    int attr;
};
extern const qon_spectral_param_attr qon_spectral_param_attrs[];
extern const size_t qon_spectral_param_attr_count;

// Puts every carried field of params as a u32 attribute (zero-extended):
// 0, or -1 at the first put that fails.
int nl80211_spectral_params_put(struct nl_msg* msg, const spectral_params* params);

// Stores each carried attribute present in the parsed vendor data (indexed
// by attribute, QON_SPECTRAL_PARAMS_MAXTYPE + 1 entries), truncated to 16
// bits; absent attributes leave their fields alone.
void nl80211_spectral_params_store(struct nlattr* const* tb, spectral_params* params);

// The two status bytes: [0] enabled, [1] active.
struct qon_spectral_status {
    uint8_t enabled;
    uint8_t active;
};

// Requests to the driver for the interface named ifname: 0, the driver's
// negative error, or -1 when the message cannot be built or the name does
// not resolve. Each logs before sending and on failure.
int driver_nl80211_start_spectral_scan(struct nl80211_global* global, const char* ifname);
int driver_nl80211_stop_spectral_scan(struct nl80211_global* global, const char* ifname);
int driver_nl80211_set_spectral_params(struct nl80211_global* global, const char* ifname,
                                       const spectral_params* params);
int driver_nl80211_set_spectral_debug_level(struct nl80211_global* global, const char* ifname, uint32_t level);
int driver_nl80211_get_spectral_params(struct nl80211_global* global, const char* ifname, spectral_params* params);
int driver_nl80211_get_spectral_caps(struct nl80211_global* global, const char* ifname, spectral_caps* caps);
int driver_nl80211_get_spectral_status(struct nl80211_global* global, const char* ifname,
                                       qon_spectral_status* status);

// Reply handlers (libnl valid-message callbacks, NL_SKIP), exposed for
// tests: arg is a u64 cookie, a spectral_params, a spectral_caps or a
// qon_spectral_status.
int nl80211_spectral_cookie_handler(struct nl_msg* msg, void* arg);
int nl80211_spectral_params_handler(struct nl_msg* msg, void* arg);
int nl80211_spectral_caps_handler(struct nl_msg* msg, void* arg);
int nl80211_spectral_status_handler(struct nl_msg* msg, void* arg);

#endif
