// Best primary channel of a 5 or 6 GHz radio for one width. Every channel of
// the band's list is a candidate: the primary checks come first, then the
// bonding span decides its usability. The usable candidates are ranked; a
// channel of nearly equal usability may then win on expected Tx power or,
// for an 802.11ax radio, on lying in U-NII-3.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <span>

#include "qon_log.h"
#include "qon_selector.h"
#include "qon_utils.h"

namespace {

// Holds its own copy of the pass, so the pass must be complete, facts included, before this is
// built. The list is a reference because evaluate writes the puncture bitmap into its channels.
struct run_ctx {
    QON_SEL_PASS_T pass;
    QON_CHANNEL_LIST_T& list;
    // The clamped length of the list. Loops use this and not list.count, since facts and the local
    // arrays hold QON_MAX_CHANNELS entries.
    int count;
    const QON_CONFIG_T& conf;
    bool log_stats;         // Selector logging at Default, read once per pass

    QON_INFO_T* pqon() const { return pass.pqon; }
};

// Looks up by channel number, whereas ctx.pass.facts is indexed by position in the list. The two
// kinds of index must not be mixed.
QON_CHAN_STATS_T& stats_of(const run_ctx& ctx, int32_t chan)
{
    return *qon_chan_stats(ctx.pqon(), ctx.pass.band, chan);
}

QON_CHAN_CTRL_T& ctrl_of(const run_ctx& ctx, int32_t chan)
{
    return *qon_chan_ctrl(ctx.pqon(), ctx.pass.band, chan);
}

void log_scan_statistics(const run_ctx& ctx, const QON_CHANNEL_T& c)
{
    // Leaving here avoids building the whole table of rows for each channel when nothing would be
    // printed.
    if (!ctx.log_stats) {
        return;
    }
    const QON_CHAN_STATS_T& st = stats_of(ctx, c.chan_num);
    const QON_STAT_ROW_T rows[] = {
        {"Total OBSS APs with primary on this channel", c.num_obss, ""},
        {"20 MHz OBSS APs with primary on this channel", c.num_obss_20, ""},
        {"40 MHz OBSS APs with primary on this channel", c.num_obss_40, ""},
        {"80 MHz OBSS APs with primary on this channel", c.num_obss_80, ""},
        {"160 MHz OBSS APs with primary on this channel", c.num_obss_160, ""},
        {"320 MHz OBSS APs with primary on this channel", c.num_obss_320, ""},
        {"80+80 MHz OBSS APs with primary on this channel", c.num_obss_80p80, ""},
        {"OBSS APs with primary on this channel, supporting SRP", c.num_obss_srp, ""},
        {"OBSS APs with primary on this channel, allowing client SRP", c.num_obss_client_srp, ""},
        {"OBSS APs with primary on this channel, allowing client OBSSPD", c.num_obss_client_obsspd, ""},
        {"OBSS APs with secondary 20 MHz on this channel", c.num_sec20, ""},
        {"160/80+80 MHz OBSS APs with secondary 40 MHz on this channel", c.num_sec40_160, ""},
        {"160 MHz OBSS APs with secondary 80 MHz on this channel", c.num_sec80_160, ""},
        {"80+80 MHz OBSS APs with secondary 80 MHz on this channel", c.num_sec80_80p80, ""},
        {"320 MHz OBSS APs with secondary 40 MHz on this channel", c.num_sec40_320, ""},
        {"320 MHz OBSS APs with secondary 80 MHz on this channel", c.num_sec80_320, ""},
        {"320 MHz OBSS APs with secondary 160 MHz on this channel", c.num_sec160_320, ""},
        {"Measured free time indication for this channel alone", st.free_time, ""},
        {"Primary 20 MHz channel performance grade", st.grade, ""},
        {"Average Tx power for max throughput", st.rep_txpower_throughput, " dBm"},
        {"Average Tx power for max range", st.rep_txpower_range, " dBm"},
        {"Off-Channel CAC status", st.ocac_status, ""},
    };
    qon_log_stats_block(67, c.chan_num, rows, static_cast<int>(std::size(rows)));
}

// Takes a list position, which selects both the channel and its facts. Each finding is recorded
// before the mask is asked whether it may reject, so a disabled check still shows in the record.
// The first enabled failure ends the sequence and leaves the later findings unset.
QON_REJ_CODE_T check_primary(const run_ctx& ctx, int idx, QON_SELDBG_DECINFO_T& rec)
{
    const QON_CHANNEL_T& c = ctx.list.ch[idx];
    const QON_CHAN_FACTS_T& f = ctx.pass.facts[idx];
    const QON_CHAN_CTRL_T& ctrl = *f.ctrl;
    QON_SELDBG_CHANINFO_T& info = rec.prichaninfo;
    bool excluded = ctrl.excluded || ctrl.pri20_blocked;
    bool mode_unsupported = f.mode_unsupported;
    // A channel whose mode is unsupported is treated like an excluded one: both share this record
    // item and the code below.
    qon_seldbg_set(info.excluded, excluded || mode_unsupported);
    if ((excluded || mode_unsupported) && qon_rej_in(ctx.pass.rej_mask, QON_REJ_PRI_EXCL)) {
        return QON_REJ_PRI_EXCL;
    }
    bool etsi = f.etsi_weather;
    qon_seldbg_set(info.etsi_weather_radar, etsi);
    if (etsi && qon_rej_in(ctx.pass.rej_mask, QON_REJ_PRI_ETSI)) {
        return QON_REJ_PRI_ETSI;
    }
    bool ocac = f.ocac_pending;
    // The item is left unset at 6 GHz, so the record does not show an off-channel CAC finding for
    // that band.
    if (ctx.pass.band != QON_BAND_6G) {
        qon_seldbg_set(info.ocac_pending, ocac);
    }
    if (ocac && qon_rej_in(ctx.pass.rej_mask, QON_REJ_PRI_OCAC)) {
        return QON_REJ_PRI_OCAC;
    }
    // At 20 MHz there is nothing to bond, so the capability test and its record item are skipped.
    if (ctx.pass.width != QON_CH_BW_20) {
        bool incapable = !qon_chan_capable(&c, ctx.pqon()->phy_spec, ctx.pass.width, ctx.pass.seg);
        qon_seldbg_set(info.incapable, incapable);
        if (incapable && qon_rej_in(ctx.pass.rej_mask, QON_REJ_PRI_INCAP)) {
            return QON_REJ_PRI_INCAP;
        }
    }
    if (c.num_sec20 != 0 && qon_rej_in(ctx.pass.rej_mask, QON_REJ_PRI_ON_SEC20)) {
        return QON_REJ_PRI_ON_SEC20;
    }
    // An OBSS of either 160 or 320 MHz whose secondary 40 MHz lies here is enough. Secondary 80
    // and 160 MHz counts are not looked at in this function.
    bool sec40 = c.num_sec40_160 != 0 || c.num_sec40_320 != 0;
    qon_seldbg_set(info.obss_sec40_present, sec40);
    if (sec40 && qon_rej_in(ctx.pass.rej_mask, QON_REJ_PRI_ON_SEC40)) {
        return QON_REJ_PRI_ON_SEC40;
    }
    return QON_REJ_NOT_REJ;
}

// Gives the usability of one listed channel, 0 when it is invalid or rejected. The primary checks
// come before the span evaluation, so a rejected primary costs no work on its bonded channels.
uint16_t evaluate(const run_ctx& ctx, int idx, QON_SELDBG_DECINFO_T& rec)
{
    QON_CHANNEL_T& c = ctx.list.ch[idx];
    // Cleared before any return, because store copies the bitmap for rejected channels too and
    // would otherwise pass on the one from an earlier run.
    c.puncture_bitmap = 0;
    if (!qon_chan_num_valid(c.chan_num)) {
        return 0;
    }
    log_scan_statistics(ctx, c);
    qon_seldbg_set(rec.pri_chan, c.chan_num);
    qon_seldbg_set(rec.pri_freq, c.freq);
    if (ctx.pass.recording) {
        qon_seldbg_fill_chaninfo(&rec.prichaninfo, &c, QON_CHAN_REL_SELF);
        rec.prichaninfo.processed = true;
    }
    uint16_t u = qon_apply_pcl_weight(ctx.pqon(), ctx.pass.band, c.chan_num, ctx.pass.facts[idx].ctrl->baseline_usability);
    // Recorded ahead of the checks, so that a rejected channel still shows what it started from.
    qon_seldbg_set(rec.baseline_usability, u);

    QON_REJ_CODE_T code = check_primary(ctx, idx, rec);
    if (code != QON_REJ_NOT_REJ) {
        qon_seldbg_set(rec.rej_code, code);
        return 0;
    }
    // The span evaluation has the last word on the usability. It receives the weighted baseline
    // and continues the same record.
    return qon_eval_bonding_span(&ctx.pass, idx, u, &rec);
}

// What the evaluation leaves per channel for the ranking and the callers.
void store(const run_ctx& ctx, int idx, uint16_t usability)
{
    const QON_CHANNEL_T& c = ctx.list.ch[idx];
    // A list entry without a valid number is left out here and again in rank, so it never becomes
    // a candidate.
    if (!qon_chan_num_valid(c.chan_num)) {
        return;
    }
    QON_CHAN_STATS_T& st = *ctx.pass.facts[idx].stats;
    st.usability = usability;
    st.puncture_bitmap = c.puncture_bitmap;
    // The lower of the two limits is what counts: limits of 30 and 23 give 23. rank passes this
    // value on to settle ties in usability.
    st.tx_maxregpower = std::min(c.maxregpower, c.maxpower);
}

// The usable candidates, best first, in `room` (one entry per listed
// channel fits).
std::span<const QON_RANK_ENTRY_T> rank(const run_ctx& ctx, QON_RANK_ENTRY_T* room)
{
    int n = 0;
    // Reads back what store left for each channel, so the evaluation loop must have finished for
    // the whole list.
    for (int i = 0; i < ctx.count; i++) {
        const QON_CHANNEL_T& c = ctx.list.ch[i];
        if (!qon_chan_num_valid(c.chan_num)) {
            continue;
        }
        const QON_CHAN_STATS_T& st = *ctx.pass.facts[i].stats;
        if (st.usability > 0) {
            room[n++] = {static_cast<uint16_t>(c.chan_num), st.usability, st.tx_maxregpower};
        }
    }
    QON_INFO_T* pqon = ctx.pqon();
    // The call sorts room in place and also writes the ordered channel numbers to the radio's
    // state, so both views show the same order.
    pqon->num_usable_chans = qon_rank_usable(room, n, pqon->usable_chans);
    // The span points into the caller's array, which therefore has to outlive it.
    return {room, static_cast<size_t>(n)};
}

// Calls fn(rank) for every ranked entry after the best that is at most
// `delta` below it. An entry above the best means the ranking is broken.
template <typename Fn>
void for_each_close_to_best(std::span<const QON_RANK_ENTRY_T> ranked, uint16_t delta, Fn fn)
{
    // Needs at least one entry. choose sees to that by sending an empty ranking to the fallback.
    const QON_RANK_ENTRY_T& best = ranked[0];
    for (size_t r = 1; r < ranked.size(); r++) {
        const QON_RANK_ENTRY_T& e = ranked[r];
        if (e.usability > best.usability) {
            qon_dbg(QON_LOG_MAJOR, QON_MOD_SELECTOR,
                    "Warning: Detected unexpected ranking - investigate:\nChannel=%d rank (0:highest)=%d "
                    "usability=%hu\nChannel=%d rank (0:highest)=%d usability=%hu\n",
                    e.chan, static_cast<int>(r), e.usability, best.chan, 0, best.usability);
            // The odd entry is reported and passed over. Without this, the negative difference
            // below would count as close and hand it to fn.
            continue;
        }
        // The limit is inclusive: with a best of 200 and a delta of 20, an entry at 180 is passed
        // on and one at 179 is not.
        if (best.usability - e.usability <= delta) {
            fn(r);
        }
    }
}

// Returns a position in the ranking, where 0 means that the best entry stays.
size_t prefer_tx_power(const run_ctx& ctx, std::span<const QON_RANK_ENTRY_T> ranked)
{
    int32_t policy = ctx.pqon()->rep_txpower_policy;
    if (policy != 1 && policy != 2) {
        return 0;
    }
    auto power = [&](size_t r) {
        const QON_CHAN_STATS_T& st = stats_of(ctx, ranked[r].chan);
        return policy == 1 ? st.rep_txpower_throughput : st.rep_txpower_range;
    };
    size_t choice = 0;
    for_each_close_to_best(ranked, ctx.pqon()->txpower_usab_delta, [&](size_t r) {
        // Strictly greater, so at equal power the entry with the better rank is kept.
        if (power(r) > power(choice)) {
            choice = r;
        }
    });
    if (choice != 0) {
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "Selected new best channel %d based on expected Tx power\n",
                ranked[choice].chan);
    }
    return choice;
}

size_t prefer_unii3(const run_ctx& ctx, std::span<const QON_RANK_ENTRY_T> ranked)
{
    const QON_INFO_T* pqon = ctx.pqon();
    // The preference is limited to an 802.11ax radio at 5 GHz with the option on, and 160 MHz is
    // left out. Every other case keeps the best entry.
    if (ctx.pass.band != QON_BAND_5G || !pqon->unii3_pref_11ax || pqon->phy_spec != QON_PHY_SPEC_11AXA ||
        ctx.pass.width == QON_CH_BW_160) {
        return 0;
    }
    auto unii3 = [&](size_t r) { return qon_is_unii3_member(ctx.pass.band, ranked[r].chan) != 0; };
    size_t choice = 0;
    for_each_close_to_best(ranked, pqon->unii3_usab_delta, [&](size_t r) {
        // Entries arrive best first, so the first U-NII-3 entry within the delta wins and later
        // ones, being no better, do not replace it. If the best entry already lies in U-NII-3, it
        // stays.
        if (unii3(r) && (!unii3(choice) || ranked[choice].usability < ranked[r].usability)) {
            choice = r;
        }
    });
    if (choice != 0) {
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR,
                "Selected new best channel %d based on presence in U-NII-3 band\n", ranked[choice].chan);
    }
    return choice;
}

// A channel the last resort may take: nobody excluded it and the driver
// lets it be a primary.
bool open_to_fallback(const run_ctx& ctx, const QON_CHANNEL_T& c)
{
    const QON_CHAN_CTRL_T& ctrl = ctrl_of(ctx, c.chan_num);
    return qon_chan_num_valid(c.chan_num) && !ctrl.excluded && !ctrl.pri20_blocked;
}

// Outside server mode a 20 MHz radio still needs a channel when none is
// usable: a quiet one if the noise floor is tested, else any open one.
int fallback(const run_ctx& ctx)
{
    // Returning -1 here means no channel. The caller gets that result for wider widths, where no
    // last resort is tried.
    if (ctx.pass.width != QON_CH_BW_20 || ctx.conf.server_mode) {
        return -1;
    }
    const QON_PCL_T* pcl = ctx.pqon()->pcl;
    // Under a mandatory PCL an arbitrary open channel must not be taken, so the function gives up
    // before either search below.
    if (pcl != nullptr && pcl->len > 0 && pcl->policy == QON_PCL_MANDATORY) {
        qon_log("No best channel found. Will try to get one from PCL list\n");
        return -1;
    }
    if (ctx.conf.nf_enab) {
        for (int i = 0; i < ctx.count; i++) {
            const QON_CHANNEL_T& c = ctx.list.ch[i];
            // Takes the first channel in list order that is below its own threshold, not the
            // quietest one. A noise floor equal to the threshold does not qualify.
            if (open_to_fallback(ctx, c) && stats_of(ctx, c.chan_num).noise_floor <
                                                qon_nf_threshold_for_chan(ctx.pass.nf_threshold, ctx.pass.band, c.chan_num)) {
                return c.chan_num;
            }
        }
    }
    // Also reached when the noise-floor test is on but no open channel passed it, so a noisy
    // channel is preferred to none.
    for (int i = 0; i < ctx.count; i++) {
        if (open_to_fallback(ctx, ctx.list.ch[i])) {
            return ctx.list.ch[i].chan_num;
        }
    }
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "All valid channels excluded. Giving up.\n");
    return -1;
}

// Turns the ranking into a channel number, or -1 when the fallback finds nothing either.
int choose(const run_ctx& ctx, std::span<const QON_RANK_ENTRY_T> ranked)
{
    if (ranked.empty()) {
        return fallback(ctx);
    }
    size_t choice = prefer_tx_power(ctx, ranked);
    // Tx power takes precedence: U-NII-3 is considered when the power preference left the best
    // entry in place. Running both in turn would let the second undo the first.
    if (choice == 0) {
        choice = prefer_unii3(ctx, ranked);
    }
    return ranked[choice].chan;
}

// The width the caller asked for cannot be selected on this radio (a width
// the band or PHY cannot carry, or 40 MHz not split into its bondings):
// the attempt fails and its candidates are unusable.
int refuse_width(QON_INFO_T* pqon, int32_t band, int32_t width)
{
    char phy[8];
    qon_get_phy_spec_str(pqon->phy_spec, phy, sizeof(phy));
    qon_dbg(QON_LOG_MAJOR, QON_MOD_SELECTOR, "Width %s cannot be selected for PHY standard %s in band %s\n",
            qon_ch_bw_name(width), phy, qon_band_name(band));
    QON_CHANNEL_LIST_T& list = pqon->band_info[band].chlist;
    // The same clamp as in the normal selection, so a count outside the array bounds cannot lead
    // the loop astray.
    int count = std::clamp(list.count, 0, QON_MAX_CHANNELS);
    for (int i = 0; i < count; i++) {
        qon_chan_stats(pqon, band, list.ch[i].chan_num)->usability = 0;
    }
    return -1;
}

// Plain 40 MHz is turned down whatever the PHY, because it does not say on which side the
// secondary channel lies.
bool selectable_width(const QON_INFO_T* pqon, int32_t band, int32_t width)
{
    return width != QON_CH_BW_40 && qon_selector_width_fits(band, pqon->phy_spec, width);
}

}  // namespace

uint16_t qon_rank_usable(QON_RANK_ENTRY_T* entries, int count, uint16_t* out)
{
    // Keeps the count within the local arrays. The out array must have room for this many channel
    // numbers.
    count = std::clamp(count, 0, QON_MAX_CHANNELS);
    // One key per entry orders them all (usability, then power, highest
    // first, then their order), so a sort without a buffer keeps equal
    // entries in order.
    uint64_t keys[QON_MAX_CHANNELS];
    for (int i = 0; i < count; i++) {
        // Subtracting from the maximum makes the highest usability sort first. The usability must
        // not exceed QON_USABILITY_MAX, or the difference would wrap to a huge key.
        uint64_t usability_rank = QON_USABILITY_MAX - entries[i].usability;
        // The same inversion for power: 30 becomes 97 and 20 becomes 107, so 30 sorts first. A
        // negative power also fits, as -1 becomes 128, and the lowest, -128, becomes 255.
        uint64_t power_rank = static_cast<uint8_t>(INT8_MAX - entries[i].maxregpower);
        // The position sits in bits 0 to 15, the power in bits 16 to 23 and the usability above
        // them. Power thus matters between equal usabilities alone, and position when both are
        // equal.
        keys[i] = usability_rank << 24 | power_rank << 16 | static_cast<uint64_t>(i);
    }
    std::sort(keys, keys + count);
    // The entries are overwritten in sorted order, so the reads must come from a copy.
    QON_RANK_ENTRY_T unsorted[QON_MAX_CHANNELS];
    std::copy(entries, entries + count, unsorted);
    for (int i = 0; i < count; i++) {
        // The mask recovers the original position from the low 16 bits of the key.
        entries[i] = unsorted[keys[i] & 0xFFFF];
    }
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "Number of usable channels=%d. Sorted list below:\n", count);
    for (int i = 0; i < count; i++) {
        out[i] = entries[i].chan;
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, " start chan:%3d  usability:%5d  maxregpwr:%3d\n", entries[i].chan,
                entries[i].usability, entries[i].maxregpower);
    }
    return static_cast<uint16_t>(count);
}

int qon_select_best_chan_5_or_6ghz(QON_INFO_T* pqon, int32_t band, int32_t ch_bw, int seg, int32_t primary,
                                   int32_t pwr_mode)
{
    if (band != QON_BAND_5G && band != QON_BAND_6G) {
        fprintf(stderr, "Selection function %s called for invalid/mismatched band %d.\n", __func__, band);
        return -1;
    }
    // Must precede the segment dispatch below, so that the second segment is held to the same
    // width rules.
    if (!selectable_width(pqon, band, ch_bw)) {
        return refuse_width(pqon, band, ch_bw);
    }
    // The second segment of 80+80 MHz is chosen relative to an existing primary, so it goes to its
    // own helper. This is the one place here where the primary argument is used.
    if (ch_bw == QON_CH_BW_80_PLUS_80 && seg == 1) {
        return qon_best_cfreq2_selection_helper(pqon, band, primary);
    }
    QON_DEV_T* pdev = qon_get_pdev();
    QON_CHANNEL_LIST_T& list = pqon->band_info[band].chlist;
    int count = std::clamp(list.count, 0, QON_MAX_CHANNELS);
    // Whether this book keeps records decides two things further down: the recording flag of the
    // pass and whether the records are finished.
    qon_seldbg_book recs(count, band, pqon->phy_spec, ch_bw);
    QON_SPAN_MAP_T span_map;
    QON_SEL_PASS_T pass{pqon,          band, ch_bw, seg, pwr_mode, qon_get_nf_threshold(pqon), qon_rej_enabled_mask(),
                        pdev->pconf.nf_enab, recs.kept() != nullptr, nullptr, &span_map};
    // Every entry is filled before it is read.
    QON_CHAN_FACTS_T facts[QON_MAX_CHANNELS];
    qon_gather_chan_facts(&pass, facts, count);
    // Has to come before ctx is built, because ctx copies the pass and would otherwise hold a null
    // facts pointer.
    pass.facts = facts;
    const run_ctx ctx{pass, list, count, pdev->pconf, qon_log_enabled(QON_LOG_DEFAULT, QON_MOD_SELECTOR) != 0};
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "\n");

    for (int i = 0; i < ctx.count; i++) {
        // The evaluation completes before store starts, so store finds the puncture bitmap that
        // belongs to this usability.
        store(ctx, i, evaluate(ctx, i, recs[i]));
    }
    // Declared in this scope because the span from rank refers to it while choose is working. rank
    // fills the entries it uses, so no initial values are needed.
    QON_RANK_ENTRY_T room[QON_MAX_CHANNELS];
    int result = choose(ctx, rank(ctx, room));
    if (recs.kept() != nullptr) {
        qon_seldbg_finish(pdev, recs.kept(), ctx.count, result);
    }
    return result;
}
