// OBSS channel statistics: the width class each scanned BSS stands in on
// its channel, and the channels its secondary 40, 80 and 160 MHz parts
// cover. A BSS whose elements give several widths (VHT, HE and EHT
// operation) is counted once, in the widest class; the secondary channels
// are those of the element that first gave that width. Moving a BSS to a
// wider class withdraws the marks of its old class, so every BSS stands in
// exactly one class and marks its channels once.
#include <algorithm>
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
// from the list itself. Outside an element analysis an entry is trusted
// only when the list still holds that number there; a number the table
// does not place is searched for (and learnt). During the analysis of one
// element buffer the list keeps its channels, so the table, once checked
// against the whole list, answers alone, absent numbers included.
struct chan_table {
    const QON_CHANNEL_LIST_T* list = nullptr;
    int16_t idx[QON_MAX_CHANNELS];
    // The list's numbers when the table was last built from all of them
    // (count -1: learnt since, so the table no longer mirrors them).
    int count = -1;
    int32_t nums[QON_MAX_CHANNELS];
    // Lists in ascending number order (drivers list channels by
    // frequency) also get, for each number n, the index of the first
    // channel numbered n or more.
    bool ascending = false;
    int16_t first_at[QON_MAX_CHANNELS + 1];
};

constexpr int chan_table_slots = 4;     // the three band lists of a radio and one more
thread_local chan_table chan_tables[chan_table_slots];
thread_local int chan_table_next = 0;
thread_local chan_table* last_table = nullptr;
// The list of the element analysis under way, and its table once checked.
thread_local const QON_CHANNEL_LIST_T* steady_list = nullptr;
thread_local const chan_table* steady_table = nullptr;

void build_table(chan_table& t)
{
    const QON_CHANNEL_LIST_T* list = t.list;
    for (int16_t& i : t.idx) {
        i = -1;
    }
    t.count = channel_count(list);
    t.ascending = true;
    for (int i = t.count - 1; i >= 0; i--) {
        int32_t num = list->ch[i].chan_num;
        t.nums[i] = num;
        t.ascending = t.ascending && (i == t.count - 1 || num <= t.nums[i + 1]);
        if (num >= 0 && num < QON_MAX_CHANNELS) {
            t.idx[num] = static_cast<int16_t>(i);   // the first holder of a number wins
        }
    }
    if (t.ascending) {
        int i = 0;
        for (int n = 0; n <= QON_MAX_CHANNELS; n++) {
            while (i < t.count && t.nums[i] < n) {
                i++;
            }
            t.first_at[n] = static_cast<int16_t>(i);
        }
    }
}

// A slot for a list no table holds (the oldest one goes), or the list's.
chan_table& slot_of(const QON_CHANNEL_LIST_T* list)
{
    for (chan_table& t : chan_tables) {
        if (t.list == list) {
            return t;
        }
    }
    chan_table& t = chan_tables[chan_table_next];
    chan_table_next = (chan_table_next + 1) % chan_table_slots;
    t.list = list;
    build_table(t);
    return t;
}

chan_table& table_of(const QON_CHANNEL_LIST_T* list)
{
    if (last_table == nullptr || last_table->list != list) {
        last_table = &slot_of(list);
    }
    return *last_table;
}

// The table of the list, rebuilt unless it mirrors every number of it.
const chan_table& checked_table(const QON_CHANNEL_LIST_T* list)
{
    chan_table& t = table_of(list);
    int n = channel_count(list);
    int32_t diff = n == t.count ? 0 : 1;
    // Once per marking BSS: unrolled, it costs about half.
#pragma GCC unroll 4
    for (int i = 0; i < n; i++) {
        diff |= t.nums[i] ^ list->ch[i].chan_num;
    }
    if (diff != 0) {
        build_table(t);
    }
    return t;
}

// The checked table of the list of the element analysis under way (checked
// now if it was not yet); nullptr for any other list.
const chan_table* steady_table_of(const QON_CHANNEL_LIST_T* list)
{
    if (list != steady_list) {
        return nullptr;
    }
    if (steady_table == nullptr || steady_table->list != list) {
        steady_table = &checked_table(list);
    }
    return steady_table;
}

// The index the table places chan at when the list still holds chan
// there, else -1.
int placed_index(const chan_table& t, const QON_CHANNEL_LIST_T* list, int32_t chan)
{
    int i = t.idx[chan];
    return i >= 0 && i < list->count && list->ch[i].chan_num == chan ? i : -1;
}

// The index qon_get_chan_idx gives, through the table.
int chan_index_of(const QON_CHANNEL_LIST_T* list, int32_t chan)
{
    if (chan < 0 || chan >= QON_MAX_CHANNELS) {
        return qon_get_chan_idx(list, chan);
    }
    chan_table& t = table_of(list);
    if (&t == steady_table && list == steady_list) {
        return t.idx[chan];
    }
    int i = placed_index(t, list, chan);
    if (i >= 0) {
        return i;
    }
    i = qon_get_chan_idx(list, chan);
    if (t.idx[chan] != i) {
        t.idx[chan] = static_cast<int16_t>(i);
        t.count = -1;
    }
    return i;
}

// Most lookups name a channel that the table used last places: answered
// without a call.
inline int quick_index_of(const QON_CHANNEL_LIST_T* list, int32_t chan)
{
    const chan_table* t = last_table;
    if (t != nullptr && t->list == list && chan >= 0 && chan < QON_MAX_CHANNELS) {
        int i = placed_index(*t, list, chan);
        if (i >= 0) {
            return i;
        }
    }
    return chan_index_of(list, chan);
}

// A channel numbered lo..hi that the mark covers.
bool on_mark_grid(const QON_OBSS_MARK_T& m, int32_t chan)
{
    return (m.step == 1 || (chan - m.lo) % m.step == 0) && chan != m.skip1 && chan != m.skip2;
}

void bump(uint16_t& value, bool raise)
{
    if (raise && value < UINT16_MAX) {
        value++;
    } else if (!raise && value > 0) {
        value--;
    }
}

// Raises (or withdraws) one mark; counters never pass 0 or their maximum.
// The mark is copied: the counters written cannot alias it, so its bounds
// stay in registers through the walk. During an element analysis an
// ascending list is walked only where the mark's numbers can stand.
void apply_mark(QON_CHANNEL_LIST_T* list, const QON_OBSS_MARK_T& mark, bool raise)
{
    const QON_OBSS_MARK_T m = mark;
    uint16_t QON_CHANNEL_T::*counter = sec_counters[m.counter];
    int from = 0;
    int to = channel_count(list);
    bool in_range = false;      // every channel walked is numbered lo..hi
    const chan_table* steady = steady_table_of(list);
    if (steady != nullptr && steady->ascending) {
        // Only the channels numbered lo..hi can match.
        from = m.lo <= 0 ? 0 : steady->first_at[std::min(m.lo, QON_MAX_CHANNELS)];
        to = m.hi >= QON_MAX_CHANNELS - 1 ? to : steady->first_at[std::max(m.hi + 1, 0)];
        in_range = m.lo > 0 && m.hi < QON_MAX_CHANNELS - 1;
    }
    for (int i = from; i < to; i++) {
        QON_CHANNEL_T* ch = &list->ch[i];
        const int32_t chan = ch->chan_num;
        if ((in_range || (chan >= m.lo && chan <= m.hi)) && on_mark_grid(m, chan)) {
            bump(ch->*counter, raise);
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
    int idx = quick_index_of(list, chan);
    return idx < 0 ? nullptr : &list->ch[idx];
}

qon_steady_chanlist::qon_steady_chanlist(QON_INFO_T* pqon, int32_t band)
    : outer_list_(steady_list), outer_table_(steady_table)
{
    // Checked only when a mark first needs it: most BSSs mark nothing.
    steady_list = band >= 0 && band < QON_BAND_MAX ? &pqon->band_info[band].chlist : nullptr;
    steady_table = nullptr;
}

qon_steady_chanlist::~qon_steady_chanlist()
{
    steady_list = outer_list_;
    steady_table = static_cast<const chan_table*>(outer_table_);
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
