// The secondary 80 MHz segment of an 80+80 MHz BSS. Every other 80 MHz block
// of the band far enough from the primary's segment is scored from the OBSS
// APs in and next to it, tested for exclusion, noise, weather radar and
// off-channel CAC, and capped by its free time; the best one's centre wins.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "qon_config.h"
#include "qon_log.h"
#include "qon_selector.h"
#include "qon_utils.h"
#include "qon_wal.h"
#include "driver_iface.h"

namespace {

constexpr int max_segments = 25;
constexpr int min_centre_gap = 16;     // the two segment centres lie further apart than this
constexpr int segment_centre_offset = 6;
// With the driver's EMI workaround on, these two segments never pair.
constexpr int emi_war_centre = 42;
constexpr int emi_war_primary_centre = 155;

int32_t driver_emi_war(QON_INFO_T* pqon)
{
    return qon_wal_read_radio_param(pqon, QON_RADIO_PARAM_80P80_WAR);
}

qon_emi_war_reader_fn emi_war_reader = driver_emi_war;

struct seg_ctx {
    QON_INFO_T* pqon;
    int32_t band;
    QON_CHANNEL_LIST_T& list;
    int count;
    int32_t nf_threshold;
    const QON_CONFIG_T& conf;
};

QON_CHAN_STATS_T& stats_of(const seg_ctx& ctx, const QON_CHANNEL_T& k)
{
    return *qon_chan_stats(ctx.pqon, ctx.band, k.chan_num);
}

QON_CHAN_CTRL_T& ctrl_of(const seg_ctx& ctx, const QON_CHANNEL_T& k)
{
    return *qon_chan_ctrl(ctx.pqon, ctx.band, k.chan_num);
}

bool second_segment_phy(int32_t phy)
{
    return phy == QON_PHY_SPEC_11AC || phy == QON_PHY_SPEC_11AXA;
}

bool segment_capable(const QON_CHANNEL_T& s, int32_t phy)
{
    if (phy == QON_PHY_SPEC_11AC) {
        return (s.flags & QON_CHAN_FLAG_5GHZ) && (s.flags & QON_CHAN_FLAG_VHT80_80);
    }
    return (s.flags & (QON_CHAN_FLAG_5GHZ | QON_CHAN_FLAG_6GHZ)) && (s.flags & QON_CHAN_FLAG_HE80_80);
}

// The channel at 20 MHz position o from the list entry at idx, or nullptr.
const QON_CHANNEL_T* chan_at(const seg_ctx& ctx, int idx, int o)
{
    int64_t i = int64_t{idx} + o;
    if (i < 0 || i >= ctx.count) {
        return nullptr;
    }
    const QON_CHANNEL_T& k = ctx.list.ch[i];
    return int64_t{k.chan_num} == int64_t{ctx.list.ch[idx].chan_num} + 4 * o ? &k : nullptr;
}

// List indexes of the lowest channels of the segments that may pair with
// a primary segment centred on w.
std::vector<int> collect_segments(const QON_CHANNEL_LIST_T& list, int count, int32_t phy, int32_t w, bool emi_war)
{
    std::vector<int> segs;
    for (int i = 0; i < count; i++) {
        const QON_CHANNEL_T& s = list.ch[i];
        int64_t centre = s.cfreq_80;
        bool lowest_of_block = centre == int64_t{s.chan_num} + segment_centre_offset;
        if (!qon_chan_num_valid(s.chan_num) || !segment_capable(s, phy) || !lowest_of_block) {
            continue;
        }
        if (centre >= w - min_centre_gap && centre <= w + min_centre_gap) {
            continue;
        }
        if (emi_war && centre == emi_war_centre && w == emi_war_primary_centre) {
            continue;
        }
        // No band has more 80 MHz blocks than this; a list that claims
        // more is cut here.
        if (static_cast<int>(segs.size()) == max_segments) {
            break;
        }
        segs.push_back(i);
    }
    return segs;
}

bool frequencies_known(int32_t band, int32_t primary, int32_t s)
{
    if (qon_chan_to_freq(static_cast<uint32_t>(primary), band) == 0) {
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "Unable to convert chan %d to frequency for band %d\n", primary,
                band);
        return false;
    }
    for (uint32_t chan : {static_cast<uint32_t>(s), static_cast<uint32_t>(s + segment_centre_offset)}) {
        if (qon_chan_to_freq(chan, band) == 0) {
            qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "Unable to convert chan %u to frequency for band %d\n", chan,
                    band);
            return false;
        }
    }
    return true;
}

// A running sum of presence kept as the segment arithmetic keeps it: an
// unsigned integer, truncated after each addition, in 16 bits.
uint16_t add_kept_16(uint16_t sum, double value)
{
    double v = std::trunc(sum + value);
    return v > 0 ? static_cast<uint16_t>(std::fmod(v, 65536.0)) : 0;
}

// Position o of a segment's record: one entry per position from -1 to 4;
// the lowest channel is the record's own.
QON_SELDBG_CHANINFO_T& record_chan(QON_SELDBG_DECINFO_T& rec, int o, const QON_CHANNEL_T& k)
{
    if (o == 0) {
        return rec.prichaninfo;
    }
    QON_SELDBG_CHANINFO_T& info = rec.relchaninfo[o + 1];
    qon_seldbg_fill_chaninfo(&info, &k, (o < 0 || o > 3) ? QON_CHAN_REL_ADJ : QON_CHAN_REL_SEC80);
    info.processed = true;
    return info;
}

// The checks of the four segment channels, with the minima of free time
// and maximum power met. Returns the baseline left (0 when rejected).
uint16_t check_segment(const seg_ctx& ctx, int si, uint16_t u, QON_SELDBG_DECINFO_T& rec, uint16_t* min_free,
                       int8_t* min_power)
{
    const QON_CHANNEL_T& s = ctx.list.ch[si];
    *min_free = QON_USABILITY_MAX;
    *min_power = s.maxpower;
    for (int o = 0; o < 4; o++) {
        const QON_CHANNEL_T* k = chan_at(ctx, si, o);
        if (k == nullptr) {
            continue;
        }
        QON_SELDBG_CHANINFO_T& info = record_chan(rec, o, *k);
        const QON_CHAN_STATS_T& st = stats_of(ctx, *k);
        bool excluded = ctrl_of(ctx, *k).excluded != 0;
        qon_seldbg_set(info.excluded, excluded);
        if (excluded && qon_rej_enabled(QON_REJ_BND_EXCL)) {
            qon_seldbg_set(rec.rej_code, QON_REJ_BND_EXCL);
            return 0;
        }
        *min_free = std::min(*min_free, static_cast<uint16_t>(st.free_time));
        *min_power = std::min(*min_power, k->maxregpower);
        int32_t threshold = qon_nf_threshold_for_chan(ctx.nf_threshold, ctx.band, k->chan_num);
        bool noisy = st.noise_floor > threshold;
        qon_seldbg_set(info.noise_floor, st.noise_floor);
        qon_seldbg_set(info.nf_threshold, threshold);
        qon_seldbg_set(info.cw_found, noisy);
        if (ctx.conf.nf_enab && noisy && qon_rej_enabled(QON_REJ_BND_CW)) {
            qon_seldbg_set(rec.rej_code, QON_REJ_BND_CW);
            return 0;
        }
        bool etsi = qon_is_etsi_weather_chan(ctx.pqon, k->freq);
        qon_seldbg_set(info.etsi_weather_radar, etsi);
        if (etsi && qon_rej_enabled(QON_REJ_BND_ETSI)) {
            qon_seldbg_set(rec.rej_code, QON_REJ_BND_ETSI);
            return 0;
        }
        bool ocac = qon_is_ocac_pending(k, &st);
        qon_seldbg_set(info.ocac_pending, ocac);
        if (ocac && qon_rej_enabled(QON_REJ_BND_OCAC)) {
            qon_seldbg_set(rec.rej_code, QON_REJ_BND_OCAC);
            u = 0;
        }
    }
    return u;
}

// The segment's share of u among the OBSS APs in it and next to it, with
// the spatial-reuse penalty.
uint16_t presence_share(const seg_ctx& ctx, int si, uint16_t u, QON_SELDBG_DECINFO_T& rec)
{
    uint16_t q = 0;
    uint16_t t = 0;
    uint16_t sum80 = 0;
    uint16_t k160 = 0;
    uint16_t srp = 0;
    uint16_t client_srp = 0;
    uint16_t obsspd = 0;
    bool first = true;
    for (int o = -1; o <= 4; o++) {
        const QON_CHANNEL_T* k = chan_at(ctx, si, o);
        if (k == nullptr) {
            continue;
        }
        if (o < 0 || o > 3) {
            record_chan(rec, o, *k);
            q = add_kept_16(q, k->wpf_sum);
            continue;
        }
        t = add_kept_16(t, k->wpf_sum_20 + k->wpf_sum_40);
        sum80 = add_kept_16(sum80, k->wpf_sum_80);
        if (first) {
            sum80 = static_cast<uint16_t>(sum80 + k->num_sec80_160 + k->num_sec80_80p80);
            first = false;
        }
        k160 = add_kept_16(k160, k->wpf_sum_160);
        srp = static_cast<uint16_t>(srp + k->num_obss_srp);
        client_srp = static_cast<uint16_t>(client_srp + k->num_obss_client_srp);
        obsspd = static_cast<uint16_t>(obsspd + k->num_obss_client_obsspd);
    }
    uint32_t aps = static_cast<uint16_t>(sum80 + t + k160 + q) + 1u;
    uint16_t usability = static_cast<uint16_t>(u / aps);
    if (srp != 0 || client_srp != 0 || obsspd != 0) {
        qon_penalize_11ax_srp(static_cast<uint16_t>(ctx.list.ch[si].chan_num), 1, &usability, srp, client_srp,
                              obsspd);
    }
    return usability;
}

// The usability of the segment whose lowest channel is the entry at si.
uint16_t evaluate_segment(const seg_ctx& ctx, int si, QON_SELDBG_DECINFO_T& rec, int8_t* power)
{
    const QON_CHANNEL_T& s = ctx.list.ch[si];
    const QON_CHAN_CTRL_T& ctrl = ctrl_of(ctx, s);
    qon_seldbg_set(rec.pri_chan, s.chan_num);
    qon_seldbg_set(rec.pri_freq, s.freq);
    qon_seldbg_fill_chaninfo(&rec.prichaninfo, &s, QON_CHAN_REL_SELF);
    rec.prichaninfo.processed = true;
    qon_seldbg_set(rec.baseline_usability, ctrl.baseline_usability);

    uint16_t min_free = 0;
    uint16_t u = check_segment(ctx, si, ctrl.baseline_usability, rec, &min_free, power);
    if (u == 0) {
        return 0;
    }
    u = presence_share(ctx, si, u, rec);
    u = qon_apply_measured_cap(min_free, ctrl.baseline_usability, u, &rec.measured_sec80);
    qon_seldbg_set(rec.final_usability, u);
    qon_seldbg_set(rec.all_relchans_processed, true);
    return u;
}

}  // namespace

void qon_selector_set_emi_war_reader(qon_emi_war_reader_fn fn)
{
    emi_war_reader = fn ? fn : driver_emi_war;
}

int qon_best_cfreq2_selection_helper(QON_INFO_T* pqon, int32_t band, int32_t primary)
{
    if (band != QON_BAND_5G && band != QON_BAND_6G) {
        fprintf(stderr, "Selection function %s called for invalid/mismatched band %d.\n", __func__, band);
        return -1;
    }
    // Only these PHY standards pair two segments; the width fallback then goes
    // on with 80 MHz.
    if (!second_segment_phy(pqon->phy_spec)) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_SELECTOR, "No secondary 80 MHz segment for PHY standard %s\n",
                qon_phy_spec_name(pqon->phy_spec));
        return -1;
    }
    int32_t emi_war = emi_war_reader(pqon);
    if (emi_war < 0) {
        fprintf(stderr, "%-8.16s Unable to determine whether 80+80 EMI WAR is enabled.\n\n",
                pqon->radio_ifname ? pqon->radio_ifname : "none");
        return -1;
    }
    const QON_CHANNEL_T* pri = qon_selector_find_chan(pqon, band, primary);
    if (pri == nullptr) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_SELECTOR, "Primary channel %d is not in the band's list\n", primary);
        return -1;
    }
    QON_CHANNEL_LIST_T& list = pqon->band_info[band].chlist;
    int list_count = std::clamp(list.count, 0, QON_MAX_CHANNELS);
    std::vector<int> segs = collect_segments(list, list_count, pqon->phy_spec, pri->cfreq_80, emi_war != 0);
    if (segs.empty()) {
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "No 80 MHz segments available with current regulatory domain\n");
        return -1;
    }
    int count = static_cast<int>(segs.size());
    qon_seldbg_book recs(count, band, pqon->phy_spec, QON_CH_BW_80_PLUS_80, qon_init_cfreq2_seldbg_decinfo);
    QON_DEV_T* pdev = qon_get_pdev();
    const seg_ctx ctx{pqon, band, list, list_count, qon_get_nf_threshold(pqon), pdev->pconf};

    std::vector<QON_RANK_ENTRY_T> ranked;
    for (int j = 0; j < count; j++) {
        const QON_CHANNEL_T& s = list.ch[segs[j]];
        if (!frequencies_known(band, primary, s.chan_num)) {
            return -1;
        }
        int8_t power = s.maxpower;
        uint16_t u = evaluate_segment(ctx, segs[j], recs[j], &power);
        QON_CHAN_STATS_T& st = stats_of(ctx, s);
        st.sec80_usability = u;
        st.sec80_maxregpower = power;
        if (u > 0) {
            ranked.push_back({static_cast<uint16_t>(s.chan_num), u, power});
        }
    }
    pqon->num_cfreq2_chans = qon_rank_usable(ranked.data(), static_cast<int>(ranked.size()), pqon->cfreq2_chans);

    int lowest = ranked.empty() ? -1 : ranked[0].chan;
    if (recs.kept() != nullptr) {
        qon_seldbg_mark_best(recs.kept(), count, lowest);
        if (qon_cfreq2_seldbg_process(pdev, recs.kept(), count, band, pqon->phy_spec) != 1) {
            exit(1);
        }
    }
    return lowest < 0 ? -1 : lowest + segment_centre_offset;
}
