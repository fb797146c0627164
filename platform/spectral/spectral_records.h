// The Wi-Fi driver's spectral records: the capability record, the parameter
// record and the FFT sample message with its spans and detectors. The
// structs mirror the driver's little-endian layout offset for offset (the
// asserts below pin it), but bytes only ever become records through the
// codec of this header, never by casting a buffer.
#ifndef PLATFORM_SPECTRAL_RECORDS_H
#define PLATFORM_SPECTRAL_RECORDS_H

#include <cstddef>
#include <cstdint>

constexpr size_t SPECTRAL_CAPS_LEN = 48;
constexpr size_t SPECTRAL_PARAMS_LEN = 80;
// The fixed sample record, up to and including the last FFT bin.
constexpr size_t SPECTRAL_SAMP_MSG_LEN = 2449;
// The largest record the daemon's receive buffer holds after the netlink
// header; bytes past SPECTRAL_SAMP_MSG_LEN are not interpreted.
constexpr size_t SPECTRAL_SAMP_MSG_MAX_LEN = 3028;

constexpr uint32_t SPECTRAL_SIGNATURE = 0xdeadbeef;
constexpr int SPECTRAL_MAX_SPANS = 3;
constexpr int SPECTRAL_MAX_DETS = 2;
constexpr int SPECTRAL_MAX_BINS = 2048;

// spectral_samp_msg::mode
constexpr uint8_t SPECTRAL_MODE_NORMAL = 0;
constexpr uint8_t SPECTRAL_MODE_AGILE = 1;

// spectral_samp_msg::int_type
constexpr uint8_t SPECTRAL_MSG_SAMPLE = 0;
constexpr uint8_t SPECTRAL_MSG_CW_INTF = 1;
constexpr uint8_t SPECTRAL_MSG_WLAN_INTF = 2;

// spectral_samp_msg::dcs_enabled
constexpr uint8_t SPECTRAL_DCS_CW = 0x01;
constexpr uint8_t SPECTRAL_DCS_WLAN = 0x02;

struct spectral_caps {
    uint8_t phy_diag_cap;
    uint8_t radar_cap;
    uint8_t spectral_cap;
    uint8_t advanced_spectral_cap;
    uint32_t hw_gen;
    uint8_t is_scaling_params_populated;
    uint8_t pad_9;
    uint16_t formula_id;
    int16_t low_level_offset;
    int16_t high_level_offset;
    int16_t rssi_thr;
    uint8_t default_agc_max_gain;
    uint8_t agile_spectral_cap;
    uint8_t agile_spectral_cap_160;
    uint8_t agile_spectral_cap_80p80;
    uint8_t agile_spectral_cap_320;
    uint8_t pad_23;
    uint32_t num_detectors_20mhz;
    uint32_t num_detectors_40mhz;
    uint32_t num_detectors_80mhz;
    uint32_t num_detectors_160mhz;
    uint32_t num_detectors_80p80mhz;
    uint32_t num_detectors_320mhz;
};

// Forty u16 fields. The unnamed ones belong to the driver: the daemon keeps
// whatever values the driver reports for them.
struct spectral_params {
    uint16_t fft_period;
    uint16_t scan_period;
    uint16_t fft_recapture;
    uint16_t scan_count;
    uint16_t short_report;
    uint16_t unnamed_10;
    uint16_t priority;
    uint16_t fft_size;
    uint16_t gc_ena;
    uint16_t restart_ena;
    int16_t noise_floor_ref;
    uint16_t init_delay;
    uint16_t nb_tone_thr;
    uint16_t str_bin_thr;
    uint16_t wb_rpt_mode;
    uint16_t rssi_rpt_mode;
    int16_t rssi_thr;
    uint16_t pwr_format;
    uint16_t rpt_mode;
    uint16_t bin_scale;
    uint16_t dBm_adj;
    uint16_t chn_mask;
    uint16_t unnamed_44[18];
};

// One detector of a span; bin indexes address spectral_samp_msg::bins.
struct spectral_det {
    uint32_t start_freq;            // MHz
    uint32_t end_freq;              // MHz
    uint32_t timestamp;             // microseconds
    uint32_t reserved_12;
    uint32_t last_raw_timestamp;
    uint32_t timestamp_war_offset;
    uint32_t raw_timestamp;
    uint32_t reset_delay;
    uint16_t leb_num;               // left edge bins
    uint16_t leb_start;
    uint16_t reb_num;               // right edge bins
    uint16_t reb_start;
    uint16_t start_bin_idx;
    uint16_t end_bin_idx;           // inclusive
    uint8_t reserved_44[4];
    int16_t nf;                     // dBm
    int8_t rssi;                    // dBm
    uint8_t agc_gain;
    uint8_t gain_change;
    uint8_t pri80_indication;
    uint8_t sec_indication;
    uint8_t blanking_status;
};

struct spectral_span {
    spectral_det det[SPECTRAL_MAX_DETS];
    uint8_t num_det;                // valid detector records, 1 or 2
    uint8_t pad_113[3];
};

struct spectral_samp_msg {
    uint32_t signature;             // SPECTRAL_SIGNATURE
    uint32_t target_reset_count;
    uint32_t primary_frequency;     // MHz
    uint32_t operating_channel_cfreq1;
    uint32_t operating_channel_cfreq2;
    uint32_t sscan_cfreq1;          // centre of the agile span
    uint32_t sscan_cfreq2;
    uint32_t num_fft_bins;
    spectral_span spans[SPECTRAL_MAX_SPANS];
    uint8_t reserved_380[8];
    uint8_t macaddr[6];
    uint8_t mode;                   // SPECTRAL_MODE_*
    uint8_t operating_channel_width;
    uint8_t sscan_channel_width;
    uint8_t reserved_397;
    uint8_t dcs_enabled;            // SPECTRAL_DCS_*
    uint8_t int_type;               // SPECTRAL_MSG_*
    uint8_t num_freq_spans;         // valid span records, 1..3
    uint8_t bins[SPECTRAL_MAX_BINS];
};

static_assert(sizeof(spectral_caps) == SPECTRAL_CAPS_LEN);
static_assert(offsetof(spectral_caps, hw_gen) == 4);
static_assert(offsetof(spectral_caps, formula_id) == 10);
static_assert(offsetof(spectral_caps, rssi_thr) == 16);
static_assert(offsetof(spectral_caps, agile_spectral_cap_320) == 22);
static_assert(offsetof(spectral_caps, num_detectors_20mhz) == 24);
static_assert(offsetof(spectral_caps, num_detectors_320mhz) == 44);

static_assert(sizeof(spectral_params) == SPECTRAL_PARAMS_LEN);
static_assert(offsetof(spectral_params, priority) == 12);
static_assert(offsetof(spectral_params, fft_size) == 14);
static_assert(offsetof(spectral_params, restart_ena) == 18);
static_assert(offsetof(spectral_params, chn_mask) == 42);
static_assert(offsetof(spectral_params, unnamed_44) == 44);

static_assert(sizeof(spectral_det) == 56);
static_assert(offsetof(spectral_det, timestamp) == 8);
static_assert(offsetof(spectral_det, reset_delay) == 28);
static_assert(offsetof(spectral_det, leb_num) == 32);
static_assert(offsetof(spectral_det, end_bin_idx) == 42);
static_assert(offsetof(spectral_det, nf) == 48);
static_assert(offsetof(spectral_det, rssi) == 50);
static_assert(offsetof(spectral_det, blanking_status) == 55);

static_assert(sizeof(spectral_span) == 116);
static_assert(offsetof(spectral_span, det) == 0);  // det[1] at 56
static_assert(offsetof(spectral_span, num_det) == 112);

static_assert(offsetof(spectral_samp_msg, num_fft_bins) == 28);
static_assert(offsetof(spectral_samp_msg, spans) == 32);
static_assert(offsetof(spectral_samp_msg, reserved_380) == 380);
static_assert(offsetof(spectral_samp_msg, macaddr) == 388);
static_assert(offsetof(spectral_samp_msg, mode) == 394);
static_assert(offsetof(spectral_samp_msg, dcs_enabled) == 398);
static_assert(offsetof(spectral_samp_msg, num_freq_spans) == 400);
static_assert(offsetof(spectral_samp_msg, bins) == 401);
static_assert(offsetof(spectral_samp_msg, bins) + SPECTRAL_MAX_BINS == SPECTRAL_SAMP_MSG_LEN);

// Decoders: true when buf holds at least the whole record (further bytes
// are ignored); false otherwise, and *out is left as it was. Reserved bytes
// and padding decode as zero.
bool spectral_caps_decode(const uint8_t* buf, size_t len, spectral_caps* out);
bool spectral_params_decode(const uint8_t* buf, size_t len, spectral_params* out);
bool spectral_samp_msg_decode(const uint8_t* buf, size_t len, spectral_samp_msg* out);

// Encoders: write the record's wire form (reserved bytes and padding zero)
// and return its length, or 0 when len is too small (nothing written).
size_t spectral_caps_encode(const spectral_caps* rec, uint8_t* buf, size_t len);
size_t spectral_params_encode(const spectral_params* rec, uint8_t* buf, size_t len);
size_t spectral_samp_msg_encode(const spectral_samp_msg* rec, uint8_t* buf, size_t len);

#endif
