// The shared data model of qon: enumerations, the channel records, the scan
// list, the per-radio context `pqon` (QON_INFO_T) and the process-wide
// context `pdev` (QON_DEV_T). Plain records; behaviour lives in the modules.
#ifndef QON_TYPES_H
#define QON_TYPES_H

#include <netinet/in.h>
#include <linux/netlink.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

#include "qon_config_types.h"
#include "spectral_records.h"

// ---------------------------------------------------------------- enumerations
// The numeric values travel in the client protocol and through the WAL.

enum QON_BAND_T : int32_t {
    QON_BAND_2_4G = 0,
    QON_BAND_5G = 1,
    QON_BAND_6G = 2,
    QON_BAND_MAX = 3,
    QON_BAND_INVALID = QON_BAND_MAX,
};

enum QON_CH_BW_T : int32_t {
    QON_CH_BW_20 = 0,
    QON_CH_BW_40MINUS = 1,
    QON_CH_BW_40PLUS = 2,
    QON_CH_BW_40 = 3,
    QON_CH_BW_80 = 4,
    QON_CH_BW_160 = 5,
    QON_CH_BW_80_PLUS_80 = 6,
    QON_CH_BW_320 = 7,
    QON_CH_BW_INVALID = 8,
};

enum QON_PHY_SPEC_T : int32_t {
    QON_PHY_SPEC_11A = 0,
    QON_PHY_SPEC_11B = 1,
    QON_PHY_SPEC_11G = 2,
    QON_PHY_SPEC_FH = 3,
    QON_PHY_SPEC_TURBO_A = 4,
    QON_PHY_SPEC_TURBO_G = 5,
    QON_PHY_SPEC_11NA = 6,
    QON_PHY_SPEC_11NG = 7,
    QON_PHY_SPEC_11AC = 8,
    QON_PHY_SPEC_11AXA = 9,
    QON_PHY_SPEC_11AXG = 10,
    QON_PHY_SPEC_11BEG = 11,
    QON_PHY_SPEC_11BEA = 12,
    QON_PHY_SPEC_ANY = 13,
    QON_PHY_SPEC_INVALID = 14,
};

// 6 GHz power modes.
enum QON_PWR_MODE_T : int32_t {
    QON_PWR_MODE_LPI = 0,
    QON_PWR_MODE_SP = 1,
    QON_PWR_MODE_VLP = 2,
    QON_PWR_MODE_MAX = 3,
};

// Policy of the driver's preferred channel list.
enum QON_PCL_POLICY_T : uint32_t {
    QON_PCL_PREFERRED = 0,
    QON_PCL_MANDATORY = 1,
};

// ------------------------------------------------------------------- sizes

constexpr int QON_MAX_RADIOS = 4;
constexpr int QON_MAX_CHANNELS = 256;   // channel list entries and channel numbers
constexpr int QON_MAX_SCAN_ENTRIES = 128;
constexpr int QON_MAX_VAPS = 17;
constexpr int QON_IFNAME_LEN = 16;
constexpr int QON_SSID_LEN = 32;
constexpr int QON_MAX_DRV_LIST = 255;   // pri20 block list, RF characterisation
constexpr int QON_MAX_SCAN_FREQS = 59;

// Bits of QON_CHANNEL_T::intf_flags, set by the classifier.
constexpr uint32_t QON_INTF_MWO = 1u << 0;
constexpr uint32_t QON_INTF_CW = 1u << 1;
constexpr uint32_t QON_INTF_WIFI = 1u << 2;
constexpr uint32_t QON_INTF_CORDLESS_24 = 1u << 3;
constexpr uint32_t QON_INTF_CORDLESS_5 = 1u << 4;
constexpr uint32_t QON_INTF_BT = 1u << 5;
constexpr uint32_t QON_INTF_FHSS = 1u << 6;

// Band bits of QON_CHANNEL_T::flags.
constexpr uint64_t QON_CHAN_FLAG_2GHZ = 1ull << 7;
constexpr uint64_t QON_CHAN_FLAG_5GHZ = 1ull << 8;
constexpr uint64_t QON_CHAN_FLAG_6GHZ = 1ull << 36;

// Width capability bits of QON_CHANNEL_T::flags (PLUS: secondary 20 MHz
// above the channel, MINUS: below).
constexpr uint64_t QON_CHAN_FLAG_HT40PLUS = 1ull << 17;
constexpr uint64_t QON_CHAN_FLAG_HT40MINUS = 1ull << 18;
constexpr uint64_t QON_CHAN_FLAG_VHT40PLUS = 1ull << 21;
constexpr uint64_t QON_CHAN_FLAG_VHT40MINUS = 1ull << 22;
constexpr uint64_t QON_CHAN_FLAG_VHT80 = 1ull << 23;
constexpr uint64_t QON_CHAN_FLAG_VHT160 = 1ull << 26;
constexpr uint64_t QON_CHAN_FLAG_VHT80_80 = 1ull << 27;
constexpr uint64_t QON_CHAN_FLAG_HE40PLUS = 1ull << 29;
constexpr uint64_t QON_CHAN_FLAG_HE40MINUS = 1ull << 30;
constexpr uint64_t QON_CHAN_FLAG_HE80 = 1ull << 33;
constexpr uint64_t QON_CHAN_FLAG_HE160 = 1ull << 34;
constexpr uint64_t QON_CHAN_FLAG_HE80_80 = 1ull << 35;
constexpr uint64_t QON_CHAN_FLAG_EHT40PLUS = 1ull << 44;
constexpr uint64_t QON_CHAN_FLAG_EHT40MINUS = 1ull << 45;
constexpr uint64_t QON_CHAN_FLAG_EHT80 = 1ull << 46;
constexpr uint64_t QON_CHAN_FLAG_EHT160 = 1ull << 47;
constexpr uint64_t QON_CHAN_FLAG_EHT320 = 1ull << 48;
constexpr uint64_t QON_CHAN_FLAG_EHT_WIDTHS = 0x3Full << 43;   // bits 43..48

// Bits of QON_CHANNEL_T::flagext.
constexpr uint16_t QON_CHAN_FLAGEXT_DFS = 0x2;
constexpr uint16_t QON_CHAN_FLAGEXT_PSC = 0x400;   // 6 GHz preferred scanning channel

// ------------------------------------------------------------------ channels

struct QON_CHANNEL_T {
    double freq;            // centre of the 20 MHz channel, MHz
    int32_t chan_num;       // from freq; key of every lookup by number
    uint32_t intf_flags;    // QON_INTF_*
    int32_t num_obss;
    int32_t num_obss_20;
    int32_t num_obss_40;
    int32_t num_obss_80;
    int32_t num_obss_160;
    int32_t num_obss_320;
    int32_t num_obss_80p80;
    double wpf_sum;
    double wpf_sum_20;
    double wpf_sum_40;
    double wpf_sum_80;
    double wpf_sum_160;
    double wpf_sum_320;
    double wpf_sum_80p80;
    int32_t num_obss_srp;
    int32_t num_obss_client_srp;
    int32_t num_obss_client_obsspd;
    uint8_t is_candidate_chan;
    int32_t band;
    uint16_t usability;     // copy made when a list is ranked
    uint16_t num_sec20;
    uint16_t num_sec40_160;
    uint16_t num_sec80_160;
    uint16_t num_sec80_80p80;
    uint16_t num_sec40_320;
    uint16_t num_sec80_320;
    uint16_t num_sec160_320;
    uint64_t flags;
    uint16_t flagext;
    uint8_t ic_ieee;
    int8_t maxregpower;
    uint16_t pwr_modes;
    int32_t maxregpower_lpi;
    int32_t maxregpower_sp;
    int32_t maxregpower_vlp;
    int8_t maxpower;
    int8_t minpower;
    uint8_t regclass_id;
    uint8_t antennamax;
    uint8_t cfreq_80;
    uint8_t cfreq_160;
    uint8_t cfreq_80p80_seg2;
    uint8_t cfreq_320;
    uint8_t cfreq_320_seg2;
    uint16_t puncture_bitmap;
};

struct QON_CHANNEL_LIST_T {
    int32_t count;          // valid entries, at most QON_MAX_CHANNELS
    int32_t spectral_pos;   // position of the spectral sweep in this list
    QON_CHANNEL_T ch[QON_MAX_CHANNELS];
};

// Per channel number; the layout is shared with the driver's survey data.
struct QON_CHAN_STATS_T {
    uint32_t cycle_count;
    uint32_t free_time;
    uint32_t per;
    int32_t noise_floor;
    uint16_t usability;
    int8_t tx_maxregpower;
    uint16_t sec80_usability;
    int8_t sec80_maxregpower;
    int32_t rep_txpower_throughput;
    int32_t rep_txpower_range;
    uint8_t grade;
    uint8_t ocac_status;
    uint16_t puncture_bitmap;
};
static_assert(sizeof(QON_CHAN_STATS_T) == 36, "QON_CHAN_STATS_T is 36 bytes");
static_assert(offsetof(QON_CHAN_STATS_T, cycle_count) == 0);
static_assert(offsetof(QON_CHAN_STATS_T, free_time) == 4);
static_assert(offsetof(QON_CHAN_STATS_T, per) == 8);
static_assert(offsetof(QON_CHAN_STATS_T, noise_floor) == 12);
static_assert(offsetof(QON_CHAN_STATS_T, usability) == 16);
static_assert(offsetof(QON_CHAN_STATS_T, tx_maxregpower) == 18);
static_assert(offsetof(QON_CHAN_STATS_T, sec80_usability) == 20);
static_assert(offsetof(QON_CHAN_STATS_T, sec80_maxregpower) == 22);
static_assert(offsetof(QON_CHAN_STATS_T, rep_txpower_throughput) == 24);
static_assert(offsetof(QON_CHAN_STATS_T, rep_txpower_range) == 28);
static_assert(offsetof(QON_CHAN_STATS_T, grade) == 32);
static_assert(offsetof(QON_CHAN_STATS_T, ocac_status) == 33);
static_assert(offsetof(QON_CHAN_STATS_T, puncture_bitmap) == 34);

struct QON_CHAN_CTRL_T {
    uint8_t excluded;
    uint8_t pri20_blocked;
    uint8_t pwr_mode_unsupported[QON_PWR_MODE_MAX];  // LPI, SP, VLP
    uint16_t baseline_usability;                     // 0xFFFF = no ceiling
};

struct QON_BAND_INFO_T {
    uint8_t is_candidate;
    QON_CHANNEL_LIST_T chlist;
    QON_CHAN_STATS_T chan_stats[QON_MAX_CHANNELS];
    QON_CHAN_CTRL_T chan_ctrl[QON_MAX_CHANNELS];
};

// ----------------------------------------------------------------- scan list

constexpr int32_t QON_SCAN_INVALID_CHANNEL = -2;

// One secondary-channel mark of a BSS: one counter of QON_CHANNEL_T raised on
// every listed channel lo..hi whose number is a multiple of step away from
// lo, except skip1 and skip2.
struct QON_OBSS_MARK_T {
    uint8_t counter;        // QON_SEC_COUNTER_T (qon_scan.h)
    uint8_t step;
    int32_t lo;
    int32_t hi;
    int32_t skip1;
    int32_t skip2;
};
constexpr int QON_MAX_OBSS_MARKS = 3;

struct QON_SCAN_ENTRY_T {
    uint8_t bssid[6];
    double freq;
    int32_t channel;        // QON_SCAN_INVALID_CHANNEL marks a bad one
    int32_t band;
    int32_t mode;
    uint8_t ssid[QON_SSID_LEN];  // not terminated when 32 long
    uint8_t ssid_length;
    int8_t rssi;
    uint8_t is_filled;
    uint8_t is_valid;
    // Operation and capability data from the BSS's elements.
    uint8_t ht_present;
    int32_t ht_pri_chan;
    int32_t ht_ext_chan_offset;
    int32_t ht_tx_chan_width;
    int32_t ht_obss_nonht_present;
    int32_t ht_tx_burst_limit;
    int32_t ht_non_gf_present;
    uint8_t vht_present;
    int32_t vht_chan_width;
    int32_t vht_cfreq_seg1;
    int32_t vht_cfreq_seg2;
    uint8_t hecap_present;
    uint8_t he_srp_supported;
    uint8_t he_present;
    uint8_t he_vht_present;
    int32_t he_chan_width;
    int32_t he_cfreq_seg1;
    int32_t he_cfreq_seg2;
    uint8_t he_6g_present;
    int32_t he_6g_pri_chan;
    int32_t he_6g_chan_width;
    int32_t he_6g_cfreq_seg0;
    int32_t he_6g_cfreq_seg1;
    uint8_t srp_present;
    uint8_t srp_disallowed;
    uint8_t non_srg_obsspd_disallowed;
    uint8_t eht_present;
    int32_t eht_chan_width;
    int32_t eht_cfreq_seg0;
    int32_t eht_cfreq_seg1;
    // OBSS analysis bookkeeping: the width class the BSS stands in on its
    // channel and the secondary-channel marks it made, so a BSS with several
    // operation elements is counted in one class and marks its channels once.
    uint8_t obss_class;
    uint8_t num_obss_marks;
    QON_OBSS_MARK_T obss_marks[QON_MAX_OBSS_MARKS];
};

struct QON_SCAN_LIST_T {
    QON_SCAN_ENTRY_T elem[QON_MAX_SCAN_ENTRIES];
};

// ---------------------------------------------------------- driver records

struct QON_PCL_T {
    uint32_t len;
    uint32_t policy;        // QON_PCL_POLICY_T
    uint32_t* freqs;        // len frequencies, MHz
    uint8_t* weights;       // len weights
};

struct QON_PRI20_BLOCKLIST_T {
    uint8_t count;
    uint16_t freqs[QON_MAX_DRV_LIST];
};

struct QON_RF_CHAR_ENTRY_T {
    uint16_t freq;
    uint8_t grade;
    uint8_t reserved;
    uint32_t chan_bw;       // only 0 (20 MHz) entries are used
};
static_assert(sizeof(QON_RF_CHAR_ENTRY_T) == 8);
static_assert(offsetof(QON_RF_CHAR_ENTRY_T, grade) == 2);
static_assert(offsetof(QON_RF_CHAR_ENTRY_T, chan_bw) == 4);

struct QON_RF_CHAR_INFO_T {
    uint8_t count;
    QON_RF_CHAR_ENTRY_T entries[QON_MAX_DRV_LIST];
};

// Scan-band management of a scan job.
struct QON_SBMGMT_CTX_T {
    uint8_t is_valid;
    int32_t prev_scanband;
    int32_t new_scanband;
};

struct nl80211_global;
struct QON_INFO_T;

// Per-radio driver handle of the cfg backend.
struct nl80211_radio {
    nl80211_global* global;
    int32_t ifindex;
    QON_INFO_T* ctx;
};

// A queued channel-set request; the record is defined with its handler.
struct QON_CHANSET_JOB_T;

struct QON_JOB_QUEUE_T {
    QON_CHANSET_JOB_T* head;   // inserted here
    QON_CHANSET_JOB_T* tail;   // taken from here
};

// Where a reply goes over UDP: the sender of the request it answers.
struct QON_PEER_T {
    sockaddr_storage addr;
    socklen_t len;          // 0: no sender known
};

// ----------------------------------------------------------- radio context

enum QON_ACTIVITY_STATE_T : int32_t {
    QON_ACTIVITY_SPECTRAL_SCAN = 2,
    QON_ACTIVITY_80211_SCAN = 3,
    QON_ACTIVITY_IDLE = 4,
};

// The driver's spectral request (ioctl backend), passed by address as the
// interface request's data; every request rewrites the fields after the name.
struct QON_SPECTRAL_REQ_T {
    char spectral_ifname[QON_IFNAME_LEN];   // the radio the spectral commands address
    uint16_t ad_request;
    uint16_t ad_in_len;
    void* ad_in_buf;
    void* ad_out_buf;
    uint32_t ad_out_len;
};

// The driver's spectral parameters as they were before qon changed them.
struct QON_SPECTRAL_CFG_CTX_T {
    uint8_t is_valid;
    spectral_params saved_params;
};

struct QON_INFO_T {
    char dev_ifname[QON_IFNAME_LEN];
    char* radio_ifname;
    uint8_t num_vaps;
    char vap_ifnames[QON_MAX_VAPS][QON_IFNAME_LEN];
    uint8_t radio_macaddr[6];
    QON_SCAN_LIST_T slist;
    QON_CHANNEL_LIST_T chlist;
    QON_BAND_INFO_T band_info[QON_BAND_MAX];
    int32_t phy_spec;
    int32_t channel_width;
    int32_t best_width;

    // Selector tuning values (percentages unless said otherwise).
    uint8_t usage_factors_80[2];
    uint8_t usage_factors_160[3];
    uint8_t usage_factors_320_6g[4];
    uint8_t usage_factors_320_5g[4];
    uint8_t usage_factors_80p80[2];
    uint8_t multiband_scale[6];     // 20, 40, 80, 160, 320, 80+80 MHz
    uint8_t multiband_scale_div;
    uint16_t multiband_usab_delta;

    int32_t home_channel;
    int32_t best_band;
    int32_t best_channel;
    int32_t best_cfreq2_idx;
    uint8_t radio_index;
    int32_t activity_state;         // QON_ACTIVITY_STATE_T
    int32_t sel_mode;
    uint8_t scan_type;              // bit 0 802.11 scan, bit 1 spectral scan
    uint8_t max_channels;
    uint8_t max_aps_per_channel;
    uint8_t scan_transaction_id;
    QON_PEER_T scan_peer;           // requester of the ranked channels
    uint8_t scan_results_valid;

    pthread_t scan_thread;
    pthread_attr_t scan_thread_attr;
    pthread_mutex_t scan_mutex;
    uint8_t scan_running;
    uint8_t scan_done;
    uint8_t scan_cancel;
    QON_SBMGMT_CTX_T sbmgmt_ctx;

    pthread_t chanset_thread;
    pthread_attr_t chanset_thread_attr;
    pthread_mutex_t chanset_mutex;
    uint8_t chanset_running;
    QON_JOB_QUEUE_T chanset_jobs;
    QON_JOB_QUEUE_T chanset_deferred;

    int32_t use_nominal_nf;
    struct nl80211_radio nl80211_radio;

    // Scan completion of the cfg backend.
    uint64_t scan_cookie;
    uint8_t ext_scan;
    int32_t drv_scan_state;
    int32_t scan_aborted;
    uint32_t scan_freqs[QON_MAX_SCAN_FREQS];
    int32_t num_scan_freqs;
    const char* evt_ifname;
    uint8_t ifindex_known;
    // A vendor scan a scan job waits for (server mode): set by the job before
    // its trigger, cleared by the main loop at its scan-done; the main loop
    // then stores the results and tells the job (1 stored, -1 failed or
    // aborted). Both are read and written atomically across the threads.
    uint8_t scan_for_job;
    int32_t job_scan_result;
    // Set by the capability event (which clears best_channel) and by the
    // selection of a scan-done until that selection has written best_*:
    // meanwhile the channel-set thread waits rather than apply a channel
    // that is not chosen yet. Read and written atomically across threads.
    uint8_t selection_pending;

    uint8_t offload_enabled;
    int32_t rep_txpower_policy;
    uint16_t txpower_usab_delta;
    uint8_t unii3_pref_11ax;
    uint16_t unii3_usab_delta;
    uint8_t chan_grade_usage;
    uint8_t spectral_capable;
    uint8_t afc_capable;
    uint8_t puncture_weights[3];
    uint32_t rrop_avail;
    QON_PCL_T* pcl;
    uint8_t reselect_reason;

    QON_PRI20_BLOCKLIST_T pri20_blocklist;
    QON_RF_CHAR_INFO_T rf_char_info;
    double last_wpf;                // weight of the last BSS stored
    int32_t regdomain;
    int32_t dfs_domain;
    uint16_t usable_chans[QON_MAX_CHANNELS];
    uint16_t num_usable_chans;
    uint16_t cfreq2_chans[QON_MAX_CHANNELS];
    uint16_t num_cfreq2_chans;

    // Spectral scan and sweep.
    QON_SPECTRAL_REQ_T spectral_req;
    QON_SPECTRAL_CFG_CTX_T spectral_cfg_ctx;
    uint32_t spectral_hw_gen;
    uint16_t dcs_in_progress;
    uint16_t classifier_log_trigger;
    uint32_t spectral_dwell;        // seconds on a sweep channel
    uint32_t spectral_dwell_ch1;    // seconds on channel 1
    int32_t spectral_sweeps;
    int32_t spectral_channel;
    int32_t spectral_chan_set;

    uint8_t initialized;
};

// ------------------------------------------------ interference classifier
// State of the spectral interference classifier (orv_classifier), one per
// MAC index; radios whose addresses give the same index share one. Times
// are the sample messages' microsecond timestamps.

constexpr int ORV_CLASSIFIER_STATES = 32;
constexpr int ORV_FHSS_HOPS = 10;

struct ORV_MWO_STATE_T {
    uint32_t last_det_ts;
    uint16_t det_count;
    uint32_t burst_count;
    uint32_t in_burst;
    uint32_t burst_start_ts;
    uint32_t last_ts;
    uint64_t avg_diff;      // running mean of the edge-power difference
    uint8_t detected;
};

struct ORV_CW_STATE_T {
    uint16_t in_progress;
    uint32_t first_ts;
    uint32_t last_ts;
    uint16_t count;         // CW samples in the current run
    uint32_t last_det_ts;
    uint16_t det_count;
    uint8_t detected;
};

struct ORV_WIFI_STATE_T {
    uint64_t count;         // passing samples since the last full reset
    int64_t rssi_sum;       // wide: a long stream on one channel never overflows it
    uint32_t last_det_ts;
    uint16_t det_count;
    uint8_t detected;
};

struct ORV_FHSS_HOP_T {
    uint32_t first_ts;
    uint32_t last_ts;
    uint32_t dwell;
    uint16_t peak_bin;
    uint16_t active;
};

struct ORV_FHSS_STATE_T {
    uint32_t last_det_ts;
    uint32_t det_count;
    uint16_t hop_idx;       // hops recorded, 0..ORV_FHSS_HOPS
    uint8_t detected;
    ORV_FHSS_HOP_T hops[ORV_FHSS_HOPS];
};

// The detectors' records of one frequency span of the messages.
struct ORV_SPAN_STATE_T {
    ORV_MWO_STATE_T mwo;
    ORV_CW_STATE_T cw;
    ORV_WIFI_STATE_T wifi;
    ORV_FHSS_STATE_T fhss;
};

struct ORV_CLASSIFIER_T {
    uint32_t in_use;        // 1 once a message was classified
    uint8_t macaddr[6];
    uint8_t configured;     // 1 once init_classifier_data gave caps and thresholds
    uint16_t initialized;   // 1 once the spans were first reset
    uint32_t last_freq;     // primary frequency of the last normal-mode message
    uint32_t agile_cfreq1;  // agile centres of the last agile-mode message
    uint32_t agile_cfreq2;
    spectral_caps caps;
    uint32_t cw_thresh;
    uint32_t wifi_thresh;
    uint32_t fhss_shift;
    uint32_t mwo_thresh;
    uint32_t intf_result;   // QON_INTF_MWO, _CW, _WIFI, _FHSS
    ORV_SPAN_STATE_T span[SPECTRAL_MAX_SPANS];
};

// ---------------------------------------------------------- device context

struct QON_DEV_T {
    QON_CONFIG_T pconf;             // first: a pointer to pdev is one to pconf
    int32_t server_sock;
    int32_t client_sock;
    sockaddr_in server_addr;
    sockaddr_in client_addr;
    sockaddr_storage peer_addr;
    uint32_t peer_addr_len;
    uint32_t client_addr_len;
    int32_t is_udp;
    // TCP bytes received but not yet a whole request; a request is cut at
    // its msgLength, however the stream splits or merges it.
    uint8_t client_rx[1024];
    uint32_t client_rx_len;
    uint32_t client_rx_skip;        // bytes of an over-long request still to drop
    int32_t spectral_sock;
    sockaddr_nl spectral_src_addr;
    sockaddr_nl spectral_dst_addr;
    int32_t default_rcvbuf;
    uint8_t rcvbuf_enlarged;        // default_rcvbuf is to be put back
    int32_t spectral_nlsockop_ref;
    pthread_mutex_t mutex;
    uint64_t spectral_msg_count;    // since the last start or stop
    uint8_t spectral_radio_idx;     // radio that sweeps; 255 none
    int32_t rtnl_sock;
    sockaddr_nl rtnl_addr;
    int32_t ioctl_sock;
    int32_t spectral_pipe[2];
    int32_t event_pipe[2];
    nlmsghdr* nlh;
    msghdr spectral_msg;
    uint8_t ext_acs_radios;
    int32_t loop_running;
    QON_INFO_T radio[QON_MAX_RADIOS];
    // Interference classifier states, indexed by MAC (orv_classifier).
    ORV_CLASSIFIER_T classifier[ORV_CLASSIFIER_STATES];
    nl80211_global* nl80211;
};
static_assert(offsetof(QON_DEV_T, pconf) == 0, "pconf starts pdev");
static_assert(sizeof(sockaddr_storage) == 128);

// The one process-wide context.
QON_DEV_T* qon_get_pdev();

// Radio context n; n must be below QON_MAX_RADIOS.
QON_INFO_T* get_pqon(int devid);

#endif
