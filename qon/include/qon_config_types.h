// The configuration record `pconf` of qon: defaults, then /etc/orv/qon.conf,
// then the command line. Read-only for every thread after start-up.
#ifndef QON_CONFIG_TYPES_H
#define QON_CONFIG_TYPES_H

#include <cstdint>

constexpr int QON_CONF_MAX_RADIOS = 4;
constexpr int QON_CONF_IFNAME_LEN = 17;
constexpr int QON_REJ_CODE_COUNT = 17;   // rejection codes 0..16

struct QON_RADIO_CONFIG_T {
    char radio_ifname[QON_CONF_IFNAME_LEN];
    char dev_ifname[QON_CONF_IFNAME_LEN];
    int32_t band;
    int32_t phy_spec;
    int32_t channel_width;
    uint8_t channel;
};

// Decoded policy of one rejection code: bit 0 and bit 1 of its nibble.
struct QON_REJ_POLICY_T {
    uint8_t unused;
    uint8_t bit0;
    uint8_t bit1;
};
static_assert(sizeof(QON_REJ_POLICY_T) == 3);

struct QON_CONFIG_T {
    QON_RADIO_CONFIG_T radio_conf[QON_CONF_MAX_RADIOS];
    int32_t num_radios;
    int32_t sock_type;              // 0 TCP, 1 UDP
    uint32_t server_bind_addr;      // IPv4 address of the server socket, network order
    int32_t server_mode;
    int32_t wal_flag;               // 1 ioctl, 2 cfg
    uint8_t spectral_24g_enab;
    int32_t chanload_enab;
    int32_t nf_enab;
    int32_t run_tests;
    int32_t daemon;
    int32_t use_nominal_nf;
    int32_t enable_seldbg_dump;
    char* seldbg_filename;          // owned here, freed by the cleanup
    int32_t debug_level;
    uint16_t debug_module_bitmap;
    int32_t rep_txpower_policy;
    uint8_t unii3_pref_11ax;
    uint64_t rej_policy_bitmask;
    QON_REJ_POLICY_T rej_policy[QON_REJ_CODE_COUNT];
    int32_t min_rssi;
    int32_t max_rssi;
    double rssi_weightage;
    double bss_count_weightage;
    uint8_t chan_grade_usage;
};

#endif
