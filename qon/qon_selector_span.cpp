// Bonding spans of 5 and 6 GHz candidates: where the span of each width lies
// around the primary, what the channel's capability flags allow, the checks
// of every channel of the span (puncturing instead of rejecting where the
// channel can be punctured), and the usability of each width from the OBSS
// APs in and next to the span, capped by the measured free time.
#include <algorithm>
#include <bit>
#include <cstdint>

#include "qon_config.h"
#include "qon_log.h"
#include "qon_selector.h"
#include "qon_utils.h"

namespace {

// The 40 MHz capability bits of one PHY standard and the band bits the channel
// needs besides them (0: none).
struct dir_bits {
    uint64_t plus;
    uint64_t minus;
    uint64_t base;
    bool places_sec20;      // the direction also places the secondary 20 MHz of wider widths
};

constexpr uint64_t any_band = QON_CHAN_FLAG_5GHZ | QON_CHAN_FLAG_6GHZ;

const dir_bits* dir_bits_of(int32_t phy)
{
    static constexpr dir_bits ht = {QON_CHAN_FLAG_HT40PLUS, QON_CHAN_FLAG_HT40MINUS, 0, false};
    static constexpr dir_bits vht = {QON_CHAN_FLAG_VHT40PLUS, QON_CHAN_FLAG_VHT40MINUS, QON_CHAN_FLAG_5GHZ, true};
    static constexpr dir_bits he = {QON_CHAN_FLAG_HE40PLUS, QON_CHAN_FLAG_HE40MINUS, any_band, true};
    static constexpr dir_bits eht = {QON_CHAN_FLAG_EHT40PLUS, QON_CHAN_FLAG_EHT40MINUS, any_band, true};
    switch (phy) {
    case QON_PHY_SPEC_11NA:
        return &ht;
    case QON_PHY_SPEC_11AC:
        return &vht;
    case QON_PHY_SPEC_11AXA:
        return &he;
    case QON_PHY_SPEC_11BEA:
        return &eht;
    default:
        return nullptr;
    }
}

bool base_ok(uint64_t flags, uint64_t base)
{
    return base == 0 || (flags & base) != 0;
}

// A 5 GHz channel needs one of the 5 GHz bits of the width, a 6 GHz one
// one of the bits its generations have in 6 GHz.
bool capable_wide(uint64_t flags, uint64_t bits_5g, uint64_t bits_6g)
{
    if (flags & QON_CHAN_FLAG_5GHZ) {
        return (flags & bits_5g) != 0;
    }
    return (flags & QON_CHAN_FLAG_6GHZ) != 0 && (flags & bits_6g) != 0;
}

bool is_40(int32_t width)
{
    return width == QON_CH_BW_40PLUS || width == QON_CH_BW_40MINUS;
}

// Widths whose channels can be punctured instead of rejected.
bool punctures(int32_t width)
{
    return width == QON_CH_BW_80 || width == QON_CH_BW_160 || width == QON_CH_BW_320;
}

// Number of 20 MHz channels of a width's span, 0 for a width without one.
int span_length(int32_t band, int32_t width)
{
    switch (width) {
    case QON_CH_BW_20:
        return 1;
    case QON_CH_BW_40PLUS:
    case QON_CH_BW_40MINUS:
        return 2;
    case QON_CH_BW_80:
    case QON_CH_BW_80_PLUS_80:
        return 4;
    case QON_CH_BW_160:
        return 8;
    case QON_CH_BW_320:
        return band == QON_BAND_5G ? 12 : 16;
    default:
        return 0;
    }
}

uint16_t clamp_u16(uint64_t value)
{
    return value > QON_USABILITY_MAX ? QON_USABILITY_MAX : static_cast<uint16_t>(value);
}

// u shared among the APs of a presence total (the total counts the BSS
// itself too, so it is at least 1 for any sane presence).
uint16_t share(uint16_t u, double total)
{
    return total > 1.0 ? static_cast<uint16_t>(u / total) : u;
}

// A presence total as the decision record counts it.
int32_t as_count(double total)
{
    if (!(total >= 0.0)) {
        return 0;
    }
    return total >= 2147483647.0 ? INT32_MAX : static_cast<int32_t>(total);
}

// ------------------------------------------------------------- evaluation

struct span_eval {
    const QON_SEL_PASS_T& pass;
    QON_CHANNEL_LIST_T& list;
    int count;
    int idx;                    // the candidate's list index
    QON_CHANNEL_T& c;
    QON_SELDBG_DECINFO_T& rec;
    QON_SPAN_T span{};
    int sec20_dir = 0;          // direction of the secondary 20 MHz, 0 for none
    int sec20 = 0;              // its position when inside the span, else 0
    bool can_puncture = false;
    const QON_SPAN_MAP_T* map = nullptr;
};

// The list index of position o (first - 1 .. last + 1), -1 when nothing
// stands there.
int index_at(const span_eval& e, int o)
{
    return e.map->at[o - e.span.first + 1];
}

// The map of the candidate's span: the last one located when the candidate
// shares it, else located now. The list holds channel c + 4o at index
// idx + o, or nothing stands at position o.
void locate_span(span_eval& e, QON_SPAN_MAP_T& m)
{
    int first_idx = e.idx + e.span.first;
    int32_t first_chan = e.c.chan_num + 4 * e.span.first;
    int len = e.span.last - e.span.first + 1;
    e.map = &m;
    if (m.len == len && m.first_idx == first_idx && m.first_chan == first_chan) {
        return;
    }
    m.first_idx = first_idx;
    m.first_chan = first_chan;
    m.len = len;
    // Position j - 1 (j = 0 .. len + 1, the adjacent channels at both ends)
    // is list index first_idx + j - 1 when the list holds first_chan + 4(j - 1)
    // there.
    auto index_held = [&](int j) {
        int64_t i = int64_t{first_idx} + j - 1;
        bool there = i >= 0 && i < e.count && int64_t{e.list.ch[i].chan_num} == int64_t{first_chan} + 4 * (j - 1);
        return there ? static_cast<int>(i) : -1;
    };
    m.at[0] = index_held(0);
    m.at[len + 1] = index_held(len + 1);
    // Sums modulo 2^16, as the counters are kept.
    uint32_t srp = 0, client_srp = 0, obsspd = 0;
    uint32_t held = 0, loud = 0;
    for (int j = 1; j <= len; j++) {
        int i = index_held(j);
        m.at[j] = i;
        if (i < 0) {
            continue;
        }
        const QON_CHANNEL_T& k = e.list.ch[i];
        held |= 1u << (j - 1);
        loud |= e.pass.facts[i].quiet ? 0u : 1u << (j - 1);
        srp += k.num_obss_srp;
        client_srp += k.num_obss_client_srp;
        obsspd += k.num_obss_client_obsspd;
    }
    m.held = held;
    m.loud = loud;
    m.srp = static_cast<uint16_t>(srp);
    m.client_srp = static_cast<uint16_t>(client_srp);
    m.obsspd = static_cast<uint16_t>(obsspd);
}

// The span positions other than the primary's that hold a channel, as
// QON_SPAN_MAP_T.held has them.
uint32_t others_held(const span_eval& e)
{
    return e.map->held & ~(1u << -e.span.first);
}

QON_CHANNEL_T* chan_at(const span_eval& e, int o)
{
    int i = index_at(e, o);
    return i < 0 ? nullptr : &e.list.ch[i];
}

// The facts of a position that holds a channel.
const QON_CHAN_FACTS_T& facts_at(const span_eval& e, int o)
{
    return e.pass.facts[index_at(e, o)];
}

bool is_sec20(const span_eval& e, int o)
{
    return e.sec20 != 0 && o == e.sec20;
}

// The record entry of a position: one per position from first - 1 to
// last + 1; the primary's own is the record's primary entry.
QON_SELDBG_CHANINFO_T& info_at(const span_eval& e, int o)
{
    return o == 0 ? e.rec.prichaninfo : e.rec.relchaninfo[o - (e.span.first - 1)];
}

QON_CHAN_RELATIONSHIP_T relation_of(const span_eval& e, int o)
{
    if (o < e.span.first || o > e.span.last) {
        return QON_CHAN_REL_ADJ;
    }
    if (is_sec20(e, o)) {
        return QON_CHAN_REL_SEC20;
    }
    // Subchannel indexes from the bottom of the block: the same 80 MHz
    // block as the primary is its secondary 40 MHz.
    int k = o - e.span.first;
    int p = -e.span.first;
    return k / 4 == p / 4 ? QON_CHAN_REL_SEC40 : QON_CHAN_REL_SEC80;
}

// The record entry of position o, filled with the channel's facts; without
// a reader every position shares the primary's entry.
QON_SELDBG_CHANINFO_T& record_chan(const span_eval& e, int o, const QON_CHANNEL_T& k)
{
    if (!e.pass.recording) {
        return e.rec.prichaninfo;
    }
    QON_SELDBG_CHANINFO_T& info = info_at(e, o);
    if (o != 0) {
        qon_seldbg_fill_chaninfo(&info, &k, relation_of(e, o));
        info.processed = true;
    }
    return info;
}

bool rej_on(const span_eval& e, QON_REJ_CODE_T code)
{
    return qon_rej_in(e.pass.rej_mask, code);
}

bool nf_test_on(const span_eval& e)
{
    return e.pass.nf_enab && rej_on(e, QON_REJ_PRI_CW) && rej_on(e, QON_REJ_BND_CW);
}

bool noise_above(const QON_CHAN_FACTS_T& p, QON_SELDBG_CHANINFO_T& info)
{
    bool above = p.noise_floor > p.nf_threshold;
    qon_seldbg_set(info.noise_floor, p.noise_floor);
    qon_seldbg_set(info.nf_threshold, p.nf_threshold);
    qon_seldbg_set(info.cw_found, above);
    return above;
}

bool can_puncture_at_width(const span_eval& e)
{
    return e.can_puncture && punctures(e.pass.width);
}

void puncture(span_eval& e, int o)
{
    e.c.puncture_bitmap = static_cast<uint16_t>(e.c.puncture_bitmap | (1u << (o - e.span.first)));
}

QON_REJ_CODE_T check_bonded(span_eval& e, int o, const QON_CHANNEL_T& k, const QON_CHAN_FACTS_T& p,
                            QON_SELDBG_CHANINFO_T& info)
{
    qon_seldbg_set(info.excluded, p.excluded || p.mode_unsupported);
    if (p.excluded && rej_on(e, QON_REJ_BND_EXCL)) {
        return QON_REJ_BND_EXCL;
    }
    if (p.mode_unsupported && rej_on(e, QON_REJ_BND_EXCL)) {
        // Under standard power a channel the mode cannot use is punctured.
        if (e.pass.pwr_mode != QON_PWR_MODE_SP || !can_puncture_at_width(e)) {
            return QON_REJ_BND_EXCL;
        }
        puncture(e, o);
    }
    if (is_40(e.pass.width) && is_sec20(e, o) && k.num_obss != 0 && rej_on(e, QON_REJ_BND_ON_PRI20)) {
        return QON_REJ_BND_ON_PRI20;
    }
    if (noise_above(p, info) && nf_test_on(e)) {
        if (!can_puncture_at_width(e)) {
            return QON_REJ_BND_CW;
        }
        puncture(e, o);
    }
    qon_seldbg_set(info.etsi_weather_radar, p.etsi_weather);
    if (p.etsi_weather && rej_on(e, QON_REJ_BND_ETSI)) {
        return QON_REJ_BND_ETSI;
    }
    qon_seldbg_set(info.ocac_pending, p.ocac_pending);
    if (p.ocac_pending && rej_on(e, QON_REJ_BND_OCAC)) {
        return QON_REJ_BND_OCAC;
    }
    return QON_REJ_NOT_REJ;
}

QON_REJ_CODE_T check_span(span_eval& e)
{
    // Without a reader only the positions whose channel can act are visited.
    for (uint32_t visit = e.pass.recording ? e.map->held : e.map->loud; visit != 0; visit &= visit - 1) {
        int o = e.span.first + std::countr_zero(visit);
        int i = index_at(e, o);
        const QON_CHAN_FACTS_T& p = e.pass.facts[i];
        QON_SELDBG_CHANINFO_T& info = record_chan(e, o, e.list.ch[i]);
        QON_REJ_CODE_T code = QON_REJ_NOT_REJ;
        if (o == 0) {
            code = noise_above(p, info) && nf_test_on(e) ? QON_REJ_PRI_CW : QON_REJ_NOT_REJ;
        } else {
            code = check_bonded(e, o, e.list.ch[i], p, info);
        }
        if (code != QON_REJ_NOT_REJ) {
            return code;
        }
    }
    return QON_REJ_NOT_REJ;
}

// ----------------------------------------------------------- presence

// What a width's presence arithmetic gives, per PPDU width the BSS sends
// (20/40, 80, 160, 320 MHz): the presence total, the smallest free time it
// meets, its usage factor and where the record keeps them.
struct ppdu_model {
    int n = 0;
    double totals[4] = {};
    uint32_t minima[4] = {};
    const uint8_t* factors = nullptr;          // nullptr: one PPDU width, no weighting
    QON_SELDBG_ITEM_T<int32_t>* total_items = nullptr;
    QON_SELDBG_ITEM_T<uint8_t>* factor_items = nullptr;
};

uint32_t free_time_at(const span_eval& e, int o)
{
    return facts_at(e, o).free_time;
}

// wpf_sum of the two adjacent channels by how far the span reaches on
// their side of the primary: tier 0 within the primary 40 MHz, 1 within
// the primary 80, 2 within the primary 160, 3 beyond.
void adjacent_tiers(const span_eval& e, double tiers[4])
{
    auto add = [&](int o, int reach) {
        const QON_CHANNEL_T* k = chan_at(e, o);
        if (k == nullptr) {
            return;
        }
        record_chan(e, o, *k);
        int tier = reach <= 1 ? 0 : reach <= 3 ? 1 : reach <= 7 ? 2 : 3;
        tiers[tier] += k->wpf_sum;
    };
    add(e.span.first - 1, -e.span.first);
    add(e.span.last + 1, e.span.last);
}

// 20 and 40 MHz: every AP in or next to the span shares the medium alike.
// The presence is summed in position order, the adjacent channels included.
void model_narrow(const span_eval& e, ppdu_model& m)
{
    double w = 0;
    for (int j = 0; j < e.map->len + 2; j++) {
        if (int i = e.map->at[j]; i >= 0) {
            w += e.list.ch[i].wpf_sum;
        }
    }
    if (e.pass.recording) {
        double tiers[4] = {};
        adjacent_tiers(e, tiers);   // only to record the adjacent channels
    }
    m.n = 1;
    m.totals[0] = w + 1;
    m.minima[0] = free_time_at(e, 0);
    m.total_items = &e.rec.total_aps;
}

void model_80(const span_eval& e, ppdu_model& m)
{
    uint32_t m40 = free_time_at(e, 0);
    uint32_t m80 = m40;
    double p40 = e.c.wpf_sum;
    double s40 = 0;
    for (uint32_t held = e.sec20_dir != 0 ? others_held(e) : 0; held != 0; held &= held - 1) {
        int o = e.span.first + std::countr_zero(held);
        int i = index_at(e, o);
        uint32_t ft = e.pass.facts[i].free_time;
        m80 = std::min(m80, ft);
        if (is_sec20(e, o)) {
            p40 += e.list.ch[i].wpf_sum;
            m40 = std::min(m40, ft);
        } else {
            s40 += e.list.ch[i].wpf_sum;
        }
    }
    double tiers[4] = {};
    adjacent_tiers(e, tiers);
    double a40 = tiers[0];   // the adjacent channel next to the primary 40 MHz
    m.n = 2;
    m.totals[0] = p40 + a40 + 1;
    m.totals[1] = s40 + p40 + a40 + a40 + 1;
    m.minima[0] = m40;
    m.minima[1] = m80;
    m.factors = e.pass.pqon->usage_factors_80;
    m.total_items = e.rec.total_aps_80;
    m.factor_items = e.rec.usage_factors_80;
}

// Free-time minima of the wide widths: the primary 40 MHz, the primary 80
// MHz, the whole span.
struct wide_minima {
    uint32_t m40;
    uint32_t m80;
    uint32_t all;
};

// A channel on the primary's side of the 160 MHz centre (its primary 80
// MHz, and at 320 MHz the other 160 MHz half when that lies there): OBSS
// primaries on it reject the candidate; it adds only to the minima.
QON_REJ_CODE_T own_side_chan(const span_eval& e, int o, const QON_CHANNEL_T& k, uint32_t ft, wide_minima& mins)
{
    mins.m80 = std::min(mins.m80, ft);
    if (is_sec20(e, o)) {
        mins.m40 = std::min(mins.m40, ft);
        return k.num_obss != 0 && rej_on(e, QON_REJ_SEC20_TAKEN) ? QON_REJ_SEC20_TAKEN : QON_REJ_NOT_REJ;
    }
    return k.num_obss != 0 && rej_on(e, QON_REJ_SEC40_TAKEN) ? QON_REJ_SEC40_TAKEN : QON_REJ_NOT_REJ;
}

// Walks the span of a 160, 320 or 80+80 MHz candidate: channels beyond
// the primary's own 160 MHz centre go to `beyond`, the others are checked.
template <typename Beyond>
QON_REJ_CODE_T walk_wide_span(const span_eval& e, bool splits_at_160, wide_minima& mins, Beyond beyond)
{
    mins.m40 = mins.m80 = mins.all = free_time_at(e, 0);
    const int32_t pri = e.c.chan_num;
    const int32_t centre = e.c.cfreq_160;
    for (uint32_t held = others_held(e); held != 0; held &= held - 1) {
        int o = e.span.first + std::countr_zero(held);
        int i = index_at(e, o);
        const QON_CHANNEL_T& k = e.list.ch[i];
        uint32_t ft = e.pass.facts[i].free_time;
        mins.all = std::min(mins.all, ft);
        if (splits_at_160 && (pri < centre ? k.chan_num > centre : k.chan_num < centre)) {
            beyond(k);
            continue;
        }
        QON_REJ_CODE_T code = own_side_chan(e, o, k, ft, mins);
        if (code != QON_REJ_NOT_REJ) {
            return code;
        }
    }
    return QON_REJ_NOT_REJ;
}

// 160 and 320 MHz: the primary's own presence, the channels beyond its own
// 160 MHz centre, and the adjacent channels by reach.
QON_REJ_CODE_T model_160_320(const span_eval& e, ppdu_model& m)
{
    const QON_CHANNEL_T& c = e.c;
    bool is_320 = e.pass.width == QON_CH_BW_320;
    double p = c.wpf_sum_20 + c.wpf_sum_40;
    double cc = c.wpf_sum_80 + c.num_sec80_80p80;
    // The 160 and 320 MHz presence of the primary and of the channels beyond
    // its own 160 MHz centre, added in position order: the primary's comes
    // first when those channels lie above it, last when they lie below.
    const bool beyond_above = c.chan_num < c.cfreq_160;
    double d160 = 0;
    double d320 = 0;
    auto add_own = [&] {
        d160 += c.wpf_sum_160;
        d320 += is_320 ? c.wpf_sum_320 : 0;
    };
    if (beyond_above) {
        add_own();
    }
    double beyond = 0;          // the narrower PPDUs' presence beyond the own 160 MHz
    bool first_beyond = true;
    wide_minima mins{};
    QON_REJ_CODE_T code = walk_wide_span(e, true, mins, [&](const QON_CHANNEL_T& k) {
        d160 += k.wpf_sum_160;
        beyond += k.wpf_sum_20 + k.wpf_sum_40 + k.wpf_sum_80;
        if (is_320) {
            d320 += k.wpf_sum_320;
        } else if (first_beyond) {
            beyond += k.num_sec80_80p80;
        }
        first_beyond = false;
    });
    if (code != QON_REJ_NOT_REJ) {
        return code;
    }
    if (!beyond_above) {
        add_own();
    }
    double tiers[4] = {};
    adjacent_tiers(e, tiers);
    m.n = is_320 ? 4 : 3;
    m.totals[0] = p + tiers[0] + cc + d160 + d320 + 1;
    m.totals[1] = m.totals[0] + tiers[1];
    m.totals[2] = m.totals[1] + tiers[2] + beyond;
    m.totals[3] = m.totals[2] + tiers[3];
    // At 320 MHz the 160 MHz PPDUs see the whole span's free time as the
    // 320 MHz ones.
    m.minima[0] = mins.m40;
    m.minima[1] = mins.m80;
    m.minima[2] = mins.all;
    m.minima[3] = mins.all;
    QON_INFO_T* pqon = e.pass.pqon;
    if (!is_320) {
        m.factors = pqon->usage_factors_160;
        m.total_items = e.rec.total_aps_160;
        m.factor_items = e.rec.usage_factors_160;
    } else {
        m.factors = e.pass.band == QON_BAND_6G ? pqon->usage_factors_320_6g : pqon->usage_factors_320_5g;
        m.total_items = e.rec.total_aps_320;
        m.factor_items = e.rec.usage_factors_320;
    }
    return QON_REJ_NOT_REJ;
}

// The primary 80 MHz segment of an 80+80 MHz BSS.
QON_REJ_CODE_T model_80p80(const span_eval& e, ppdu_model& m)
{
    const QON_CHANNEL_T& c = e.c;
    double p = c.wpf_sum_20 + c.wpf_sum_40;
    double cc = c.num_sec80_80p80 + c.wpf_sum_80 + c.num_sec80_160;
    double d = c.wpf_sum_160;
    wide_minima mins{};
    QON_REJ_CODE_T code = walk_wide_span(e, false, mins, [](const QON_CHANNEL_T&) {});
    if (code != QON_REJ_NOT_REJ) {
        return code;
    }
    double tiers[4] = {};
    adjacent_tiers(e, tiers);
    m.n = 2;
    m.totals[0] = p + tiers[0] + cc + d + 1;
    m.totals[1] = m.totals[0] + tiers[1];
    m.minima[0] = mins.m40;
    m.minima[1] = mins.m80;
    m.factors = e.pass.pqon->usage_factors_80p80;
    m.total_items = e.rec.total_aps_80p80;
    m.factor_items = e.rec.usage_factors_80p80;
    return QON_REJ_NOT_REJ;
}

QON_REJ_CODE_T model_width(const span_eval& e, ppdu_model& m)
{
    switch (e.pass.width) {
    case QON_CH_BW_80:
        model_80(e, m);
        return QON_REJ_NOT_REJ;
    case QON_CH_BW_160:
    case QON_CH_BW_320:
        return model_160_320(e, m);
    case QON_CH_BW_80_PLUS_80:
        return model_80p80(e, m);
    default:
        model_narrow(e, m);
        return QON_REJ_NOT_REJ;
    }
}

// Each PPDU width's share of u, weighted by its usage factor.
uint16_t weigh_usability(const span_eval& e, const ppdu_model& m, uint16_t u)
{
    if (m.factors == nullptr) {
        qon_seldbg_set(m.total_items[0], as_count(m.totals[0]));
        return share(u, m.totals[0]);
    }
    uint64_t sum = 0;
    for (int j = 0; j < m.n; j++) {
        uint16_t sub = share(u, m.totals[j]);
        qon_seldbg_set(m.total_items[j], as_count(m.totals[j]));
        qon_seldbg_set(e.rec.sub_usability[j], sub);
        qon_seldbg_set(m.factor_items[j], m.factors[j]);
        sum += uint64_t{m.factors[j]} * sub / 100;
    }
    return clamp_u16(sum);
}

uint32_t weigh_measured(const ppdu_model& m)
{
    if (m.factors == nullptr) {
        return m.minima[0];
    }
    uint64_t sum = 0;
    for (int j = 0; j < m.n; j++) {
        sum += uint64_t{m.factors[j]} * m.minima[j] / 100;
    }
    return sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
}

void penalize_spatial_reuse(const span_eval& e, uint16_t* u)
{
    const QON_SPAN_MAP_T& m = *e.map;
    if (m.srp != 0 || m.client_srp != 0 || m.obsspd != 0) {
        qon_penalize_11ax_srp(static_cast<uint16_t>(e.c.chan_num), 0, u, m.srp, m.client_srp, m.obsspd);
    }
}

uint16_t reject(QON_SELDBG_DECINFO_T& rec, QON_REJ_CODE_T code)
{
    qon_seldbg_set(rec.rej_code, code);
    return 0;
}

// The grade, the 6 GHz non-PSC penalty and the measured free time.
uint16_t finish(const span_eval& e, uint32_t measured, uint16_t u)
{
    QON_SELDBG_DECINFO_T& rec = e.rec;
    const QON_CHANNEL_T& c = e.c;
    const QON_CHAN_FACTS_T& own = e.pass.facts[e.idx];
    qon_apply_grade(e.pass.pqon, static_cast<uint16_t>(c.chan_num), own.stats->grade, &u, &rec);
    if (e.pass.band == QON_BAND_6G) {
        qon_seldbg_set(rec.usab_pre_nonpsc, u);
        qon_seldbg_set(rec.nonpsc_factor, qon_penalize_6g_non_psc(static_cast<uint16_t>(c.chan_num), c.flagext, &u));
    }
    qon_seldbg_set(rec.pre_adjust_usability, u);
    u = qon_apply_measured_cap(measured, own.ctrl->baseline_usability, u, &rec.measured_pri);
    qon_seldbg_set(rec.final_usability, u);
    qon_seldbg_set(rec.all_relchans_processed, true);
    return u;
}

}  // namespace

// ------------------------------------------------------------ channel facts

void qon_gather_chan_facts(const QON_SEL_PASS_T* pass, QON_CHAN_FACTS_T* facts, int count)
{
    const QON_CHANNEL_LIST_T& list = pass->pqon->band_info[pass->band].chlist;
    const uint32_t rej = pass->rej_mask;
    const bool noise_test = pass->nf_enab && qon_rej_in(rej, QON_REJ_PRI_CW) && qon_rej_in(rej, QON_REJ_BND_CW);
    const bool is_40_pass = is_40(pass->width);
    for (int i = 0; i < count; i++) {
        const QON_CHANNEL_T& k = list.ch[i];
        QON_CHAN_STATS_T& st = *qon_chan_stats(pass->pqon, pass->band, k.chan_num);
        QON_CHAN_CTRL_T& ctrl = *qon_chan_ctrl(pass->pqon, pass->band, k.chan_num);
        QON_CHAN_FACTS_T& p = facts[i];
        p.stats = &st;
        p.ctrl = &ctrl;
        p.free_time = st.free_time;
        p.noise_floor = st.noise_floor;
        p.nf_threshold = qon_nf_threshold_for_chan(pass->nf_threshold, pass->band, k.chan_num);
        p.excluded = ctrl.excluded != 0;
        p.mode_unsupported = qon_pwr_mode_unsupported(pass, &ctrl) != 0;
        p.etsi_weather = qon_is_etsi_weather_chan(pass->pqon, k.freq) != 0;
        p.ocac_pending = qon_is_ocac_pending(&k, &st) != 0;
        // Whether check_bonded (or, for a primary, its noise test) could act here.
        bool on_pri20 = is_40_pass && k.num_obss != 0 && qon_rej_in(rej, QON_REJ_BND_ON_PRI20);
        p.quiet = !((p.excluded || p.mode_unsupported) && qon_rej_in(rej, QON_REJ_BND_EXCL)) && !on_pri20 &&
                  !(p.noise_floor > p.nf_threshold && noise_test) &&
                  !(p.etsi_weather && qon_rej_in(rej, QON_REJ_BND_ETSI)) &&
                  !(p.ocac_pending && qon_rej_in(rej, QON_REJ_BND_OCAC));
    }
}

int qon_place_bonding_span(const QON_CHANNEL_T* ch, int32_t band, int32_t width, int seg, QON_SPAN_T* span)
{
    int len = span_length(band, width);
    int k = len > 0 ? qon_pri20_block_index(ch, width, seg) : -1;
    // A 5 GHz 320 MHz block is 12 channels: its upper positions are no
    // placement, or the primary would lie outside its own span.
    if (k < 0 || k >= len) {
        return 0;
    }
    *span = {-k, len - 1 - k};
    return 1;
}

int qon_chan_capable(const QON_CHANNEL_T* ch, int32_t phy_spec, int32_t width, int seg)
{
    uint64_t f = ch->flags;
    switch (width) {
    case QON_CH_BW_20:
        return 1;
    case QON_CH_BW_40PLUS:
    case QON_CH_BW_40MINUS: {
        const dir_bits* d = dir_bits_of(phy_spec);
        if (d == nullptr) {
            return 1;
        }
        uint64_t bit = width == QON_CH_BW_40PLUS ? d->plus : d->minus;
        return base_ok(f, d->base) && (f & bit) != 0;
    }
    case QON_CH_BW_80:
        return capable_wide(f, QON_CHAN_FLAG_VHT80 | QON_CHAN_FLAG_HE80 | QON_CHAN_FLAG_EHT80,
                            QON_CHAN_FLAG_HE80 | QON_CHAN_FLAG_EHT80);
    case QON_CH_BW_160:
        return capable_wide(f, QON_CHAN_FLAG_VHT160 | QON_CHAN_FLAG_HE160 | QON_CHAN_FLAG_EHT160,
                            QON_CHAN_FLAG_HE160 | QON_CHAN_FLAG_EHT160);
    case QON_CH_BW_80_PLUS_80:
        return capable_wide(f, QON_CHAN_FLAG_VHT80_80 | QON_CHAN_FLAG_HE80_80, QON_CHAN_FLAG_HE80_80);
    case QON_CH_BW_320: {
        uint8_t centre = seg ? ch->cfreq_320_seg2 : ch->cfreq_320;
        return (f & any_band) != 0 && (f & QON_CHAN_FLAG_EHT320) != 0 && centre != 0;
    }
    default:
        return 0;
    }
}

int qon_sec20_direction(const QON_CHANNEL_T* ch, int32_t phy_spec)
{
    const dir_bits* d = dir_bits_of(phy_spec);
    if (d == nullptr || !d->places_sec20 || !base_ok(ch->flags, d->base)) {
        return 0;
    }
    if (ch->flags & d->plus) {
        return 1;
    }
    return (ch->flags & d->minus) ? -1 : 0;
}

uint16_t qon_eval_bonding_span(const QON_SEL_PASS_T* pass, int idx, uint16_t u, QON_SELDBG_DECINFO_T* rec)
{
    QON_CHANNEL_LIST_T& list = pass->pqon->band_info[pass->band].chlist;
    int count = std::clamp(list.count, 0, QON_MAX_CHANNELS);
    span_eval e{*pass, list, count, idx, list.ch[idx], *rec};
    QON_CHANNEL_T& c = e.c;
    c.puncture_bitmap = 0;
    if (!qon_place_bonding_span(&c, pass->band, pass->width, pass->seg, &e.span)) {
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "Channel %d lies in no %s MHz block\n", c.chan_num,
                qon_ch_bw_name(pass->width));
        return 0;
    }
    if (is_40(pass->width)) {
        e.sec20_dir = pass->width == QON_CH_BW_40PLUS ? 1 : -1;
    } else if (pass->width != QON_CH_BW_20) {
        e.sec20_dir = qon_sec20_direction(&c, pass->pqon->phy_spec);
    }
    e.sec20 = (e.sec20_dir >= e.span.first && e.sec20_dir <= e.span.last) ? e.sec20_dir : 0;
    e.can_puncture = qon_is_puncture_capable(&c) != 0;
    QON_SPAN_MAP_T own;
    locate_span(e, pass->span_map != nullptr ? *pass->span_map : own);

    QON_REJ_CODE_T code = check_span(e);
    if (code != QON_REJ_NOT_REJ) {
        return reject(*rec, code);
    }
    if (e.can_puncture && c.puncture_bitmap != 0) {
        qon_scale_usability_punctured(pass->pqon, &c, pass->seg, pass->width, &u);
    }
    if (u == 0) {
        return 0;
    }
    ppdu_model m;
    code = model_width(e, m);
    if (code != QON_REJ_NOT_REJ) {
        return reject(*rec, code);
    }
    u = weigh_usability(e, m, u);
    penalize_spatial_reuse(e, &u);
    return finish(e, weigh_measured(m), u);
}
