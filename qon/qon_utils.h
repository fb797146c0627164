// Small shared functions of qon: frequency/channel/band conversions, width
// tables, candidate bands, names, the bounded copy, free memory, channel
// lookup, the U-NII-3 test, the monotonic clock and the diagnostic dumps.
#ifndef QON_UTILS_H
#define QON_UTILS_H

#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "qon_types.h"

// Enumerator names ("QON_BAND_5G", ...); the INVALID name for other values.
const char* qon_band_name(int32_t band);
const char* qon_ch_bw_name(int32_t width);
const char* qon_phy_spec_name(int32_t phy_spec);
// "LPI", "SP", "VLP", else "none".
const char* qon_pwr_mode_name(int32_t mode);
// "PCL_PREFERRED", "PCL_MANDATORY", else "Invalid/No Policy".
const char* qon_pcl_policy_name(uint32_t policy);

// Conversions, MHz and IEEE channel numbers. A frequency whose channel
// number falls outside 1..255 (5936..5949 MHz, say) has "no channel", 0, so a
// result can always index a per-channel table.
int qon_freq_to_chan(uint32_t freq);
uint32_t qon_chan_to_freq(uint32_t chan, int32_t band);
int32_t qon_freq_to_band(uint32_t freq);
// The radio's channel statistics / controls of a frequency, or nullptr when
// the frequency names no channel of the three bands.
QON_CHAN_STATS_T* qon_chan_stats_of_freq(QON_INFO_T* pqon, uint32_t freq);
QON_CHAN_CTRL_T* qon_chan_ctrl_of_freq(QON_INFO_T* pqon, uint32_t freq);

// Driver width code of the cfg set-channel command; 255 for unknown widths.
uint8_t qon_width_to_drv_code(int32_t width);
// Width in MHz as the puncturing rules count it (80+80 counts 20).
uint32_t qon_width_to_mhz(int32_t width);

// Candidate bands of a radio. The marks change only under
// qon_candidate_lock, and all of a radio's marks at once: a selection on a
// scanner thread rebuilds them while the main thread looks up the radio
// that serves a request's band, and that lookup must see the old bands or
// the new ones, never none in passing. A reader on another thread than the
// radio's selection holds the lock.
int qon_get_num_candidate_bands(const QON_INFO_T* pqon);
int32_t qon_get_single_candidate_band(const QON_INFO_T* pqon);
int qon_set_single_candidate_band(QON_INFO_T* pqon, int32_t band);
// Replaces every mark of the radio with marks[band] (0 or 1).
void qon_publish_candidate_bands(QON_INFO_T* pqon, const uint8_t marks[QON_BAND_MAX]);

// Short names into a caller buffer: 1 for a known value, 0 otherwise
// ("none" is written when the buffer is large enough).
int qon_get_phy_spec_str(int32_t phy_spec, char* buf, size_t len);
int qon_get_pwr_mode_str(int32_t mode, char* buf, size_t len);
int qon_get_width_str(int32_t width, char* buf, size_t len);

// "aa:bb:cc:dd:ee:ff" in a static buffer that the next call overwrites.
const char* qon_mac_to_str(const uint8_t* mac);

// Copies at most size-1 characters and always terminates a non-empty
// destination; returns the length of src.
size_t qon_strlcpy(char* dst, const char* src, size_t size);

// Driver PHY-mode string such as "11ACVHT80_80"; nullptr when the
// combination has none (the reason is logged).
char* qon_compose_phymode_str(int32_t phy_spec, int32_t width, char* buf, int len);

// Free memory in bytes from a meminfo file ("/proc/meminfo" in service).
int qon_get_free_mem(size_t* free_mem_bytes);
int qon_get_free_mem_from(const char* meminfo_path, size_t* free_mem_bytes);

// Index of the first of the list's valid entries with this channel number,
// or -1.
int qon_get_chan_idx(const QON_CHANNEL_LIST_T* pchlist, int chan_num);

// 1 when flag is 1 and the channel is a U-NII-3 channel (149..165).
int qon_is_unii3_chan(int chan_num, int flag);

// The baseline usability of a channel weighted by the driver's preferred
// channel list: each step of weight below 255 takes 128 off, a channel the
// list does not name is taken as weight 0. Never goes below 0.
uint16_t qon_apply_pcl_weight(const QON_INFO_T* pqon, int32_t band, int32_t chan_num, uint16_t usability);

// Holds a pthread mutex for the life of the object (the radio's scan and
// channel-set locks).
class qon_mutex_hold {
public:
    explicit qon_mutex_hold(pthread_mutex_t* m) : m_(m) { pthread_mutex_lock(m_); }
    ~qon_mutex_hold() { pthread_mutex_unlock(m_); }
    qon_mutex_hold(const qon_mutex_hold&) = delete;
    qon_mutex_hold& operator=(const qon_mutex_hold&) = delete;

private:
    pthread_mutex_t* m_;
};

// Holds the one lock of every radio's candidate marks.
struct qon_candidate_lock : qon_mutex_hold {
    qon_candidate_lock();
};

// Holds the one lock of every radio's selection result (best_band,
// best_channel, best_width, best_cfreq2_idx) and of what a channel set
// falls back on (sel_mode, home_channel, channel_width). The main loop (an
// exclusion, a scan-done, a mode request) or a scanner thread writes them
// while a channel-set thread applies them: both do so under this lock, so
// a job never applies one selection's channel with another's width.
struct qon_selection_lock : qon_mutex_hold {
    qon_selection_lock();
};

// A radio's activity state: GET_STATE on the main loop reads it while a
// scanner, sweep or the main loop changes it, so it is stored and read
// atomically.
void qon_set_activity(QON_INFO_T* pqon, int32_t state);

// Monotonic milliseconds: every expiry, dwell and back-off decision reads
// time here. Tests may install their own clock (nullptr restores it).
using qon_clock_fn = uint64_t (*)();
uint64_t qon_now_ms();
void qon_set_clock(qon_clock_fn fn);

// Diagnostic dumps (module Utilities).
// A line of 59 '-' without the log prefix, at Default under the module.
void qon_print_dash_line(uint16_t module);
void qon_print_chaninfo(QON_INFO_T* pqon, int list_sel);
void qon_print_band_chaninfo(QON_INFO_T* pqon);
void qon_print_scan_list(QON_INFO_T* pqon);
void qon_print_chan_props(QON_INFO_T* pqon, int32_t band);

#endif
