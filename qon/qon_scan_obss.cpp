// OBSS channel statistics: the width class each scanned BSS stands in on
// its channel, and the channels its secondary 40, 80 and 160 MHz parts
// cover. A BSS whose elements give several widths (VHT, HE and EHT
// operation) is counted once, in the widest class; the secondary channels
// are those of the element that first gave that width. Moving a BSS to a
// wider class withdraws the marks of its old class, so every BSS stands in
// exactly one class and marks its channels once.
#include <cassert>
#include <climits>
#include <cstdlib>

#include "qon_config.h"
#include "qon_log.h"
#include "qon_scan.h"
#include "qon_utils.h"

namespace {

// 160 and 80+80 MHz are equally wide.
constexpr uint8_t class_rank[] = {0, 1, 2, 3, 3, 4};

struct class_fields {
    int32_t QON_CHANNEL_T::*count;
    double QON_CHANNEL_T::*weight;
};

const class_fields class_table[] = {
    {&QON_CHANNEL_T::num_obss_20, &QON_CHANNEL_T::wpf_sum_20},
    {&QON_CHANNEL_T::num_obss_40, &QON_CHANNEL_T::wpf_sum_40},
    {&QON_CHANNEL_T::num_obss_80, &QON_CHANNEL_T::wpf_sum_80},
    {&QON_CHANNEL_T::num_obss_160, &QON_CHANNEL_T::wpf_sum_160},
    {&QON_CHANNEL_T::num_obss_80p80, &QON_CHANNEL_T::wpf_sum_80p80},
    {&QON_CHANNEL_T::num_obss_320, &QON_CHANNEL_T::wpf_sum_320},
};
static_assert(sizeof(class_table) / sizeof(class_table[0]) == QON_OBSS_320 + 1);
static_assert(sizeof(class_rank) == QON_OBSS_320 + 1);

uint16_t QON_CHANNEL_T::* const sec_counters[] = {
    &QON_CHANNEL_T::num_sec40_160, &QON_CHANNEL_T::num_sec80_160, &QON_CHANNEL_T::num_sec80_80p80,
    &QON_CHANNEL_T::num_sec40_320, &QON_CHANNEL_T::num_sec80_320, &QON_CHANNEL_T::num_sec160_320,
};
static_assert(sizeof(sec_counters) / sizeof(sec_counters[0]) == QON_SEC_COUNTER_MAX);

constexpr int32_t no_skip = INT32_MIN;

// Driver channel flags that decide the secondary 20 MHz when the OBSS does
// not say where it is.
constexpr uint64_t flag_5ghz = 0x100;
constexpr uint64_t flag_6ghz = 0x1000000000ull;
constexpr uint64_t flag_sec_above_5g = 0x200000;
constexpr uint64_t flag_sec_above_6g = 0x20000000;
constexpr uint64_t flag_sec_above = 0x100000000000ull;

int channel_count(const QON_CHANNEL_LIST_T* list)
{
    return list->count < 0 ? 0 : (list->count > QON_MAX_CHANNELS ? QON_MAX_CHANNELS : list->count);
}

QON_SCAN_ENTRY_T* analysed_entry(QON_INFO_T* pqon, QON_SCAN_STATE_T* state)
{
    assert(((void*)0) != pqon);
    assert(((void*)0) != state);
    return qon_get_scan_entry(pqon, state->ap_num);
}

QON_CHANNEL_LIST_T* entry_chlist(QON_INFO_T* pqon, const QON_SCAN_ENTRY_T* entry)
{
    assert(entry->band >= 0 && entry->band < QON_BAND_MAX);
    return &pqon->band_info[entry->band].chlist;
}

// Channel number -> list index of the lists this thread analyses, learnt
// from the list itself. An entry is trusted only when the list still holds
// that number there; a number the table does not place is searched for
// (and learnt). Channel numbers are unique within a list.
struct chan_table {
    const QON_CHANNEL_LIST_T* list = nullptr;
    int16_t idx[QON_MAX_CHANNELS];
};

constexpr int chan_table_slots = 4;     // the three band lists of a radio and one more
thread_local chan_table chan_tables[chan_table_slots];
thread_local int chan_table_next = 0;

chan_table& table_of(const QON_CHANNEL_LIST_T* list)
{
    for (chan_table& t : chan_tables) {
        if (t.list == list) {
            return t;
        }
    }
    chan_table& t = chan_tables[chan_table_next];
    chan_table_next = (chan_table_next + 1) % chan_table_slots;
    t.list = list;
    for (int16_t& i : t.idx) {
        i = -1;
    }
    for (int i = channel_count(list) - 1; i >= 0; i--) {
        int32_t num = list->ch[i].chan_num;
        if (num >= 0 && num < QON_MAX_CHANNELS) {
            t.idx[num] = static_cast<int16_t>(i);
        }
    }
    return t;
}

// The index qon_get_chan_idx gives, through the table.
int chan_index_of(const QON_CHANNEL_LIST_T* list, int32_t chan)
{
    if (chan < 0 || chan >= QON_MAX_CHANNELS) {
        return qon_get_chan_idx(list, chan);
    }
    chan_table& t = table_of(list);
    int i = t.idx[chan];
    if (i >= 0 && i < channel_count(list) && list->ch[i].chan_num == chan) {
        return i;
    }
    i = qon_get_chan_idx(list, chan);
    t.idx[chan] = static_cast<int16_t>(i);
    return i;
}

bool mark_matches(const QON_OBSS_MARK_T& m, int32_t chan)
{
    return chan >= m.lo && chan <= m.hi && (chan - m.lo) % m.step == 0 && chan != m.skip1 &&
           chan != m.skip2;
}

// Raises (or withdraws) one mark; counters never pass 0 or their maximum.
// The mark is copied: the counters written cannot alias it, so its bounds
// stay in registers through the walk.
void apply_mark(QON_CHANNEL_LIST_T* list, const QON_OBSS_MARK_T& mark, bool raise)
{
    const QON_OBSS_MARK_T m = mark;
    uint16_t QON_CHANNEL_T::*counter = sec_counters[m.counter];
    for (int i = 0, n = channel_count(list); i < n; i++) {
        QON_CHANNEL_T* ch = &list->ch[i];
        if (!mark_matches(m, ch->chan_num)) {
            continue;
        }
        uint16_t& value = ch->*counter;
        if (raise && value < UINT16_MAX) {
            value++;
        } else if (!raise && value > 0) {
            value--;
        }
    }
}

void add_mark(QON_INFO_T* pqon, QON_SCAN_ENTRY_T* entry, QON_SEC_COUNTER_T counter, int32_t lo, int32_t hi,
              int32_t step, int32_t skip1 = no_skip, int32_t skip2 = no_skip)
{
    assert(entry->num_obss_marks < QON_MAX_OBSS_MARKS);
    QON_OBSS_MARK_T& m = entry->obss_marks[entry->num_obss_marks++];
    m = {static_cast<uint8_t>(counter), static_cast<uint8_t>(step), lo, hi, skip1, skip2};
    apply_mark(entry_chlist(pqon, entry), m, true);
}

void withdraw_marks(QON_INFO_T* pqon, QON_SCAN_ENTRY_T* entry)
{
    for (int i = 0; i < entry->num_obss_marks; i++) {
        apply_mark(entry_chlist(pqon, entry), entry->obss_marks[i], false);
    }
    entry->num_obss_marks = 0;
}

// One half of the block centred on c that reaches `half` channel numbers
// from the centre: the half that holds the primary (the centre included),
// or with other_half the half beside it. Nothing when the primary sits on
// the centre.
void mark_half(QON_INFO_T* pqon, QON_SCAN_ENTRY_T* entry, QON_SEC_COUNTER_T counter, int32_t pri_chan,
               int32_t c, int32_t half, bool other_half, int32_t skip1 = no_skip, int32_t skip2 = no_skip)
{
    if (pri_chan == c) {
        return;
    }
    bool upper = (pri_chan < c) == other_half;
    if (upper) {
        add_mark(pqon, entry, counter, c + (other_half ? 2 : 0), c + half, 1, skip1, skip2);
    } else {
        add_mark(pqon, entry, counter, c - half, c - (other_half ? 2 : 0), 1, skip1, skip2);
    }
}

// The secondary 80 MHz of a 160 MHz block: the half without the primary.
void mark_secondary_80_160(QON_INFO_T* pqon, QON_SCAN_ENTRY_T* entry, int32_t pri_chan, int32_t centre160)
{
    mark_half(pqon, entry, QON_SEC80_160, pri_chan, centre160, 14, true);
}

// The four 20 MHz channels of the 80 MHz segment centred on c.
void mark_80_segment(QON_INFO_T* pqon, QON_SCAN_ENTRY_T* entry, QON_SEC_COUNTER_T counter, int32_t c)
{
    add_mark(pqon, entry, counter, c - 6, c + 6, 4);
}

// The secondary 40 MHz inside the primary 80 MHz segment centred on c1 of
// an 80+80 MHz BSS; 0 when the primary sits on the centre.
bool mark_secondary_40_80p80(QON_INFO_T* pqon, QON_SCAN_ENTRY_T* entry, int32_t pri_chan, int32_t c1)
{
    if (pri_chan == c1) {
        return false;
    }
    if (pri_chan < c1) {
        add_mark(pqon, entry, QON_SEC40_160, c1 + 2, c1 + 6, 4);
    } else {
        add_mark(pqon, entry, QON_SEC40_160, c1 - 6, c1 - 2, 4);
    }
    return true;
}

enum class sec20_rule { block160, block320 };

// The secondary 20 MHz channel of a wide BSS: from the HT offset, else
// from the primary channel's driver flags. False when the primary is not
// listed.
bool resolve_secondary_20(QON_INFO_T* pqon, const QON_SCAN_ENTRY_T* entry, int32_t pri_chan,
                          int32_t ext_chan_offset, sec20_rule rule, int32_t* sec20)
{
    if (ext_chan_offset == 1 || ext_chan_offset == 3) {
        *sec20 = ext_chan_offset == 1 ? pri_chan + 4 : pri_chan - 4;
        return true;
    }
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_SCAN,
            "Invalid extension channel indicated by OBSS or extension channel indication unavailable. "
            "Determining from regulatory rules.\n");
    const QON_CHANNEL_T* pri = qon_find_band_chan(pqon, entry->band, pri_chan);
    if (pri == nullptr) {
        return false;
    }
    const uint64_t flags = pri->flags;
    bool above = false;
    if (flags & (flag_5ghz | flag_6ghz)) {
        if (rule == sec20_rule::block320) {
            above = (flags & flag_sec_above) != 0;
        } else {
            uint64_t band_above = entry->band == QON_BAND_6G ? flag_sec_above_6g : flag_sec_above_5g;
            above = ((flags & flag_5ghz) && (flags & band_above)) || (flags & flag_sec_above);
        }
    }
    *sec20 = above ? pri_chan + 4 : pri_chan - 4;
    return true;
}

// The secondary 20 MHz of a wide BSS in 5 or 6 GHz; false, with nothing
// to mark, in another band (logged) or when the primary is not listed.
bool wide_bss_secondary_20(QON_INFO_T* pqon, QON_SCAN_STATE_T* state, const char* func, int32_t pri_chan,
                           int32_t ext_chan_offset, sec20_rule rule, int32_t* sec20)
{
    const QON_SCAN_ENTRY_T* entry = analysed_entry(pqon, state);
    if (entry->band != QON_BAND_5G && entry->band != QON_BAND_6G) {
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SCAN, "%s: Ignoring unexpected band %d\n", func, entry->band);
        return false;
    }
    return resolve_secondary_20(pqon, entry, pri_chan, ext_chan_offset, rule, sec20);
}

void log_scan(const char* text)
{
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_SCAN, "%s", text);
}

void widen_logged(QON_INFO_T* pqon, QON_SCAN_STATE_T* state, uint8_t obss_class, const char* text)
{
    qon_widen_obss_class(pqon, state, obss_class);
    log_scan(text);
}

// 160 MHz: secondary 40 inside the primary 80, secondary 80 beside it.
void classify_160(QON_INFO_T* pqon, QON_SCAN_STATE_T* state, int32_t pri_chan, int32_t centre160,
                  int32_t ext_chan_offset)
{
    if (!qon_widen_obss_class(pqon, state, QON_OBSS_160)) {
        return;
    }
    qon_mark_secondary_40MHz_channels(pqon, state, pri_chan, centre160, ext_chan_offset);
    mark_secondary_80_160(pqon, analysed_entry(pqon, state), pri_chan, centre160);
}

// 80+80 MHz. A primary on the centre of its own segment is a contradiction
// that `bad_primary` reports; with `stop_on_bad` the second segment is not
// marked either.
void classify_80p80(QON_INFO_T* pqon, QON_SCAN_STATE_T* state, int32_t pri_chan, int32_t c1, int32_t c2,
                    const char* bad_primary, bool stop_on_bad)
{
    if (!qon_widen_obss_class(pqon, state, QON_OBSS_80P80)) {
        return;
    }
    QON_SCAN_ENTRY_T* entry = analysed_entry(pqon, state);
    if (!mark_secondary_40_80p80(pqon, entry, pri_chan, c1)) {
        log_scan(bad_primary);
        if (stop_on_bad) {
            return;
        }
    }
    mark_80_segment(pqon, entry, QON_SEC80_80P80, c2);
}

// Messages of the analyses that read VHT operation fields (the VHT
// Operation element, or the VHT information of the HE Operation element).
struct vht_style_texts {
    const char* narrow;
    const char* w80;
    const char* bad_primary;
    bool stop_on_bad;
};

const vht_style_texts vht_texts = {"VHT 20/40MHz (No Sec 40)\n", "VHT 80MHz (No Sec 40)\n",
                                   "Unknown VHTOP and HTINFO Combination", false};
const vht_style_texts he_vht_texts = {"HE 20/40MHz (No Sec 40)\n", "HE 80MHz (No Sec 40)\n",
                                      "Unknown HE-VHTOP and HTINFO Combination", true};

void classify_vht_style(QON_INFO_T* pqon, QON_SCAN_STATE_T* state, const vht_style_texts& texts,
                        int32_t width, int32_t seg1, int32_t seg2)
{
    const QON_SCAN_ENTRY_T* entry = analysed_entry(pqon, state);
    const int32_t pri_chan = entry->ht_pri_chan;
    switch (width) {
    case 0:
        log_scan(texts.narrow);
        break;
    case 1:
        widen_logged(pqon, state, QON_OBSS_80, texts.w80);
        break;
    case 2:
        classify_160(pqon, state, pri_chan, seg1, entry->ht_ext_chan_offset);
        break;
    case 3:
        classify_80p80(pqon, state, pri_chan, seg1, seg2, texts.bad_primary, texts.stop_on_bad);
        break;
    default:
        break;
    }
}

void classify_he_6g(QON_INFO_T* pqon, QON_SCAN_STATE_T* state)
{
    const QON_SCAN_ENTRY_T* entry = analysed_entry(pqon, state);
    const int32_t pri_chan = entry->he_6g_pri_chan;
    const int32_t seg0 = entry->he_6g_cfreq_seg0;
    const int32_t seg1 = entry->he_6g_cfreq_seg1;
    switch (entry->he_6g_chan_width) {
    case 1:
        widen_logged(pqon, state, QON_OBSS_40, "HE 20/40MHz (No Sec 40)\n");
        break;
    case 2:
        widen_logged(pqon, state, QON_OBSS_80, "HE 80MHz\n");
        break;
    case 3: {
        int32_t distance = std::abs(seg0 - seg1);
        if (distance == 8) {
            classify_160(pqon, state, pri_chan, seg1, 0);
        } else if (distance > 16) {
            classify_80p80(pqon, state, pri_chan, seg0, seg1,
                           "Incorrect primary channel and first segment combination in 6 GHz Op Info\n", true);
        }
        break;
    }
    default:
        break;
    }
}

// 320 MHz: secondary 40 and 80 inside the primary 160, secondary 160 beside.
void classify_320(QON_INFO_T* pqon, QON_SCAN_STATE_T* state, int32_t pri_chan, int32_t centre160,
                  int32_t centre320)
{
    if (!qon_widen_obss_class(pqon, state, QON_OBSS_320)) {
        return;
    }
    qon_mark_secondary_40MHz_80MHz_channels(pqon, state, pri_chan, centre160, centre320, 0);
    mark_half(pqon, analysed_entry(pqon, state), QON_SEC160_320, pri_chan, centre320, 30, true);
}

}  // namespace

QON_CHANNEL_T* qon_find_band_chan(QON_INFO_T* pqon, int32_t band, int32_t chan)
{
    if (band < 0 || band >= QON_BAND_MAX) {
        return nullptr;
    }
    QON_CHANNEL_LIST_T* list = &pqon->band_info[band].chlist;
    int idx = chan_index_of(list, chan);
    return idx < 0 ? nullptr : &list->ch[idx];
}

void qon_count_new_obss(QON_INFO_T* pqon, int32_t ap_num)
{
    QON_SCAN_ENTRY_T* entry = qon_get_scan_entry(pqon, ap_num);
    entry->obss_class = QON_OBSS_20;
    entry->num_obss_marks = 0;
    const double weight = qon_get_wpf_weight(&qon_get_pdev()->pconf);
    pqon->last_wpf = weight;
    QON_CHANNEL_T* ch = qon_find_band_chan(pqon, entry->band, entry->channel);
    if (ch == nullptr) {
        return;
    }
    ch->num_obss++;
    ch->num_obss_20++;
    ch->wpf_sum += weight;
    ch->wpf_sum_20 += weight;
}

int qon_widen_obss_class(QON_INFO_T* pqon, QON_SCAN_STATE_T* state, uint8_t obss_class)
{
    QON_SCAN_ENTRY_T* entry = analysed_entry(pqon, state);
    assert(entry->obss_class <= QON_OBSS_320 && obss_class <= QON_OBSS_320);
    if (class_rank[obss_class] <= class_rank[entry->obss_class]) {
        return 0;
    }
    withdraw_marks(pqon, entry);
    QON_CHANNEL_T* ch = qon_find_band_chan(pqon, entry->band, entry->channel);
    if (ch != nullptr) {
        const class_fields& from = class_table[entry->obss_class];
        const class_fields& to = class_table[obss_class];
        ch->*from.count -= 1;
        ch->*to.count += 1;
        ch->*from.weight -= pqon->last_wpf;
        ch->*to.weight += pqon->last_wpf;
    }
    entry->obss_class = obss_class;
    return 1;
}

void qon_analyze_vht_channels(QON_INFO_T* pqon, QON_SCAN_STATE_T* state)
{
    const QON_SCAN_ENTRY_T* entry = analysed_entry(pqon, state);
    if (entry->band != QON_BAND_5G) {
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SCAN, "%s: Ignoring unexpected band %d\n", __func__, entry->band);
        return;
    }
    if (!entry->ht_present || !entry->vht_present) {
        return;
    }
    classify_vht_style(pqon, state, vht_texts, entry->vht_chan_width, entry->vht_cfreq_seg1,
                       entry->vht_cfreq_seg2);
}

void qon_analyze_he_channels(QON_INFO_T* pqon, QON_SCAN_STATE_T* state)
{
    const QON_SCAN_ENTRY_T* entry = analysed_entry(pqon, state);
    assert(entry->band < QON_BAND_MAX);
    if (entry->ht_present && entry->he_present && entry->he_vht_present) {
        classify_vht_style(pqon, state, he_vht_texts, entry->he_chan_width, entry->he_cfreq_seg1,
                           entry->he_cfreq_seg2);
    } else if (entry->he_present && entry->he_6g_present) {
        classify_he_6g(pqon, state);
    }
}

void qon_analyze_eht_channels(QON_INFO_T* pqon, QON_SCAN_STATE_T* state)
{
    const QON_SCAN_ENTRY_T* entry = analysed_entry(pqon, state);
    assert(entry->band < QON_BAND_MAX);
    int32_t pri_chan;
    if (entry->he_present && entry->he_6g_present) {
        pri_chan = entry->he_6g_pri_chan;
    } else if (entry->ht_present) {
        pri_chan = entry->ht_pri_chan;
    } else {
        return;
    }
    if (!entry->eht_present) {
        return;
    }
    switch (entry->eht_chan_width) {
    case 1:
        widen_logged(pqon, state, QON_OBSS_40, "EHT 20/40 (No Sec 40)\n");
        break;
    case 2:
        widen_logged(pqon, state, QON_OBSS_80, "EHT 80MHz (No Sec 40)\n");
        break;
    case 3:
        classify_160(pqon, state, pri_chan, entry->eht_cfreq_seg1, 0);
        log_scan("EHT 160MHz\n");
        break;
    case 4:
        classify_320(pqon, state, pri_chan, entry->eht_cfreq_seg0, entry->eht_cfreq_seg1);
        log_scan("EHT 320MHz\n");
        break;
    default:
        break;
    }
}

void qon_mark_secondary_40MHz_channels(QON_INFO_T* pqon, QON_SCAN_STATE_T* state, int32_t pri_chan,
                                       int32_t centre160, int32_t ext_chan_offset)
{
    int32_t sec20;
    if (!wide_bss_secondary_20(pqon, state, __func__, pri_chan, ext_chan_offset, sec20_rule::block160, &sec20)) {
        return;
    }
    QON_SCAN_ENTRY_T* entry = analysed_entry(pqon, state);
    mark_half(pqon, entry, QON_SEC40_160, pri_chan, centre160, 14, false, pri_chan, sec20);
}

// The secondary 80 MHz is the half of the primary 160 MHz block without the
// primary, so the centre of the 320 MHz block does not place it.
void qon_mark_secondary_40MHz_80MHz_channels(QON_INFO_T* pqon, QON_SCAN_STATE_T* state, int32_t pri_chan,
                                             int32_t centre160, int32_t /*centre320*/, int32_t ext_chan_offset)
{
    int32_t sec20;
    if (!wide_bss_secondary_20(pqon, state, __func__, pri_chan, ext_chan_offset, sec20_rule::block320, &sec20)) {
        return;
    }
    QON_SCAN_ENTRY_T* entry = analysed_entry(pqon, state);
    mark_half(pqon, entry, QON_SEC40_320, pri_chan, centre160, 14, false, pri_chan, sec20);
    mark_half(pqon, entry, QON_SEC80_320, pri_chan, centre160, 14, true);
}
