// The channel selector of qon: the usability model and rejection codes, the
// penalties and scaling helpers, the decision records with their dumps, and
// the best-channel selection per band.
//
// Usability is an unsigned 16-bit number, higher is better: 0 means the
// channel is rejected or unusable for the width being evaluated, 65535 is
// the unpenalised baseline. Every division of usability values truncates.
#ifndef QON_SELECTOR_H
#define QON_SELECTOR_H

#include <cassert>
#include <cstdint>
#include <memory>

#include "qon_types.h"

constexpr uint16_t QON_USABILITY_MAX = 65535;

// ------------------------------------------------------------ rejection codes

// Why a channel got usability 0. The value is also the index of the code's
// entry in pconf.rej_policy.
enum QON_REJ_CODE_T : int32_t {
    QON_REJ_NOT_REJ = 0,
    QON_REJ_PRI_EXCL = 1,
    QON_REJ_BND_EXCL = 2,
    QON_REJ_OVL_EXCL = 3,
    QON_REJ_PRI_INCAP = 4,
    QON_REJ_PRI_ON_SEC20 = 5,
    QON_REJ_PRI_ON_SEC40 = 6,
    QON_REJ_BND_ON_PRI20 = 7,
    QON_REJ_SEC20_TAKEN = 8,
    QON_REJ_SEC40_TAKEN = 9,
    QON_REJ_OVL_ON_PRI20 = 10,
    QON_REJ_PRI_ETSI = 11,
    QON_REJ_BND_ETSI = 12,
    QON_REJ_PRI_CW = 13,
    QON_REJ_BND_CW = 14,
    QON_REJ_PRI_OCAC = 15,
    QON_REJ_BND_OCAC = 16,
    QON_REJ_CODE_MAX = 17,
};
static_assert(QON_REJ_CODE_MAX == QON_REJ_CODE_COUNT, "one policy entry per rejection code");

// "PriExcl", ... and "Inval Code" for any other value.
const char* qon_rej_code_short_name(int32_t code);
// "Primary excluded by external entity", ... and "Invalid enumeration".
const char* qon_rej_code_long_name(int32_t code);

// 1 when the rejection policy lets `code` reject; the two-code form applies
// only when both codes are enabled.
int qon_rej_enabled(QON_REJ_CODE_T code);
int qon_rej_enabled(QON_REJ_CODE_T a, QON_REJ_CODE_T b);

// The codes the rejection policy lets reject, bit n for code n: a pass
// reads the policy once instead of at every check.
uint32_t qon_rej_enabled_mask();

inline bool qon_rej_in(uint32_t mask, QON_REJ_CODE_T code)
{
    return ((mask >> code) & 1u) != 0;
}

// ------------------------------------------------------------- result record

// The result of a selection for one band; zeroed before a band is tried.
struct QON_SELRESULT_T {
    int32_t band;
    int32_t pri_chan;
    int32_t cfreq2_idx;         // secondary 80 MHz segment, 80+80 only
    int32_t width;              // QON_CH_BW_*
    uint16_t usability;
    int8_t maxregpower;         // tx_maxregpower of the chosen primary
    int32_t pwr_mode;           // QON_PWR_MODE_*, or QON_PWR_MODE_MAX for none
    uint16_t puncture_bitmap;
};

// ------------------------------------------------------- common evaluation

constexpr int32_t QON_NF_THRESHOLD_DEFAULT = -85;   // dBm, without a nominal value
constexpr int32_t QON_NOMINAL_NF_MARGIN = 30;       // dB above the nominal floor
constexpr int32_t QON_NF_UPPER_5G_OFFSET = 7;       // dB lower above channel 140

// Reads the driver's nominal noise floor of a radio: 1 with *nf_dbm set, 0
// when the driver has no value to give.
using qon_nominal_nf_reader_fn = int (*)(QON_INFO_T* pqon, int32_t* nf_dbm);

// Installs another reader (tests); nullptr restores the driver reader.
void qon_selector_set_nominal_nf_reader(qon_nominal_nf_reader_fn fn);

// Reads the driver's 80+80 EMI workaround indication of a radio: non-zero
// when the workaround is on, negative when it cannot be read.
using qon_emi_war_reader_fn = int32_t (*)(QON_INFO_T* pqon);

// Installs another reader (tests); nullptr restores the driver reader.
void qon_selector_set_emi_war_reader(qon_emi_war_reader_fn fn);

// The noise-floor threshold of a selection run, dBm: the nominal noise
// floor + 30 when the radio uses it and the driver gives one, else -85.
int32_t qon_get_nf_threshold(QON_INFO_T* pqon);

// The threshold one channel is tested against: in 5 and 6 GHz a channel
// numbered above 140 gets 7 dB less (never below INT32_MIN).
inline int32_t qon_nf_threshold_for_chan(int32_t nf_threshold, int32_t band, int32_t chan_num)
{
    bool upper_5g6g = (band == QON_BAND_5G || band == QON_BAND_6G) && chan_num > 140;
    int64_t lowered = int64_t{nf_threshold} - QON_NF_UPPER_5G_OFFSET;
    return !upper_5g6g ? nf_threshold : lowered < INT32_MIN ? INT32_MIN : static_cast<int32_t>(lowered);
}

// A decision-record triple for one measured value (see QON_SELDBG_DECINFO_T).
struct QON_SELDBG_MEASURED_T;

// The measured-usability cap: `measured` (free time on the usability scale)
// is scaled by a penalise-by-SSID baseline below 65535; with chanload_enab
// a lower measured value caps the usability. Returns the new usability and
// records both measured values in `rec` when given.
uint16_t qon_apply_measured_cap(uint32_t measured, uint16_t baseline, uint16_t usability,
                                QON_SELDBG_MEASURED_T* rec);

// 1 when the channel of `band` is in U-NII-3 (5 GHz 149..165).
int qon_is_unii3_member(int32_t band, int32_t chan_num);

// 1 when the band and PHY standard can carry the width. A width that fails
// this is refused, never asserted on.
int qon_selector_width_fits(int32_t band, int32_t phy_spec, int32_t width);

// The channel of `band` with this number when its list holds it, else
// nullptr. 2.4 GHz lists hold channel c at position c - 1; other bands are
// searched.
QON_CHANNEL_T* qon_selector_find_chan(QON_INFO_T* pqon, int32_t band, int32_t chan_num);

// 1 when a channel number can index the per-number tables as a channel of
// its own (1..255); other numbers are no channel.
inline int qon_chan_num_valid(int32_t chan_num)
{
    return chan_num >= 1 && chan_num < QON_MAX_CHANNELS;
}

// The per-number tables of a channel; chan_num must come from a channel
// record (0..255). Numbers outside the tables share the unused entry of
// channel 0. Inline: the selection looks them up at every span position.
inline int qon_chan_table_index(int32_t chan_num)
{
    return (chan_num >= 0 && chan_num < QON_MAX_CHANNELS) ? chan_num : 0;
}

inline QON_CHAN_STATS_T* qon_chan_stats(QON_INFO_T* pqon, int32_t band, int32_t chan_num)
{
    assert(band >= 0 && band < QON_BAND_MAX);
    return &pqon->band_info[band].chan_stats[qon_chan_table_index(chan_num)];
}

inline QON_CHAN_CTRL_T* qon_chan_ctrl(QON_INFO_T* pqon, int32_t band, int32_t chan_num)
{
    assert(band >= 0 && band < QON_BAND_MAX);
    return &pqon->band_info[band].chan_ctrl[qon_chan_table_index(chan_num)];
}

// One line of a channel's statistics block in the selection log.
struct QON_STAT_ROW_T {
    const char* label;
    long long value;
    const char* unit;           // appended to the value, "" for none
};

// Logs (Selector, Default) a line of `dashes` '-', "Channel %d - statistics
// from scan:", one padded line per row and an empty line.
void qon_log_stats_block(int dashes, int32_t chan_num, const QON_STAT_ROW_T* rows, int count);

// ------------------------------------------------------ penalties, scaling

constexpr uint16_t QON_PUNCTURE_INCAPABLE = 0xFFFF;

// Divides the usability by (client SRP + 2 x SRP + client OBSS PD) APs.
// At least one count must be non-zero. is_sec80 selects the log label.
void qon_penalize_11ax_srp(uint16_t chan, int is_sec80, uint16_t* usability,
                           uint16_t num_ap_srp_supported, uint16_t num_ap_client_srp_allowed,
                           uint16_t num_ap_client_obsspd_allowed);

// Which 2.4 GHz interference degrade applied: the factor in percent and the
// finding that caused it.
struct QON_INTF_DEGRADE_T {
    uint8_t mwo_factor;         // 40 when a microwave oven was found, else 0
    uint8_t fhss_factor;        // 60 when frequency hopping was found (and no oven), else 0
};

// Microwave oven: 40 %; otherwise frequency hopping: 60 %.
QON_INTF_DEGRADE_T qon_degrade_usability_intf(uint32_t intf_flags, uint16_t* usability);

// With chan_grade_usage set, a grade below 100 scales the usability by
// grade / 100. Returns 1 when the grade was applied.
int qon_downgrade_usability_grade(const QON_INFO_T* pqon, uint16_t chan, uint8_t grade,
                                  uint16_t* usability);

struct QON_SELDBG_DECINFO_T;

// The grade downgrade of a candidate with its decision-record items (the
// usability before it, the grade or "not used").
void qon_apply_grade(const QON_INFO_T* pqon, uint16_t chan, uint8_t grade, uint16_t* usability,
                     QON_SELDBG_DECINFO_T* rec);

constexpr uint8_t QON_NON_PSC_FACTOR = 75;

// 6 GHz primaries that are not preferred scanning channels keep 75 %.
// Returns the factor applied (100 when none).
uint8_t qon_penalize_6g_non_psc(uint16_t chan, uint16_t flagext, uint16_t* usability);

// 1 when the channel can be punctured (5 or 6 GHz channel with an EHT width).
inline int qon_is_puncture_capable(const QON_CHANNEL_T* ch)
{
    bool base = (ch->flags & (QON_CHAN_FLAG_5GHZ | QON_CHAN_FLAG_6GHZ)) != 0;
    return base && (ch->flags & QON_CHAN_FLAG_EHT_WIDTHS) != 0;
}

// Position of the channel's 20 MHz subchannel in its block of `width`
// (bit 0 = lowest subchannel), found from the block centre of the width
// (cfreq_80, cfreq_160, cfreq_320 or, with seg 1, cfreq_320_seg2); -1 when
// the centre places no block around the channel.
int qon_pri20_block_index(const QON_CHANNEL_T* ch, int32_t width, int seg);

// Rounds the channel's puncture_bitmap to the first allowed pattern of the
// width that covers it and spares the primary subchannel. 1 when the
// bitmap is usable (possibly rewritten), 0 when no pattern fits.
int qon_validate_puncture_bitmap(QON_CHANNEL_T* ch, int32_t width, int seg);

// Width in MHz of the widest non-punctured block containing the primary.
uint32_t qon_find_non_punctured_bw(const QON_CHANNEL_T* ch, int32_t width, int seg);

// width_mhz less 20 for every punctured subchannel; both outputs get it.
void qon_count_non_punctured_bw(const QON_CHANNEL_T* ch, uint32_t width_mhz, uint32_t* total_a,
                                uint32_t* total_b);

// The puncture scale-down of a capable primary's usability.
void qon_scale_usability_punctured(const QON_INFO_T* pqon, QON_CHANNEL_T* ch, int seg, int32_t width,
                                   uint16_t* usability);

// Stores the power mode in the result and, for LPI, SP or VLP, applies it
// to the band's channels (maximum power, unsupported flags). 0, or -1 for a
// band or mode outside the tables.
int qon_set_afc_chan_power_info(QON_INFO_T* pqon, int32_t band, QON_SELRESULT_T* selresults_perband,
                                int32_t pwr_mode);

// usability x multiband_scale[width] / multiband_scale_div, so the best
// channels of different bands compare. 0, or -1 for an unknown width.
int qon_scale_usability_multiband(const QON_INFO_T* pqon, int32_t width, uint16_t usability,
                                  uint32_t* scaled_usability);

// --------------------------------------------------------- decision records

enum QON_SELDBG_FSTATUS_T : int32_t {
    QON_SELDBG_NOT_COMPUTED = 0,
    QON_SELDBG_NOT_APPLICABLE = 1,
    QON_SELDBG_NOT_REQUIRED = 2,
    QON_SELDBG_NOT_USED = 3,
    QON_SELDBG_SET = 4,
};

enum QON_CHAN_RELATIONSHIP_T : int32_t {
    QON_CHAN_REL_SELF = 0,
    QON_CHAN_REL_ADJ = 1,
    QON_CHAN_REL_OVLP = 2,
    QON_CHAN_REL_SEC20 = 3,
    QON_CHAN_REL_SEC40 = 4,
    QON_CHAN_REL_SEC80 = 5,
};

// One recorded value; a status other than SET prints instead of the value.
template <typename T>
struct QON_SELDBG_ITEM_T {
    QON_SELDBG_FSTATUS_T status;
    T value;
};

template <typename T, typename V>
inline void qon_seldbg_set(QON_SELDBG_ITEM_T<T>& item, V value)
{
    item.status = QON_SELDBG_SET;
    item.value = static_cast<T>(value);
}

// What was found on one channel: the primary itself or a related channel.
struct QON_SELDBG_CHANINFO_T {
    bool processed;
    QON_SELDBG_ITEM_T<uint16_t> chan;
    QON_SELDBG_ITEM_T<double> freq;
    QON_SELDBG_ITEM_T<QON_CHAN_RELATIONSHIP_T> relation;
    QON_SELDBG_ITEM_T<bool> incapable;
    QON_SELDBG_ITEM_T<bool> excluded;
    QON_SELDBG_ITEM_T<bool> obss_pri_present;
    QON_SELDBG_ITEM_T<int32_t> num_obss_pri;
    QON_SELDBG_ITEM_T<bool> obss_sec20_present;
    QON_SELDBG_ITEM_T<bool> obss_sec40_present;
    QON_SELDBG_ITEM_T<int32_t> noise_floor;
    QON_SELDBG_ITEM_T<int32_t> nf_threshold;
    QON_SELDBG_ITEM_T<int8_t> maxregpower;
    QON_SELDBG_ITEM_T<bool> etsi_weather_radar;
    QON_SELDBG_ITEM_T<bool> ocac_pending;
    QON_SELDBG_ITEM_T<bool> cw_found;
    QON_SELDBG_ITEM_T<bool> mwo_found;
    QON_SELDBG_ITEM_T<bool> fhss_found;
};

// A measured value before and after the penalise-by-SSID scaling.
struct QON_SELDBG_MEASURED_T {
    QON_SELDBG_ITEM_T<uint16_t> pre_penalization;
    QON_SELDBG_ITEM_T<bool> penalized;
    QON_SELDBG_ITEM_T<uint16_t> final_value;
};

// Room for every related channel of the widest span (6 GHz 320 MHz with its
// two adjacent channels).
constexpr int QON_SELDBG_MAX_RELCHANS = 18;

// Why one candidate got its usability. The secondary-80 selection uses the
// same record with its own initialiser.
struct QON_SELDBG_DECINFO_T {
    QON_SELDBG_ITEM_T<uint16_t> pri_chan;
    QON_SELDBG_ITEM_T<double> pri_freq;
    QON_SELDBG_ITEM_T<QON_BAND_T> band;
    QON_SELDBG_ITEM_T<QON_PHY_SPEC_T> phy_spec;
    QON_SELDBG_ITEM_T<QON_CH_BW_T> width;
    QON_SELDBG_CHANINFO_T prichaninfo;
    QON_SELDBG_CHANINFO_T relchaninfo[QON_SELDBG_MAX_RELCHANS];
    QON_SELDBG_ITEM_T<uint8_t> fhss_degrade_factor;
    QON_SELDBG_ITEM_T<uint8_t> mwo_degrade_factor;
    QON_SELDBG_ITEM_T<bool> all_relchans_processed;
    QON_SELDBG_ITEM_T<uint16_t> baseline_usability;
    QON_SELDBG_ITEM_T<int32_t> total_aps;              // widths below 80 MHz
    QON_SELDBG_ITEM_T<int32_t> total_aps_80[2];        // 20/40, 80 MHz PPDUs
    QON_SELDBG_ITEM_T<int32_t> total_aps_160[3];       // 20/40, 80, 160 MHz PPDUs
    QON_SELDBG_ITEM_T<int32_t> total_aps_80p80[2];     // primary 80 MHz selection
    QON_SELDBG_ITEM_T<int32_t> total_aps_320[4];       // not written to the file
    QON_SELDBG_ITEM_T<uint16_t> sub_usability[4];      // 20/40, 80, 160, 320 (not in the file)
    QON_SELDBG_ITEM_T<uint8_t> usage_factors_80[2];
    QON_SELDBG_ITEM_T<uint8_t> usage_factors_160[3];
    QON_SELDBG_ITEM_T<uint8_t> usage_factors_80p80[2];
    QON_SELDBG_ITEM_T<uint8_t> usage_factors_320[4];   // not written to the file
    QON_SELDBG_ITEM_T<uint16_t> usab_pre_grade;
    QON_SELDBG_ITEM_T<uint8_t> grade;
    QON_SELDBG_ITEM_T<uint16_t> usab_pre_nonpsc;
    QON_SELDBG_ITEM_T<uint8_t> nonpsc_factor;
    QON_SELDBG_ITEM_T<uint16_t> pre_adjust_usability;
    QON_SELDBG_MEASURED_T measured_pri;
    QON_SELDBG_MEASURED_T measured_ext;
    QON_SELDBG_MEASURED_T measured_sec80;
    QON_SELDBG_ITEM_T<uint16_t> final_usability;
    QON_SELDBG_ITEM_T<QON_REJ_CODE_T> rej_code;
    QON_SELDBG_ITEM_T<bool> is_best;
};

// Initialise `count` records for a band selection (or a secondary-80
// selection): 1, or 0 for no records or a band outside the tables.
int qon_init_seldbg_decinfo(QON_SELDBG_DECINFO_T* decdbginfo, int count, int32_t band, int32_t phy_spec,
                            int32_t width);
int qon_init_cfreq2_seldbg_decinfo(QON_SELDBG_DECINFO_T* decdbginfo, int count, int32_t band,
                                   int32_t phy_spec, int32_t width);

using qon_seldbg_init_fn = int (*)(QON_SELDBG_DECINFO_T*, int, int32_t, int32_t, int32_t);
using QON_SELDBG_RECORDS = std::unique_ptr<QON_SELDBG_DECINFO_T[]>;

// Allocates and initialises the records of one selection. Both are hard
// requirements: a failure ends the process with status 1 and its message.
QON_SELDBG_RECORDS qon_seldbg_alloc_decinfo(int count, int32_t band, int32_t phy_spec, int32_t width,
                                            qon_seldbg_init_fn init = qon_init_seldbg_decinfo);

// 1 when the records of a selection have a reader: the dump file
// (enable_seldbg_dump) or the console table (Selector logging at Default).
int qon_seldbg_wanted(const QON_DEV_T* pdev);

// The records of one 5/6 GHz selection, kept only when they have a reader.
// Without one every candidate writes into the same scratch record, which
// nobody reads, so the selection allocates, clears and copies no records.
// (The 2.4 GHz selection reads its records back and always keeps them.)
class qon_seldbg_book {
public:
    qon_seldbg_book(int count, int32_t band, int32_t phy_spec, int32_t width,
                    qon_seldbg_init_fn init = qon_init_seldbg_decinfo);

    QON_SELDBG_DECINFO_T& operator[](int i) { return recs_ ? recs_[i] : scratch_; }
    // The kept records, nullptr when there is no reader.
    QON_SELDBG_DECINFO_T* kept() const { return recs_.get(); }

private:
    QON_SELDBG_RECORDS recs_;
    QON_SELDBG_DECINFO_T scratch_{};
};

// Fills the channel facts of an entry (number, frequency, relation, OBSS
// primaries and secondary 20 MHz, maximum regulatory power).
void qon_seldbg_fill_chaninfo(QON_SELDBG_CHANINFO_T* info, const QON_CHANNEL_T* ch,
                              QON_CHAN_RELATIONSHIP_T relation);

// ----------------------------------------------------------- selection dump

// Opens pconf.seldbg_filename for the CSV dump (call when
// enable_seldbg_dump is set). 1, or 0 after the message on standard error.
int qon_init_seldbg_dump(QON_DEV_T* pdev);

// Closes the dump file; a close failure ends the process with status 1.
void qon_deinit_seldbg_dump(QON_DEV_T* pdev);

// Writes the records to the file (when enable_seldbg_dump is set) and as a
// table on the console (when Selector logging at Default is on), under one
// lock. 1, or 0 when the file is not open; the caller then ends the
// process with status 1.
int qon_seldbg_process(QON_DEV_T* pdev, const QON_SELDBG_DECINFO_T* decdbginfo, int arraysize);

// The console table of a secondary-80 selection; returns 1.
int qon_cfreq2_seldbg_process(QON_DEV_T* pdev, const QON_SELDBG_DECINFO_T* decdbginfo, int count,
                              int32_t band, int32_t phy_spec);

// Marks in every record whether it holds the chosen channel.
void qon_seldbg_mark_best(QON_SELDBG_DECINFO_T* decdbginfo, int count, int32_t chosen);

// Marks which record holds the chosen channel, dumps the records and ends
// the process with status 1 when the dump fails.
void qon_seldbg_finish(QON_DEV_T* pdev, QON_SELDBG_DECINFO_T* decdbginfo, int count, int32_t chosen);

// ------------------------------------------------ 5 and 6 GHz bonding spans

constexpr int32_t QON_DFS_DOMAIN_ETSI = 2;
constexpr double QON_WEATHER_RADAR_LOW = 5600.0;   // MHz
constexpr double QON_WEATHER_RADAR_END = 5651.0;   // first frequency above 5650 MHz (truncated)

// 1 when the radio is in the ETSI domain and the frequency is one of its
// weather radar channels (5600..5650 MHz).
inline int qon_is_etsi_weather_chan(const QON_INFO_T* pqon, double freq)
{
    return pqon->dfs_domain == QON_DFS_DOMAIN_ETSI && freq >= QON_WEATHER_RADAR_LOW && freq < QON_WEATHER_RADAR_END;
}

// 1 when the channel is a DFS channel whose off-channel CAC is incomplete.
inline int qon_is_ocac_pending(const QON_CHANNEL_T* ch, const QON_CHAN_STATS_T* st)
{
    return (ch->flagext & QON_CHAN_FLAGEXT_DFS) != 0 && st->ocac_status == 1;
}

// The 20 MHz channels a BSS of one width occupies around its primary, as
// positions in 20 MHz steps from it: first <= 0 <= last.
struct QON_SPAN_T {
    int first;
    int last;
};

// Places the span of `width` for the channel from its block centre
// (cfreq_80, cfreq_160, or for 320 MHz cfreq_320, with seg 1
// cfreq_320_seg2). 1, or 0 when the centre fits no placement or the width
// has no span (QON_CH_BW_40 must be split into its two bondings).
int qon_place_bonding_span(const QON_CHANNEL_T* ch, int32_t band, int32_t width, int seg, QON_SPAN_T* span);

// 1 when the channel's capability flags allow the PHY standard at the width
// (for 80+80 MHz: its primary segment).
int qon_chan_capable(const QON_CHANNEL_T* ch, int32_t phy_spec, int32_t width, int seg);

// Where the channel's secondary 20 MHz lies for the presence sums of 80 MHz
// and wider: +1 above, -1 below, 0 none.
int qon_sec20_direction(const QON_CHANNEL_T* ch, int32_t phy_spec);

// What one listed channel shows during a pass. A pass gathers it once per
// channel: every candidate whose span holds the channel reads it here.
struct QON_CHAN_FACTS_T {
    uint32_t free_time;
    int32_t noise_floor;
    int32_t nf_threshold;       // the threshold this channel is tested against
    bool excluded;              // chan_ctrl excluded
    bool mode_unsupported;      // qon_pwr_mode_unsupported
    bool etsi_weather;
    bool ocac_pending;
    bool quiet;                 // nothing here can reject or puncture a bonding
    QON_CHAN_STATS_T* stats;    // the channel's qon_chan_stats and qon_chan_ctrl
    QON_CHAN_CTRL_T* ctrl;
};

// Where the positions first - 1 .. last + 1 of a span stand in the list
// (-1: nothing there) and the span's spatial-reuse counts. The candidates
// of one block share their span, so a pass keeps the last span located;
// the key is where the span starts in the list, the channel number that
// must stand there, and its length.
struct QON_SPAN_MAP_T {
    int first_idx = 0;
    int32_t first_chan = 0;
    int len = 0;                // 0: none located yet
    int at[QON_SELDBG_MAX_RELCHANS];
    // Bit n for position first + n: a channel stands there, and one that
    // is not quiet stands there.
    uint32_t held;
    uint32_t loud;
    uint16_t srp;
    uint16_t client_srp;
    uint16_t obsspd;
};

// One 5/6 GHz selection pass: what every candidate's evaluation shares.
struct QON_SEL_PASS_T {
    QON_INFO_T* pqon;
    int32_t band;
    int32_t width;
    int seg;                // 320 MHz block (0 cfreq_320, 1 cfreq_320_seg2)
    int32_t pwr_mode;       // QON_PWR_MODE_*, QON_PWR_MODE_MAX for none
    int32_t nf_threshold;
    uint32_t rej_mask;      // qon_rej_enabled_mask() when the pass began
    int32_t nf_enab;        // pconf.nf_enab when the pass began
    bool recording;         // the records are kept: fill every entry
    const QON_CHAN_FACTS_T* facts;  // per list index, from qon_gather_chan_facts
    QON_SPAN_MAP_T* span_map;       // the last span located, nullptr: none kept
};

// 1 when the pass applies a 6 GHz power mode that the radio honours and
// the channel does not support.
inline int qon_pwr_mode_unsupported(const QON_SEL_PASS_T* pass, const QON_CHAN_CTRL_T* ctrl)
{
    bool mode = pass->pwr_mode >= 0 && pass->pwr_mode < QON_PWR_MODE_MAX;
    return pass->band == QON_BAND_6G && mode && (pass->pqon->afc_capable & 1) != 0 &&
           ctrl->pwr_mode_unsupported[pass->pwr_mode] != 0;
}

// The facts of the first `count` channels of the pass's band list, one per
// list index.
void qon_gather_chan_facts(const QON_SEL_PASS_T* pass, QON_CHAN_FACTS_T* facts, int count);

// The usability of the candidate at index idx of the band's list, from the
// presence of OBSS APs in and next to its bonding span, starting from its
// baseline u; the primary checks have passed. Punctures the span where the
// channel can be punctured (its channel entry keeps the pattern) and
// records every step, or the rejection, in rec.
uint16_t qon_eval_bonding_span(const QON_SEL_PASS_T* pass, int idx, uint16_t u, QON_SELDBG_DECINFO_T* rec);

// A usable channel of a ranking.
struct QON_RANK_ENTRY_T {
    uint16_t chan;
    uint16_t usability;
    int8_t maxregpower;
};

// Orders the entries by usability, then maximum power, highest first;
// equal entries keep their order. Writes their channels to out, logs the
// sorted list and returns the count.
uint16_t qon_rank_usable(QON_RANK_ENTRY_T* entries, int count, uint16_t* out);

// ------------------------------------------------------------- selections

// Best primary of a 2.4 GHz radio for 20 MHz (1, 6, 11), 40PLUS (1, 6) or
// 40MINUS (6, 11): the channel number, or -1. Writes each candidate's
// usability and dumps the decision records.
int qon_select_best_chan_2_4ghz(QON_INFO_T* pqon, int32_t width);

// Best primary of a 5 or 6 GHz radio for one width: every channel of the
// band's list is a candidate. seg picks the 320 MHz block and, for 80+80,
// the pass (0 the primary, 1 the secondary segment for `primary`);
// pwr_mode is the 6 GHz power mode tried (QON_PWR_MODE_MAX for none).
// Returns the channel number (the second 80+80 pass: the segment index),
// or -1. Writes each candidate's usability, Tx power and puncture pattern,
// ranks the usable ones into usable_chans and dumps the decision records.
int qon_select_best_chan_5_or_6ghz(QON_INFO_T* pqon, int32_t band, int32_t ch_bw, int seg, int32_t primary,
                                   int32_t pwr_mode);

// The secondary 80 MHz segment of an 80+80 MHz BSS whose primary is
// `primary`: the centre channel of the best segment far enough away, or
// -1. Ranks the usable segments into cfreq2_chans.
int qon_best_cfreq2_selection_helper(QON_INFO_T* pqon, int32_t band, int32_t primary);

#endif
