// The cfg backend's vendor requests other than scanning and spectral
// control, and the decoder of the driver's capability event. Each request
// goes out on the command handle through send_and_recv_cmd and logs its own
// failure line; all return 0, the driver's negative error, or -1 when the
// message cannot be built.
#ifndef QON_DRIVER_NL80211_VENDOR_H
#define QON_DRIVER_NL80211_VENDOR_H

#include <cstdint>
#include <vector>

#include "driver_nl80211.h"

struct nlattr;

// Generic configuration commands (sub-commands 74 set, 75 get).
constexpr uint32_t QON_VENDOR_SUBCMD_GENERIC_SET = 74;
constexpr uint32_t QON_VENDOR_SUBCMD_GENERIC_GET = 75;
constexpr uint32_t QON_VENDOR_SUBCMD_RROP = 163;
constexpr uint32_t QON_VENDOR_SUBCMD_CHAN_CONFIG = 147;  // set channel; as an event: capabilities
constexpr uint32_t QON_GENERIC_RADIO_PARAM = 200;
constexpr uint32_t QON_GENERIC_PRI20_BLOCKLIST = 286;
constexpr uint32_t QON_GENERIC_RF_CHAR_INFO = 292;
constexpr uint32_t QON_GENERIC_OCAC_STATUS = 321;

// Off-channel CAC status record of the driver.
struct QON_OCAC_ENTRY_T {
    uint32_t freq;
    uint32_t status;
};

struct QON_OCAC_LIST_T {
    uint8_t count;
    QON_OCAC_ENTRY_T* entries;   // allocated by the reply handler, freed by the caller
};

// Representative Tx power of one channel.
struct QON_RTPL_T {
    uint32_t freq;
    int32_t txpower_throughput;
    int32_t txpower_range;
};

struct QON_RROP_INFO_T {
    QON_RTPL_T* rtpl;            // allocated by the reply handler, freed by the caller
    uint32_t num_rtpl;
};

// One channel of the capability event.
struct QON_CAP_CHAN_INFO_T {
    uint64_t flags;
    uint8_t maxregpower;
    uint8_t maxpower;
    uint8_t minpower;
    uint16_t freq;
    uint16_t flagext;
    uint8_t ieee;
    uint8_t regclass_id;
    uint8_t antennamax;
    uint8_t seg1;
    uint8_t seg2;
};

struct QON_CAP_CHAN_PWR_T {
    uint16_t pwr_modes;
    int32_t maxregpower[3];      // by 6 GHz power mode: LPI, SP, VLP
};

constexpr int QON_CAP_MAX_CHANS = 256;

// What the driver's capability event tells of a radio.
struct QON_CAP_INFO_T {
    uint8_t reselect_reason;
    uint8_t spectral_capable;
    uint8_t offload_enabled;
    uint8_t add_chan_stat_supported;
    uint8_t afc_capable;
    uint32_t rrop_avail;
    uint8_t chan_width;
    std::vector<uint32_t> freq_list;
    uint32_t phy_mode;
    uint32_t pcl_policy;         // (uint32_t)-1 when the event names none
    std::vector<uint32_t> pcl_freqs;
    std::vector<uint8_t> pcl_weights;
    QON_CAP_CHAN_INFO_T chan_info[QON_CAP_MAX_CHANS];
    QON_CAP_CHAN_PWR_T chan_pwr[QON_CAP_MAX_CHANS];
};

int nl80211_set_radio_param(struct nl80211_global* global, const char* ifname, uint32_t param, uint32_t value);
int nl80211_get_radio_param(struct nl80211_global* global, const char* ifname, uint32_t param, uint32_t* value);

int driver_get_wifi_pri20_blockchanlist(struct nl80211_global* global, const char* ifname,
                                        QON_PRI20_BLOCKLIST_T* val);
int driver_get_wifi_chan_rf_characterization_info(struct nl80211_global* global, const char* ifname,
                                                  QON_RF_CHAR_INFO_T* val);
int driver_get_wifi_offchancac_status(struct nl80211_global* global, const char* ifname, QON_OCAC_LIST_T* val);

int nl80211_get_rropinfo(struct nl80211_radio* radio, QON_RROP_INFO_T* rropinfo);
int nl80211_set_channel(struct nl80211_global* global, const struct QON_CHAN_CONFIG_T* config);
int nl80211_get_country_code(struct nl80211_radio* radio, char* alpha2);   // 3 bytes
int nl80211_get_dfs_domain(struct nl80211_radio* radio, int* dfs_domain);

// The vendor scan trigger (sub-command 106) over the given frequencies (MHz;
// the list ends at the first 0); on success the radio's scan_cookie,
// drv_scan_state 1 and activity state QON_ACTIVITY_80211_SCAN are recorded.
constexpr uint32_t QON_VENDOR_SUBCMD_SCAN = 106;
int nl80211_vendor_scan(QON_INFO_T* pqon, const uint32_t* freqs);

// The lock over a radio's scan record (scan_cookie, drv_scan_state, the
// activity state of its scan): the transport's exchange lock, held by the
// trigger from its request until the record is written, so the main loop's
// scan-done handler, which takes it too, never takes the daemon's own scan
// for another's. Holds nothing without a transport.
std::unique_lock<std::recursive_mutex> nl80211_scan_record_lock(QON_INFO_T* pqon);
int nl80211_abort_scan(QON_INFO_T* pqon);
int vendor_scan_cookie_handler(struct nl_msg* msg, void* arg);

// Reply decoders, safe on any message (exposed for tests and fuzzing).
int nl80211_radio_param_handler(struct nl_msg* msg, void* arg);   // arg: uint32_t value
int wifi_pri20_blockchanlist_handler(struct nl_msg* msg, void* arg);
int wifi_chan_rf_characterization_info_handler(struct nl_msg* msg, void* arg);
int wifi_offchancac_status_handler(struct nl_msg* msg, void* arg);
int rropinfo_handler(struct nl_msg* msg, void* arg);

// Decodes the vendor data of a capability event: a new record, or nullptr
// when the event is dropped (with its log line).
QON_CAP_INFO_T* nl80211_decode_cap_info(const struct nlattr* vendor_data);

#endif
