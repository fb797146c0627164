// Scan analysis of qon: the information elements of every scanned BSS, the
// wireless-extensions scan events of the ioctl backend, and the per-channel
// OBSS statistics they feed (width classes, weight sums, secondary-channel
// marks) in the band channel lists of the radio context.
#ifndef QON_SCAN_H
#define QON_SCAN_H

#include <cassert>
#include <cstddef>
#include <cstdint>

#include "qon_types.h"

struct iw_event;
struct iw_range;

// Which scan entry the element parser and the width analyses work on. The
// wireless-extensions walk starts it at 1 and advances it before each new
// BSS, so the first BSS of a stream lands in entry 2.
struct QON_SCAN_STATE_T {
    int32_t ap_num;
};

// Element ids and extension ids recognised by the parser.
constexpr uint8_t QON_IE_HT_OPERATION = 61;
constexpr uint8_t QON_IE_VHT_OPERATION = 192;
constexpr uint8_t QON_IE_EXTENSION = 255;
constexpr uint8_t QON_IE_EXT_HE_CAPABILITIES = 35;
constexpr uint8_t QON_IE_EXT_HE_OPERATION = 36;
constexpr uint8_t QON_IE_EXT_SPATIAL_REUSE = 39;
constexpr uint8_t QON_IE_EXT_EHT_OPERATION = 106;

// Width class of an OBSS on the channel it is counted on (obss_class of its
// scan entry); every counted BSS starts in QON_OBSS_20.
enum QON_OBSS_CLASS_T : uint8_t {
    QON_OBSS_20 = 0,
    QON_OBSS_40,
    QON_OBSS_80,
    QON_OBSS_160,
    QON_OBSS_80P80,
    QON_OBSS_320,
};

// The secondary-channel counters of QON_CHANNEL_T that width analyses mark.
enum QON_SEC_COUNTER_T : uint8_t {
    QON_SEC40_160 = 0,
    QON_SEC80_160,
    QON_SEC80_80P80,
    QON_SEC40_320,
    QON_SEC80_320,
    QON_SEC160_320,
    QON_SEC_COUNTER_MAX,
};

// The scan entry ap_num of the radio (ap_num must index slist). Inline:
// every analysis step of a BSS looks its entry up.
inline QON_SCAN_ENTRY_T* qon_get_scan_entry(QON_INFO_T* pqon, int32_t ap_num)
{
    assert(ap_num >= 0 && ap_num < QON_MAX_SCAN_ENTRIES);
    return &pqon->slist.elem[ap_num];
}

// The entry of channel number chan in the channel list of band, or nullptr
// when the band is no band or the channel is not listed.
QON_CHANNEL_T* qon_find_band_chan(QON_INFO_T* pqon, int32_t band, int32_t chan);

// While one element buffer of a BSS is analysed, the channel list of its
// band keeps its channels (only their counters change). Within this scope
// the lookup table behind qon_find_band_chan, checked once against the
// whole list when a secondary-channel mark first needs it, answers alone
// (absent numbers included), and a mark walks only the part of an
// ascending list where its numbers can stand. qon_parse_gen_ie opens one;
// whoever changes a list's channels must not hold one.
class qon_steady_chanlist {
public:
    qon_steady_chanlist(QON_INFO_T* pqon, int32_t band);
    ~qon_steady_chanlist();
    qon_steady_chanlist(const qon_steady_chanlist&) = delete;
    qon_steady_chanlist& operator=(const qon_steady_chanlist&) = delete;

private:
    const QON_CHANNEL_LIST_T* outer_list_;
    const void* outer_table_;
};

// --------------------------------------------------------- element parser
// Buffers are walked element by element; no parser reads past the buffer
// or past the element it was handed. Each kind of element is taken from
// the first such element of a BSS.

// Walks one element buffer of the entry state->ap_num.
void qon_parse_gen_ie(QON_INFO_T* pqon, QON_SCAN_STATE_T* state, const uint8_t* buffer, size_t length);

void qon_parse_and_update_htinfo(QON_INFO_T* pqon, QON_SCAN_STATE_T* state, const uint8_t* iebuf,
                                 size_t remaining);
void qon_parse_and_update_vhtop(QON_INFO_T* pqon, QON_SCAN_STATE_T* state, const uint8_t* iebuf,
                                size_t remaining);
void qon_parse_and_update_hecap(QON_INFO_T* pqon, QON_SCAN_STATE_T* state, const uint8_t* iebuf,
                                size_t remaining);
void qon_parse_and_update_heop(QON_INFO_T* pqon, QON_SCAN_STATE_T* state, const uint8_t* iebuf,
                               size_t remaining);
void qon_parse_and_update_srp(QON_INFO_T* pqon, QON_SCAN_STATE_T* state, const uint8_t* iebuf,
                              size_t remaining);
void qon_parse_and_update_ehtop(QON_INFO_T* pqon, QON_SCAN_STATE_T* state, const uint8_t* iebuf,
                                size_t remaining);

// The n-bit field (n <= 8) that starts at bit pos of a little-endian field;
// the caller makes sure the bytes holding those bits are in the buffer.
uint8_t qon_get_bits(const uint8_t* field, unsigned pos, unsigned n);

// ----------------------------------------------------------- OBSS analysis

// Counts a newly stored BSS (entry ap_num, band and channel already set) in
// the 20 MHz class of its channel, when the channel is in the band's list,
// with the configured presence weight; the weight is kept in last_wpf for
// the later class moves of the element parser. Both backends store BSSs
// through this, on an entry cleared before it was filled, and then hand
// the BSS's elements to qon_parse_gen_ie.
void qon_count_new_obss(QON_INFO_T* pqon, int32_t ap_num);

// Moves the BSS of the entry state->ap_num into a wider width class on its
// channel. Returns 1 when the class changed (the secondary marks of the old
// class are withdrawn first), 0 when the BSS already stands in a class at
// least this wide.
int qon_widen_obss_class(QON_INFO_T* pqon, QON_SCAN_STATE_T* state, uint8_t obss_class);

// Width analyses run after the VHT, HE and EHT operation elements.
void qon_analyze_vht_channels(QON_INFO_T* pqon, QON_SCAN_STATE_T* state);
void qon_analyze_he_channels(QON_INFO_T* pqon, QON_SCAN_STATE_T* state);
void qon_analyze_eht_channels(QON_INFO_T* pqon, QON_SCAN_STATE_T* state);

// Secondary 40 MHz of a 160 MHz block with centre centre160, and the
// secondary 40 and 80 MHz of a 320 MHz block. ext_chan_offset is the HT
// secondary channel offset (1 above, 3 below; anything else lets the
// primary channel's driver flags decide).
void qon_mark_secondary_40MHz_channels(QON_INFO_T* pqon, QON_SCAN_STATE_T* state, int32_t pri_chan,
                                       int32_t centre160, int32_t ext_chan_offset);
void qon_mark_secondary_40MHz_80MHz_channels(QON_INFO_T* pqon, QON_SCAN_STATE_T* state, int32_t pri_chan,
                                             int32_t centre160, int32_t centre320, int32_t ext_chan_offset);

// ------------------------------------------------ wireless-extensions scan

// Accumulates one decoded scan event into the scan list. Returns 1 when the
// event was taken, 0 when it was refused or ignored.
int qon_update_scan_results(QON_INFO_T* pqon, const struct iw_event* event, QON_SCAN_STATE_T* state,
                            const struct iw_range* iw_range);

// Walks a scan result buffer of SIOCGIWSCAN (the driver's stream format of
// range's wireless-extensions version) and accumulates every complete event.
// Returns 1 when the whole stream was read, 0 when the walk stopped at a
// malformed event (the events before it are kept).
int qon_walk_scan_stream(QON_INFO_T* pqon, const uint8_t* buf, size_t len, const struct iw_range* range);

#endif
