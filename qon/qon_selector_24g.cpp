// Best primary channel of a 2.4 GHz radio. Only the classic non-overlapping
// channels are candidates; each is scored from the presence of the APs on
// every channel its transmission overlaps, penalised, capped by the
// measured load, and the highest usability wins.
#include <cstdint>
#include <iterator>

#include "qon_log.h"
#include "qon_selector.h"
#include "qon_utils.h"

namespace {

// Sizes each per-candidate array here. The 20 MHz row of the tables fills all three places, so a
// longer row needs this raised first.
constexpr int max_candidates = 3;

// The arrays are parallel columns: position j in each describes one candidate, and positions from
// count on are zero filler. In the 40MINUS row, j = 0 reads as primary 6 with secondary 2,
// overlapping channels 1 to 8.
struct candidate_table {
    int count;
    int32_t pri[max_candidates];
    int32_t low[max_candidates];
    int32_t high[max_candidates];
    int32_t ext[max_candidates];    // secondary 20 MHz channel; 0 at 20 MHz
};

// Indexed by width: QON_CH_BW_20, QON_CH_BW_40MINUS, QON_CH_BW_40PLUS.
const candidate_table candidate_tables[] = {
    {3, {1, 6, 11}, {1, 3, 8}, {4, 9, 14}, {0, 0, 0}},
    {2, {6, 11}, {1, 3}, {8, 14}, {2, 7}},
    {2, {1, 6}, {1, 3}, {8, 13}, {5, 10}},
};

// Channels whose scan statistics head every 2.4 GHz selection log.
constexpr int32_t stats_chans[] = {1, 6, 11};

// One table column gathered into a value, so that load_candidates can trim the range without
// touching the constant tables.
struct candidate {
    int32_t chan;
    int32_t low;        // overlap range
    int32_t high;
    int32_t ext;
    // When false, sum_overlap_range marks the relation of the recorded channels as not computed.
    // Their APs still count in the sums, so the score does not depend on this flag.
    bool records_relation;
};

// Built once per selection and passed by const reference. The const covers the pointer and not
// what it points to, so helpers still write usability and statistics through pqon.
struct run_ctx {
    QON_INFO_T* pqon;
    const QON_CONFIG_T* conf;
    int32_t width;
    int32_t nf_threshold;

    bool is_40() const { return width != QON_CH_BW_20; }
};

// The result may be null when the radio does not list the channel, so callers test it before use.
QON_CHANNEL_T* chan_24g(const run_ctx& ctx, int32_t chan)
{
    return qon_selector_find_chan(ctx.pqon, QON_BAND_2_4G, chan);
}

// Dereferences the lookup directly, so it is meant for channel numbers that have a statistics
// entry, such as the candidate primaries. Returning a reference lets the selection store usability
// through it.
QON_CHAN_STATS_T& stats_24g(const run_ctx& ctx, int32_t chan)
{
    return *qon_chan_stats(ctx.pqon, QON_BAND_2_4G, chan);
}

QON_CHAN_CTRL_T& ctrl_24g(const run_ctx& ctx, int32_t chan)
{
    return *qon_chan_ctrl(ctx.pqon, QON_BAND_2_4G, chan);
}

// The candidates of a width. The last overlap range never passes the last
// supported channel.
int load_candidates(const QON_INFO_T* pqon, int32_t width, candidate* out)
{
    // The width is the index, so it must be one of the three table widths.
    // qon_select_best_chan_2_4ghz checks that before calling.
    const candidate_table& t = candidate_tables[width];
    int32_t list_count = pqon->band_info[QON_BAND_2_4G].chlist.count;
    for (int j = 0; j < t.count; j++) {
        // The third 20 MHz candidate leaves the relation of its overlapping
        // channels unrecorded.
        out[j] = {t.pri[j], t.low[j], t.high[j], t.ext[j], !(width == QON_CH_BW_20 && j == 2)};
    }
    // The last candidate is the one whose range can reach past channel 9 in each row, so it is the
    // one that needs trimming to the radio's list.
    candidate& last = out[t.count - 1];
    if (last.high >= 12) {
        if (list_count < last.high) {
            // The number of listed channels serves as the highest channel number, which holds for
            // a list running from 1 without gaps. With 11 channels the 20 MHz range of primary 11
            // shrinks from 8-14 to 8-11.
            last.high = list_count;
        }
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "Capping the upper channel to 11\n");
    }
    return t.count;
}

void log_scan_statistics(const run_ctx& ctx)
{
    for (int32_t chan : stats_chans) {
        const QON_CHANNEL_T* ch = chan_24g(ctx, chan);
        if (ch == nullptr) {
            continue;
        }
        const QON_CHAN_STATS_T& st = stats_24g(ctx, chan);
        const QON_STAT_ROW_T rows[] = {
            {"Total OBSS APs with primary on this channel", ch->num_obss, ""},
            {"20 MHz OBSS APs with primary on this channel", ch->num_obss_20, ""},
            {"40 MHz OBSS APs with primary on this channel", ch->num_obss_40, ""},
            {"OBSS APs with secondary 20 MHz on this channel", ch->num_sec20, ""},
            {"OBSS APs with primary on this channel, supporting SRP", ch->num_obss_srp, ""},
            {"OBSS APs with primary on this channel, allowing client SRP", ch->num_obss_client_srp, ""},
            {"OBSS APs with primary on this channel, allowing client OBSSPD", ch->num_obss_client_obsspd, ""},
            {"Primary 20 MHz channel performance grade", st.grade, ""},
            {"Average Tx power for max throughput", st.rep_txpower_throughput, " dBm"},
            {"Average Tx power for max range", st.rep_txpower_range, " dBm"},
        };
        qon_log_stats_block(52, chan, rows, static_cast<int>(std::size(rows)));
    }
}

// Returns the 0 usability that goes with a rejection, so a caller can record the code and leave in
// one statement. best_position skips a 0, which is what takes the candidate out of the choice.
uint16_t reject(QON_SELDBG_DECINFO_T& rec, QON_REJ_CODE_T code)
{
    qon_seldbg_set(rec.rej_code, code);
    return 0;
}

// Presence of the APs over a candidate's overlap range.
struct presence {
    // A sum of weights, so it can be fractional, while the other members are plain counts.
    // evaluate divides the usability by this sum plus one.
    double wpf;
    uint16_t srp;
    uint16_t client_srp;
    uint16_t obsspd;
};

// The tests run in order and the first enabled one that fails gives the code. The exclusion is
// written to the record before its code is consulted, so it shows there even when that code is
// disabled and the candidate goes on.
QON_REJ_CODE_T check_primary(const run_ctx& ctx, const QON_CHANNEL_T& c, QON_SELDBG_DECINFO_T& rec)
{
    const QON_CHAN_CTRL_T& ctrl = ctrl_24g(ctx, c.chan_num);
    bool excluded = ctrl.excluded || ctrl.pri20_blocked;
    qon_seldbg_set(rec.prichaninfo.excluded, excluded);
    if (excluded && qon_rej_enabled(QON_REJ_PRI_EXCL)) {
        return QON_REJ_PRI_EXCL;
    }
    if (c.num_sec20 != 0 && qon_rej_enabled(QON_REJ_PRI_ON_SEC20)) {
        return QON_REJ_PRI_ON_SEC20;
    }
    return QON_REJ_NOT_REJ;
}

// At 40 MHz an overlapping channel with OBSS primaries, or an excluded one,
// rejects the candidate.
QON_REJ_CODE_T check_overlapping(const run_ctx& ctx, const candidate& cand, const QON_CHANNEL_T& k)
{
    // Being the extension channel changes which code is reported, not whether the candidate is
    // rejected.
    bool is_ext = k.chan_num == cand.ext;
    if (k.num_obss != 0 && qon_rej_enabled(QON_REJ_OVL_ON_PRI20, QON_REJ_BND_ON_PRI20)) {
        return is_ext ? QON_REJ_BND_ON_PRI20 : QON_REJ_OVL_ON_PRI20;
    }
    if (ctrl_24g(ctx, k.chan_num).excluded && qon_rej_enabled(QON_REJ_OVL_EXCL, QON_REJ_BND_EXCL)) {
        return is_ext ? QON_REJ_BND_EXCL : QON_REJ_OVL_EXCL;
    }
    return QON_REJ_NOT_REJ;
}

// Walks the range once for two purposes: it adds up the AP presence and fills one record slot per
// neighbouring channel. At 40 MHz a rejection ends the walk at once, leaving the sums partial, so
// the caller must not use them when a code comes back.
QON_REJ_CODE_T sum_overlap_range(const run_ctx& ctx, const candidate& cand, QON_SELDBG_DECINFO_T& rec,
                                 presence* p)
{
    int slot = 0;
    for (int32_t k = cand.low; k <= cand.high; k++) {
        const QON_CHANNEL_T* ch = chan_24g(ctx, k);
        if (ch == nullptr) {
            continue;
        }
        // The sums come before the test for the primary below, so APs on the candidate's own
        // channel count as well. The primary takes no slot because evaluate describes it in
        // prichaninfo.
        p->wpf += ch->wpf_sum;
        p->srp = static_cast<uint16_t>(p->srp + ch->num_obss_srp);
        p->client_srp = static_cast<uint16_t>(p->client_srp + ch->num_obss_client_srp);
        p->obsspd = static_cast<uint16_t>(p->obsspd + ch->num_obss_client_obsspd);
        if (k == cand.chan || slot >= QON_SELDBG_MAX_RELCHANS) {
            continue;
        }
        QON_SELDBG_CHANINFO_T& info = rec.relchaninfo[slot++];
        qon_seldbg_fill_chaninfo(&info, ch, k == cand.ext ? QON_CHAN_REL_SEC20 : QON_CHAN_REL_OVLP);
        if (!cand.records_relation) {
            // This must follow the fill above, which is given a relation for the same slot.
            info.relation.status = QON_SELDBG_NOT_COMPUTED;
        }
        qon_seldbg_set(info.excluded, ctrl_24g(ctx, k).excluded != 0);
        info.processed = true;
        if (ctx.is_40()) {
            QON_REJ_CODE_T code = check_overlapping(ctx, cand, *ch);
            if (code != QON_REJ_NOT_REJ) {
                return code;
            }
        }
    }
    // Reached when the walk ran to the end, so a record without this flag tells that a rejection
    // cut it short.
    qon_seldbg_set(rec.all_relchans_processed, true);
    return QON_REJ_NOT_REJ;
}

// Records the noise floor and the CW finding of a channel; true when the
// channel suffers CW interference under the enabled code.
bool suffers_cw(const run_ctx& ctx, const QON_CHANNEL_T& ch, QON_SELDBG_CHANINFO_T& info, QON_REJ_CODE_T code)
{
    const QON_CHAN_STATS_T& st = stats_24g(ctx, ch.chan_num);
    bool cw = (ch.intf_flags & QON_INTF_CW) != 0;
    qon_seldbg_set(info.noise_floor, st.noise_floor);
    qon_seldbg_set(info.nf_threshold, ctx.nf_threshold);
    qon_seldbg_set(info.cw_found, cw);
    // The findings above are recorded in any case, but they count against the channel when
    // noise-floor testing and the given code are both enabled. The comparison is strict: a noise
    // floor equal to the threshold passes, unless the CW flag is set.
    return ctx.conf->nf_enab && qon_rej_enabled(code) && (st.noise_floor > ctx.nf_threshold || cw);
}

// The microwave-oven or frequency-hopping degrade of a channel. The factor
// columns of the record belong to the primary only.
void degrade(const QON_CHANNEL_T& ch, uint16_t* u, QON_SELDBG_CHANINFO_T& info, QON_SELDBG_DECINFO_T* pri_rec)
{
    // The helper works on the usability through u and reports the factors it applied. A null
    // pri_rec, as apply_extension passes, leaves the factor columns alone.
    QON_INTF_DEGRADE_T applied = qon_degrade_usability_intf(ch.intf_flags, u);
    qon_seldbg_set(info.mwo_found, (ch.intf_flags & QON_INTF_MWO) != 0);
    qon_seldbg_set(info.fhss_found, (ch.intf_flags & QON_INTF_FHSS) != 0);
    if (pri_rec == nullptr) {
        return;
    }
    auto note_factor = [](QON_SELDBG_ITEM_T<uint8_t>& item, uint8_t factor) {
        // A factor of 0 means that this degrade was not applied, so the item is marked as not
        // required instead of showing a zero.
        if (factor != 0) {
            qon_seldbg_set(item, factor);
        } else {
            item.status = QON_SELDBG_NOT_REQUIRED;
        }
    };
    note_factor(pri_rec->mwo_degrade_factor, applied.mwo_factor);
    note_factor(pri_rec->fhss_degrade_factor, applied.fhss_factor);
}

QON_SELDBG_CHANINFO_T* find_relchan(QON_SELDBG_DECINFO_T& rec, int32_t chan)
{
    for (QON_SELDBG_CHANINFO_T& info : rec.relchaninfo) {
        // The status is tested before the value, so a slot that sum_overlap_range left unfilled
        // cannot match by a leftover number.
        if (info.chan.status == QON_SELDBG_SET && info.chan.value == chan) {
            return &info;
        }
    }
    return nullptr;
}

// The extension channel of a 40 MHz candidate: its CW test, its degrade
// and its measured load, applied to *u.
QON_REJ_CODE_T apply_extension(const run_ctx& ctx, const candidate& cand, uint16_t* u, QON_SELDBG_DECINFO_T& rec)
{
    // The slot searched for next is one that sum_overlap_range filled, so this function has to run
    // after the walk over the overlap range.
    const QON_CHANNEL_T* e = chan_24g(ctx, cand.ext);
    QON_SELDBG_CHANINFO_T* info = find_relchan(rec, cand.ext);
    if (e == nullptr || info == nullptr) {
        *u = 0;   // no secondary channel, no 40 MHz BSS
        return QON_REJ_NOT_REJ;
    }
    if (suffers_cw(ctx, *e, *info, QON_REJ_BND_CW)) {
        return QON_REJ_BND_CW;
    }
    // Works on the usability the primary's own degrade and cap have already reduced, so the
    // penalties of both channels add up in one figure.
    degrade(*e, u, *info, nullptr);
    const QON_CHAN_STATS_T& st = stats_24g(ctx, cand.ext);
    *u = qon_apply_measured_cap(st.free_time, ctrl_24g(ctx, cand.ext).baseline_usability, *u, &rec.measured_ext);
    return QON_REJ_NOT_REJ;
}

// Turns one candidate into a usability, with 0 for unusable. Cheap rejections come first, then the
// figure is divided by the AP presence, penalised, degraded, graded and capped. Each step reads
// the result of the one before, so changing their order changes scores.
uint16_t evaluate(const run_ctx& ctx, const candidate& cand, QON_SELDBG_DECINFO_T& rec)
{
    qon_seldbg_set(rec.pri_chan, cand.chan);
    qon_seldbg_set(rec.prichaninfo.chan, cand.chan);
    qon_seldbg_set(rec.prichaninfo.relation, QON_CHAN_REL_SELF);
    rec.prichaninfo.processed = true;
    const QON_CHANNEL_T* c = chan_24g(ctx, cand.chan);
    if (c == nullptr) {
        return 0;   // the radio does not support this channel
    }
    qon_seldbg_set(rec.pri_freq, c->freq);
    qon_seldbg_fill_chaninfo(&rec.prichaninfo, c, QON_CHAN_REL_SELF);

    QON_REJ_CODE_T code = check_primary(ctx, *c, rec);
    if (code != QON_REJ_NOT_REJ) {
        return reject(rec, code);
    }
    const QON_CHAN_CTRL_T& ctrl = ctrl_24g(ctx, cand.chan);
    // The weight applies to the working figure alone. ctrl.baseline_usability stays unweighted and
    // is passed in that form to the measured cap further down.
    uint16_t u = qon_apply_pcl_weight(ctx.pqon, QON_BAND_2_4G, cand.chan, ctrl.baseline_usability);
    qon_seldbg_set(rec.baseline_usability, u);

    presence p{};
    code = sum_overlap_range(ctx, cand, rec, &p);
    if (code != QON_REJ_NOT_REJ) {
        return reject(rec, code);
    }
    // Tested after the walk, so the neighbours of a candidate without baseline usability still
    // reach the record, as does a rejection they cause.
    if (u == 0) {
        return 0;
    }
    // The added one stands for this radio itself and keeps the divisor at 1 when no AP is present.
    // For example, a usability of 100 with a weight sum of 1.5 gives 100 / 2.5 = 40, and any
    // fraction is dropped.
    u = static_cast<uint16_t>(u / (p.wpf + 1.0));
    // The cast drops the fraction, so a weight sum of 1.5 is recorded as 2 APs.
    qon_seldbg_set(rec.total_aps, static_cast<int32_t>(p.wpf + 1.0));
    if (p.srp != 0 || p.client_srp != 0 || p.obsspd != 0) {
        qon_penalize_11ax_srp(static_cast<uint16_t>(cand.chan), 0, &u, p.srp, p.client_srp, p.obsspd);
    }
    if (suffers_cw(ctx, *c, rec.prichaninfo, QON_REJ_PRI_CW)) {
        return reject(rec, QON_REJ_PRI_CW);
    }
    degrade(*c, &u, rec.prichaninfo, &rec);
    qon_apply_grade(ctx.pqon, static_cast<uint16_t>(c->chan_num), stats_24g(ctx, c->chan_num).grade, &u, &rec);
    // Kept apart from the final figure so the record shows what the score was before measured load
    // came in.
    qon_seldbg_set(rec.pre_adjust_usability, u);
    // Uses the primary's free time. A 40 MHz candidate is capped a second time in apply_extension,
    // with the free time of its secondary channel.
    u = qon_apply_measured_cap(stats_24g(ctx, cand.chan).free_time, ctrl.baseline_usability, u, &rec.measured_pri);
    if (ctx.is_40()) {
        code = apply_extension(ctx, cand, &u, rec);
        if (code != QON_REJ_NOT_REJ) {
            return reject(rec, code);
        }
    }
    qon_seldbg_set(rec.final_usability, u);
    return u;
}

// Position of the highest usability above 0, the first among equals; -1.
int best_position(const uint16_t* usab, int count)
{
    int best = -1;
    for (int j = 0; j < count; j++) {
        // The strict comparison keeps the earlier candidate on a tie: usabilities 50, 80, 80 give
        // position 1. Zeros are skipped, so -1 means that no candidate was usable.
        if (usab[j] > 0 && (best < 0 || usab[j] > usab[best])) {
            best = j;
        }
    }
    return best;
}

// Among usable candidates close to the best, the one with the strictly
// highest expected Tx power of the policy.
int prefer_tx_power(const run_ctx& ctx, const candidate* cands, const uint16_t* usab, int count, int best)
{
    // Policy 1 compares the power reported for throughput and policy 2 the one for range. Any
    // other value leaves the best candidate in place.
    int32_t policy = ctx.pqon->rep_txpower_policy;
    if (policy != 1 && policy != 2) {
        return best;
    }
    auto power = [&](int j) {
        const QON_CHAN_STATS_T& st = stats_24g(ctx, cands[j].chan);
        return policy == 1 ? st.rep_txpower_throughput : st.rep_txpower_range;
    };
    int choice = best;
    for (int j = 0; j < count; j++) {
        // Closeness is measured from the original best and not from the current choice, so a chain
        // of swaps cannot drift further down than the delta. With a delta of 10 and a best of 100,
        // a candidate at 92 competes and one at 85 does not.
        bool close = usab[j] > 0 && usab[best] - usab[j] <= ctx.pqon->txpower_usab_delta;
        if (j != best && close && power(j) > power(choice)) {
            choice = j;
        }
    }
    if (choice != best) {
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "Selected new best channel %d based on expected Tx power\n",
                cands[choice].chan);
    }
    return choice;
}

// Outside server mode a 20 MHz radio still needs a channel: the first
// candidate it supports that nobody excluded or blocked.
int fallback_position(const run_ctx& ctx, const candidate* cands, int count)
{
    // A result of -1 tells the caller that nothing was selected. A channel returned from here
    // keeps the stored usability of 0, since it is taken as a last resort and not on its score.
    if (ctx.conf->server_mode || ctx.width != QON_CH_BW_20) {
        return -1;
    }
    for (int j = 0; j < count; j++) {
        const QON_CHAN_CTRL_T& ctrl = ctrl_24g(ctx, cands[j].chan);
        if (chan_24g(ctx, cands[j].chan) != nullptr && !ctrl.excluded && !ctrl.pri20_blocked) {
            return j;
        }
    }
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "All valid channels excluded. Giving up.\n");
    return -1;
}

// A width this radio cannot carry fails the attempt: its candidates are
// unusable.
int refuse_width(QON_INFO_T* pqon, int32_t width)
{
    char phy[8];
    qon_get_phy_spec_str(pqon->phy_spec, phy, sizeof(phy));
    qon_dbg(QON_LOG_MAJOR, QON_MOD_SELECTOR, "Width %s cannot be carried by PHY standard %s in 2.4 GHz\n",
            qon_ch_bw_name(width), phy);
    // Channels 1, 6 and 11 cover the primaries of all three tables, so clearing them leaves no
    // usability from an earlier run behind.
    for (int32_t chan : stats_chans) {
        qon_chan_stats(pqon, QON_BAND_2_4G, chan)->usability = 0;
    }
    return -1;
}

}  // namespace

int qon_select_best_chan_2_4ghz(QON_INFO_T* pqon, int32_t width)
{
    // This test must come first, because load_candidates uses the width as an array index.
    bool table_width = width == QON_CH_BW_20 || width == QON_CH_BW_40MINUS || width == QON_CH_BW_40PLUS;
    if (!table_width || !qon_selector_width_fits(QON_BAND_2_4G, pqon->phy_spec, width)) {
        return refuse_width(pqon, width);
    }
    QON_DEV_T* pdev = qon_get_pdev();
    const run_ctx ctx{pqon, &pdev->pconf, width, qon_get_nf_threshold(pqon)};
    candidate cands[max_candidates];
    int count = load_candidates(pqon, width, cands);
    QON_SELDBG_RECORDS recs = qon_seldbg_alloc_decinfo(count, QON_BAND_2_4G, pqon->phy_spec, width);
    log_scan_statistics(ctx);

    uint16_t usab[max_candidates] = {};
    for (int j = 0; j < count; j++) {
        // Every candidate is scored and stored before any choice is made, because the Tx power
        // preference compares them with each other.
        usab[j] = evaluate(ctx, cands[j], recs[j]);
        stats_24g(ctx, cands[j].chan).usability = usab[j];
    }
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "Channel usability summary below:\n");
    for (int j = 0; j < count; j++) {
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, " chan:%3d  usability:%5d\n", cands[j].chan, usab[j]);
    }

    int choice = best_position(usab, count);
    // prefer_tx_power indexes the array with the best position, so it may run only when there is
    // one. Otherwise the fallback decides.
    choice = choice >= 0 ? prefer_tx_power(ctx, cands, usab, count, choice) : fallback_position(ctx, cands, count);
    int result = choice >= 0 ? cands[choice].chan : -1;
    // Runs for a failed selection too, so the records are closed with a result of -1.
    qon_seldbg_finish(pdev, recs.get(), count, result);
    return result;
}
