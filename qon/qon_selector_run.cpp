/*
 * Picks the best operating channel for a radio and, on request, sets it on the radio's interfaces.
 * A run prepares the driver state, gathers scan data according to the bits of scan_type, settles
 * on one candidate band, tries channel widths from the requested one downwards, then publishes the
 * choice in the best_* fields of pqon. A separate entry point compares the best result of several
 * bands, and another steps through 6 GHz power modes; both rest on the same width search. Each
 * evaluation leaves its figures in the per-channel statistics of pqon, and the result is read back
 * from there, so the order of evaluations matters throughout.
 */
#include "qon_selector_run.h"

#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qon_log.h"
#include "qon_radio.h"
#include "qon_scan_chanlist.h"
#include "qon_spectral_sweep.h"
#include "qon_utils.h"
#include "qon_wal.h"

namespace {

// The function name in the message is fixed text, so this fits only failures inside
// qon_selector_init.
void fatal_line()
{
    qon_dbg(QON_LOG_MAJOR, QON_MOD_SELECTOR, "%s : fatal error\n", "qon_selector_init");
}

}  // namespace

// Returns 0 as soon as a query fails; the caller goes on only when the result is 1. Old channel
// properties are cleared before the queries, so that a run does not start from the figures of the
// previous one.
int qon_selector_init(QON_INFO_T* pqon)
{
    qon_dbg(QON_LOG_MAJOR, QON_MOD_SELECTOR, "Clearing channel properties...\n");
    if (qon_wal_clear_chan_properties(pqon) != 1) {
        qon_log("qon : %s %d Cannot clear channel characterstics...\n", "qon_selector_init", 73);
        fatal_line();
        return 0;
    }
    qon_dbg(QON_LOG_MAJOR, QON_MOD_SELECTOR, "Getting supported channels...\n");
    qon_wal_init_channel_params(pqon);
    if (qon_get_supported_channels(pqon) != 1) {
        qon_log("qon : %s %d Cannot get supported channels...\n", "qon_selector_init", 81);
        fatal_line();
        return 0;
    }
    qon_dbg(QON_LOG_MAJOR, QON_MOD_SELECTOR, "Getting DFS regulatory domain ...\n");
    if (qon_wal_get_dfs_domain(pqon) != 1) {
        qon_log("qon : %s %d Cannot get DFS Domain\n", "qon_selector_init", 87);
        fatal_line();
        return 0;
    }
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "DFS regulatory domain is %d\n", pqon->dfs_domain);
    qon_dbg(QON_LOG_MAJOR, QON_MOD_SELECTOR, "Getting IEEE channel properties...\n");
    if (qon_wal_get_ieee_chaninfo(pqon) != 1) {
        return 0;
    }
    qon_dbg(QON_LOG_MAJOR, QON_MOD_SELECTOR,
            "Indicating to driver that external channel selection is in progress...\n");
    // Comes last, so a query that fails above returns before the driver has been told that a
    // selection is in progress.
    return qon_set_ext_acs_indication(qon_get_pdev(), pqon->dev_ifname);
}

// Compares two candidates by usability first and by regulatory power second. Returns 0 if a wins,
// 1 if b wins, 2 if neither is usable, 3 if they are equal and 4 if pqon is null. For example,
// usabilities 60 and 45 give 0, while 0 and 45 give 1.
int qon_compare_best_chans(QON_INFO_T* pqon, int32_t band, int32_t chan_a, uint16_t usab_a, int32_t chan_b,
                           uint16_t usab_b)
{
    if (pqon == nullptr) {
        return 4;
    }
    // Must precede the two tests below: each of them takes a zero on one side as a win for the
    // other, which holds only once the case of two zeros is gone.
    if (usab_a == 0 && usab_b == 0) {
        return 2;
    }
    if (usab_b == 0 || usab_a > usab_b) {
        return 0;
    }
    if (usab_a == 0 || usab_a < usab_b) {
        return 1;
    }
    // From here both usabilities are equal and nonzero. In 2.4 GHz that is already a tie, and
    // power is not consulted.
    if (band == QON_BAND_2_4G) {
        return 3;
    }
    // A channel number out of range counts as power 0 instead of being used to look up statistics.
    // With equal usability, powers 23 and 30 give 1, and 30 and 30 give 3.
    int8_t pwr_a = qon_chan_num_valid(chan_a) ? qon_chan_stats(pqon, band, chan_a)->tx_maxregpower : 0;
    int8_t pwr_b = qon_chan_num_valid(chan_b) ? qon_chan_stats(pqon, band, chan_b)->tx_maxregpower : 0;
    if (pwr_a > pwr_b) {
        return 0;
    }
    return pwr_a < pwr_b ? 1 : 3;
}

namespace {

const char* width_text(int32_t width)
{
    // Indexed directly by the QON_CH_BW_* values, so the entries must stay in the order of those
    // constants, with QON_CH_BW_320 last. A value outside the table prints as "none".
    static const char* const names[] = {"20", "40MINUS", "40PLUS", "40", "80", "160", "80+80", "320"};
    return width >= 0 && width <= QON_CH_BW_320 ? names[width] : "none";
}

// Gives the width to try after a failure. A request for 320 can go through 160, 80, 40 and 20
// before QON_CH_BW_INVALID ends the search; each step is narrower, so the caller's loop must end.
int32_t next_width(int32_t width)
{
    switch (width) {
    case QON_CH_BW_320:
        return QON_CH_BW_160;
    case QON_CH_BW_160:
        return QON_CH_BW_80;
    // Falls to a single 80 MHz block, not to 160.
    case QON_CH_BW_80_PLUS_80:
        return QON_CH_BW_80;
    case QON_CH_BW_80:
        return QON_CH_BW_40;
    case QON_CH_BW_40:
    // A bonding requested with a fixed direction goes straight to 20; the opposite direction is
    // not tried.
    case QON_CH_BW_40PLUS:
    case QON_CH_BW_40MINUS:
        return QON_CH_BW_20;
    default:
        return QON_CH_BW_INVALID;
    }
}

// A selection result outside 1..255 is no channel, with usability 0.
uint16_t usability_of(QON_INFO_T* pqon, int32_t band, int32_t* chan)
{
    if (!qon_chan_num_valid(*chan)) {
        *chan = 0;
        return 0;
    }
    // Reads what the latest evaluation left for this channel, so call it before the next
    // run_single overwrites the statistics.
    return qon_chan_stats(pqon, band, *chan)->usability;
}

// Sends one evaluation to the selector for the band. In 2.4 GHz only the width counts, and seg,
// primary and pwr_mode are ignored. Elsewhere seg tells apart the two 320 MHz layouts in 6 GHz, or
// the two halves of an 80+80 pair.
int run_single(QON_INFO_T* pqon, int32_t band, int32_t width, int seg, int32_t primary, int32_t pwr_mode)
{
    if (band == QON_BAND_2_4G) {
        return qon_select_best_chan_2_4ghz(pqon, width);
    }
    return qon_select_best_chan_5_or_6ghz(pqon, band, width, seg, primary, pwr_mode);
}

// The outcome of one attempt at one width.
enum attempt_result { ATTEMPT_OK, ATTEMPT_FALLBACK, ATTEMPT_ABORT };

struct attempt {
    // ATTEMPT_OK does not promise a valid number here; the width loop checks it before using the
    // result.
    int32_t primary;
    int32_t width;       // the width actually found (a 40 MHz bonding)
    // Stays 0 for every width other than 80+80.
    int32_t cfreq2_idx;
};

// Evaluates both bonding directions and keeps the better one. The 40MINUS run comes second, so its
// figures are the ones in the statistics when the comparison is made.
attempt_result attempt_40(QON_INFO_T* pqon, int32_t band, int32_t pwr_mode, attempt* out)
{
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "First, finding best channel for 40PLUS width\n");
    int32_t plus = run_single(pqon, band, QON_CH_BW_40PLUS, 0, 0, pwr_mode);
    uint16_t usab_plus = usability_of(pqon, band, &plus);
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "Next, finding best channel for 40MINUS width\n");
    int32_t minus = run_single(pqon, band, QON_CH_BW_40MINUS, 0, 0, pwr_mode);
    uint16_t usab_minus = usability_of(pqon, band, &minus);
    switch (qon_compare_best_chans(pqon, band, plus, usab_plus, minus, usab_minus)) {
    case 0:
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "Resetting usability computations using 40PLUS width\n");
        // The 40MINUS run has replaced the 40PLUS figures, so the winner is evaluated again.
        // Without this, the usability, power and puncturing read later for the chosen channel
        // would belong to the losing bonding.
        out->primary = run_single(pqon, band, QON_CH_BW_40PLUS, 0, 0, pwr_mode);
        out->width = QON_CH_BW_40PLUS;
        return ATTEMPT_OK;
    case 1:
        out->primary = minus;
        out->width = QON_CH_BW_40MINUS;
        return ATTEMPT_OK;
    // A tie goes to 40MINUS, whose figures are already in place, so no third evaluation is needed.
    case 3:
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR,
                "Best channels from both 40PLUS and 40MINUS are equally good. Selecting 40MINUS\n");
        out->primary = minus;
        out->width = QON_CH_BW_40MINUS;
        return ATTEMPT_OK;
    // Neither direction has a usable channel, so the width loop may go on to 20 MHz.
    case 2:
        return ATTEMPT_FALLBACK;
    case 4:
        fprintf(stderr, "Error when trying to compare 40MHz channels\n");
        return ATTEMPT_ABORT;
    default:
        fprintf(stderr, "Unknown result when trying to compare 40MHz channels\n");
        return ATTEMPT_ABORT;
    }
}

// In 6 GHz the evaluation is done for both 320 MHz layouts, seg 0 and then seg 1, and the better
// one is kept. In other bands there is a single evaluation.
attempt_result attempt_320(QON_INFO_T* pqon, int32_t band, int32_t pwr_mode, attempt* out)
{
    out->width = QON_CH_BW_320;
    if (band != QON_BAND_6G) {
        out->primary = run_single(pqon, band, QON_CH_BW_320, 0, 0, pwr_mode);
        // The channel found is not checked here; an invalid one makes the caller treat this width
        // as failed.
        return ATTEMPT_OK;
    }
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "First, finding best channel for 320+ bonded channels\n");
    int32_t a = run_single(pqon, band, QON_CH_BW_320, 0, 0, pwr_mode);
    uint16_t usab_a = usability_of(pqon, band, &a);
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "Next, finding best channel for 320- bonded channels\n");
    int32_t b = run_single(pqon, band, QON_CH_BW_320, 1, 0, pwr_mode);
    uint16_t usab_b = usability_of(pqon, band, &b);
    switch (qon_compare_best_chans(pqon, band, a, usab_a, b, usab_b)) {
    case 0:
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "Resetting usability computations using 320+ width\n");
        out->primary = run_single(pqon, band, QON_CH_BW_320, 0, 0, pwr_mode);
        return ATTEMPT_OK;
    case 1:
        // Seg 1 was evaluated last, so its figures still stand and need no second run.
        out->primary = b;
        return ATTEMPT_OK;
    case 3:
        // Equal: the lower block wins, evaluated again so the values left
        // per channel are those of the block chosen.
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "Best channels from both 320 MHz channel bondings are equally good.\n");
        out->primary = run_single(pqon, band, QON_CH_BW_320, 0, 0, pwr_mode);
        return ATTEMPT_OK;
    case 2:
        return ATTEMPT_FALLBACK;
    case 4:
        fprintf(stderr, "Error when trying to compare 320MHz channels\n");
        return ATTEMPT_ABORT;
    default:
        fprintf(stderr, "Unknown result when trying to compare 320MHz channels\n");
        return ATTEMPT_ABORT;
    }
}

// Tries exactly one width. Presets the width in out, which attempt_40 replaces with the direction
// it chose, so a request for 40 comes back as 40PLUS or 40MINUS.
attempt_result attempt_width(QON_INFO_T* pqon, int32_t band, int32_t width, int32_t pwr_mode, attempt* out)
{
    out->width = width;
    out->cfreq2_idx = 0;
    switch (width) {
    case QON_CH_BW_40:
        return attempt_40(pqon, band, pwr_mode, out);
    case QON_CH_BW_320:
        return attempt_320(pqon, band, pwr_mode, out);
    case QON_CH_BW_80_PLUS_80: {
        // The first segment has to be found before the second, because its channel is an input to
        // the second search. Both must succeed, or the whole 80+80 attempt falls back.
        out->primary = run_single(pqon, band, width, 0, 0, pwr_mode);
        if (!qon_chan_num_valid(out->primary)) {
            return ATTEMPT_FALLBACK;
        }
        out->cfreq2_idx = run_single(pqon, band, width, 1, out->primary, pwr_mode);
        if (!qon_chan_num_valid(out->cfreq2_idx)) {
            qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR,
                    "Failed to find best secondary 80 MHz channel index with candidate width %s\n", width_text(width));
            return ATTEMPT_FALLBACK;
        }
        return ATTEMPT_OK;
    }
    default:
        out->primary = run_single(pqon, band, width, 0, 0, pwr_mode);
        return ATTEMPT_OK;
    }
}

}  // namespace

// Searches one band under one power mode, from the requested width downwards. Returns 0 with
// selresults filled, or -1 with selresults left as it was. Asked for 80 in 5 GHz with nothing
// usable at 80, it tries both 40 MHz bondings and then 20.
int qon_select_home_channel_perband_per_pwrmode(QON_INFO_T* pqon, int32_t band, int32_t width,
                                                QON_SELRESULT_T* selresults)
{
    assert(pqon != nullptr && "pqon != ((void*)0)");
    assert(selresults != nullptr && "selresults != ((void*)0)");
    const char* band_name = qon_band_name(band);
    // An input carried in the result structure: it must be set before the call, and it is not
    // written here.
    int32_t pwr_mode = selresults->pwr_mode;
    int32_t current = width;
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "Attempting to find best channel with candidate width %s\n",
            width_text(current));
    for (;;) {
        // A width the band cannot carry fails like an unusable one.
        if (band == QON_BAND_2_4G && current > QON_CH_BW_40) {
            current = QON_CH_BW_INVALID;
        }
        attempt a = {};
        attempt_result r = current == QON_CH_BW_INVALID ? ATTEMPT_FALLBACK
                                                        : attempt_width(pqon, band, current, pwr_mode, &a);
        // Both tests are needed, since some attempts report ATTEMPT_OK without looking at the
        // channel they found.
        if (r == ATTEMPT_OK && qon_chan_num_valid(a.primary)) {
            qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "Band %s: Best primary channel is %d\n", band_name, a.primary);
            if (a.width == QON_CH_BW_80_PLUS_80) {
                qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR,
                        "Band %s: Best secondary 80 MHz segment channel index is %d\n", band_name, a.cfreq2_idx);
            }
            if (a.width != width) {
                qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "Band %s: Selected channel width is %s\n", band_name,
                        width_text(a.width));
            }
            const QON_CHAN_STATS_T* st = qon_chan_stats(pqon, band, a.primary);
            selresults->band = band;
            selresults->pri_chan = a.primary;
            // For other widths the field keeps the caller's value; the callers here pass a
            // structure that was zeroed beforehand.
            if (a.width == QON_CH_BW_80_PLUS_80) {
                selresults->cfreq2_idx = a.cfreq2_idx;
            }
            selresults->width = a.width;
            // These figures come from the last evaluation made, which is why the attempts above
            // rerun a winner that was not evaluated last.
            selresults->usability = st->usability;
            selresults->maxregpower = st->tx_maxregpower;
            selresults->puncture_bitmap = st->puncture_bitmap;
            qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "Puncture Bitmap for selected channel %x\n",
                    selresults->puncture_bitmap);
            return 0;
        }
        // A comparison error ends the search at once; narrower widths are not tried.
        if (r == ATTEMPT_ABORT) {
            break;
        }
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "Failed to find best channel with candidate width %s\n",
                width_text(current));
        // In server mode only the requested width is tried, and the choice of another is left to
        // the caller.
        if (qon_get_pdev()->pconf.server_mode) {
            break;
        }
        current = next_width(current);
        if (current == QON_CH_BW_INVALID) {
            break;
        }
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "Attempting to find best channel with candidate width %s\n",
                width_text(current));
    }
    if (qon_get_pdev()->pconf.server_mode) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_SELECTOR,
                "Band %s: Failed to find best channel. Higher layer logic should take a decision.\n", band_name);
    } else {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_SELECTOR, "Band %s: Failed all attempts to find best channel\n", band_name);
    }
    return -1;
}

namespace {

// Chooses where the power mode search starts. QON_PWR_MODE_MAX stands for "no stepping through
// modes" and applies outside 6 GHz or when the radio is not AFC capable.
int32_t first_pwr_mode(QON_INFO_T* pqon, int32_t band)
{
    if (band != QON_BAND_6G || pqon->afc_capable == 0) {
        return QON_PWR_MODE_MAX;
    }
    const QON_CHANNEL_LIST_T& list = pqon->band_info[QON_BAND_6G].chlist;
    // Bounded by the array size as well as by count, so a count that is too large cannot run past
    // the list.
    for (int i = 0; i < list.count && i < QON_MAX_CHANNELS; i++) {
        // pwr_modes is a bit mask indexed by power mode. One channel with the SP bit is enough to
        // start with SP; with none, that pass would be wasted.
        if (list.ch[i].pwr_modes & (1u << QON_PWR_MODE_SP)) {
            return QON_PWR_MODE_SP;
        }
    }
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "No SP channels found, moving to LPI\n");
    return QON_PWR_MODE_LPI;
}

}  // namespace

// Wraps the width search in a search over power modes, in the order SP, LPI, VLP. Widths are the
// inner loop: outside server mode, a request for 80 tries 80, 40 and 20 under SP before it tries
// 80 again under LPI. Returns 0 on the first success and -1 when the modes run out.
int qon_select_home_channel_perband(QON_INFO_T* pqon, int32_t band, int32_t width,
                                    QON_SELRESULT_T* selresults_perband)
{
    const bool afc = band == QON_BAND_6G && pqon->afc_capable != 0;
    int32_t mode = first_pwr_mode(pqon, band);
    memset(selresults_perband, 0, sizeof(*selresults_perband));
    for (;;) {
        if (afc) {
            qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "Attempting to find best channel for %s power mode\n",
                    qon_pwr_mode_name(mode));
        }
        // A failure here is only logged, and the selection still goes ahead for this mode.
        if (qon_set_afc_chan_power_info(pqon, band, selresults_perband, mode) == -1) {
            qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "Unable to fill AFC Channel informationI\n");
        }
        if (qon_select_home_channel_perband_per_pwrmode(pqon, band, width, selresults_perband) == 0) {
            if (afc) {
                qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "Band %s: Selected power mode is %s\n",
                        qon_band_name(band), qon_pwr_mode_name(mode));
            }
            return 0;
        }
        // Without power mode stepping there is just this one attempt.
        if (mode == QON_PWR_MODE_MAX) {
            break;
        }
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "Failed to find best channel for %s power mode\n",
                qon_pwr_mode_name(mode));
        if (mode == QON_PWR_MODE_SP) {
            mode = QON_PWR_MODE_LPI;
        } else if (mode == QON_PWR_MODE_LPI) {
            mode = QON_PWR_MODE_VLP;
        } else {
            break;
        }
    }
    qon_dbg(QON_LOG_MAJOR, QON_MOD_SELECTOR, "Band %s: Failed all attempts to find best power mode\n",
            qon_band_name(band));
    return -1;
}

// Runs the search in every candidate band and keeps the best result. A band whose search or
// scaling fails is skipped. Returns -1, with selresults zeroed, only when no band gives a result.
int qon_select_home_channel_multiband(QON_INFO_T* pqon, int32_t width, QON_SELRESULT_T* selresults)
{
    assert(pqon != nullptr && "pqon != ((void*)0)");
    assert(selresults != nullptr && "selresults != ((void*)0)");
    memset(selresults, 0, sizeof(*selresults));
    QON_SELRESULT_T perband[QON_BAND_MAX];
    memset(perband, 0, sizeof(perband));
    int best = -1;
    uint32_t best_scaled = 0;
    for (int32_t band = QON_BAND_2_4G; band < QON_BAND_MAX; band++) {
        if (!pqon->band_info[band].is_candidate) {
            continue;
        }
        if (qon_select_home_channel_perband(pqon, band, width, &perband[band]) != 0) {
            continue;
        }
        uint32_t scaled = 0;
        // Bands may end on different widths, so the comparison uses the value scaled by width and
        // not the raw usability.
        if (qon_scale_usability_multiband(pqon, perband[band].width, perband[band].usability, &scaled) != 0) {
            continue;
        }
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR,
                "Multi-band best channel selection: Current band: %s, Scaled usability: %u Max reg power: %d\n",
                qon_band_name(band), scaled, perband[band].maxregpower);
        // The first band to succeed is taken as it is, since there is nothing to compare it with
        // yet.
        if (best < 0) {
            best = band;
            best_scaled = scaled;
            continue;
        }
        // Subtracts the smaller from the larger because the values are unsigned and a negative
        // difference would wrap round.
        uint32_t delta = scaled > best_scaled ? scaled - best_scaled : best_scaled - scaled;
        // Lets a slightly less usable band win on power. With multiband_usab_delta at 10, a best
        // of 100 at power 20 loses to a band with 95 at power 24, as the difference of 5 is under
        // the limit. At 85 it would not. Full equality keeps the earlier band.
        bool close_and_stronger = delta < pqon->multiband_usab_delta &&
                                  perband[band].maxregpower > perband[best].maxregpower;
        if (close_and_stronger || scaled > best_scaled) {
            best = band;
            best_scaled = scaled;
        }
    }
    if (best < 0) {
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR, "Failed to find best channel, tried across bands\n");
        return -1;
    }
    *selresults = perband[best];
    qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR,
            "Multi-band best channel selection: Best band: %s, Best primary channel index: %d\n",
            qon_band_name(best), selresults->pri_chan);
    if (selresults->width == QON_CH_BW_80_PLUS_80) {
        qon_dbg(QON_LOG_DEFAULT, QON_MOD_SELECTOR,
                "Multi-band best channel selection: Best band: %s, Best cfreq2 channel index: %d\n",
                qon_band_name(best), selresults->cfreq2_idx);
    }
    return 0;
}

namespace {

// Step 4 of the run: the radio's one candidate band, or QON_BAND_INVALID
// after the message.
int32_t single_band(QON_INFO_T* pqon)
{
    // A negative count is an error. Only a count of exactly one goes on; zero, or two and more,
    // end the run.
    int n = qon_get_num_candidate_bands(pqon);
    if (n < 0) {
        qon_log("qon : %s %d Error when trying to retrieve the number of candidate bands\n\n",
                "qon_scan_and_select_channel", 181);
    } else if (n == 0) {
        qon_log("qon : %s %d No candidate band found\n\n", "qon_scan_and_select_channel", 187);
    } else if (n > 1) {
        qon_log("qon : %s %d Multi-band scenarios not handled\n\n", "qon_scan_and_select_channel", 194);
    } else {
        int32_t band = qon_get_single_candidate_band(pqon);
        if (band != QON_BAND_INVALID) {
            return band;
        }
        qon_log("qon : %s %d Error when trying to retrieve single candidate band\n\n",
                "qon_scan_and_select_channel", 201);
    }
    return QON_BAND_INVALID;
}

// Applies the published best_* fields, so qon_store_best_selection must have run first. Stops at
// the first interface that fails and returns 0; the interfaces before it keep their new setting.
int configure_vaps(QON_INFO_T* pqon)
{
    for (int i = 0; i < pqon->num_vaps && i < QON_MAX_VAPS; i++) {
        const char* vap = pqon->vap_ifnames[i];
        qon_dbg(QON_LOG_MAJOR, QON_MOD_SELECTOR, "Configuring the best primary channel %d for %s\n",
                pqon->best_channel, vap);
        if (pqon->best_width == QON_CH_BW_80_PLUS_80) {
            qon_dbg(QON_LOG_MAJOR, QON_MOD_SELECTOR, "Configuring the best secondary 80 MHz channel index %d for %s\n",
                    pqon->best_cfreq2_idx, vap);
        }
        if (qon_wal_set_width_and_channel(pqon, vap) != 1) {
            qon_log("qon : %s %d Could not set width/channel\n\n", "qon_scan_and_select_channel", 259);
            return 0;
        }
    }
    return 1;
}

}  // namespace

// Copies a result into the fields that other code reads. The run calls it with the selection lock
// held, so that band, channel and width change together.
void qon_store_best_selection(QON_INFO_T* pqon, const QON_SELRESULT_T& result)
{
    pqon->best_band = result.band;
    pqon->best_channel = result.pri_chan;
    // For other widths best_cfreq2_idx keeps an older value, so readers must check best_width
    // before using it.
    if (result.width == QON_CH_BW_80_PLUS_80) {
        pqon->best_cfreq2_idx = result.cfreq2_idx;
    }
    pqon->best_width = result.width;
}

// Carries out one complete run. Returns 0 when it finishes, 1 when there are no earlier scan
// results to reuse, 2 when the 802.11 scan was cancelled and 3 on other failures. A run that finds
// no channel can still return 0, so callers must look at best_channel as well.
int qon_scan_and_select_channel(QON_INFO_T* pqon, int apply)
{
    QON_DEV_T* pdev = qon_get_pdev();
    // The result is published once it is known: a channel-set reading the
    // radio meanwhile sees the previous choice, never a 0 in passing.
    QON_SELRESULT_T result;
    memset(&result, 0, sizeof(result));
    // With scan_type 0 nothing new is measured, so results from an earlier run are required.
    if (!pqon->scan_results_valid && pqon->scan_type == 0) {
        qon_log("qon : %s %d No previous scan results available\n", "qon_scan_and_select_channel", 148);
        return 1;
    }
    if (pqon->scan_type != 0) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_SELECTOR, "Carrying out initialization\n");
        if (qon_selector_init(pqon) != 1) {
            qon_dbg(QON_LOG_MAJOR, QON_MOD_SELECTOR, "Selector initialization failed\n");
            return 3;
        }
        if (pqon->scan_type & 1) {
            qon_dbg(QON_LOG_MAJOR, QON_MOD_SELECTOR, "Carrying out 802.11 scan....\n");
            int r = qon_wal_do_80211_scan(pqon);
            if (r == -2) {
                qon_log("qon : %s %d 802.11 scan was cancelled...\n", "qon_scan_and_select_channel", 166);
                return 2;
            }
            if (r != 0) {
                qon_log("qon : %s %d 802.11 scan failed...\n", "qon_scan_and_select_channel", 169);
                return 3;
            }
            // Lets a later run with scan_type 0 select again from these results.
            pqon->scan_results_valid = 1;
        }
    }
    int32_t band = single_band(pqon);
    if (band == QON_BAND_INVALID) {
        return 3;
    }
    if (pqon->scan_type & 1) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_SELECTOR, "Get channel info from vendor survey...\n");
        // The survey is read only when chanload_enab is set, and only then can it fail the run.
        if (pdev->pconf.chanload_enab && qon_wal_get_chan_vendorsurvey_info(pqon, band) != 1) {
            qon_log("qon : %s %d Cannot get channel info from vendor survey...\n", "qon_scan_and_select_channel", 213);
            return 3;
        }
    }
    // Has to wait until the band is known, because the spectral scan is done for 2.4 GHz only.
    if (band == QON_BAND_2_4G && (pqon->scan_type & 2)) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_SELECTOR, "Carrying out spectral scan...\n");
        // Asks for the channel to be restored only when apply is 0; otherwise the run sets a
        // channel itself further down.
        if (qon_selection_spectral_scan(pqon, !apply) != 1) {
            qon_log("qon : %s %d Spectral scan failed...\n", "qon_scan_and_select_channel", 225);
            return 3;
        }
        pqon->scan_results_valid = 1;
    }
    qon_dbg(QON_LOG_MAJOR, QON_MOD_SELECTOR, "Selecting the best channel...\n");
    // The slow search works on the local result, outside the lock, so readers of the best_* fields
    // are not held up by it.
    bool selected = qon_select_home_channel_perband_per_pwrmode(pqon, band, pqon->channel_width, &result) == 0;
    {
        // The inner block limits the lock to the publishing step and ends it before the interfaces
        // are configured.
        qon_selection_lock hold;
        if (selected) {
            qon_store_best_selection(pqon, result);
        } else {
            // Channel 0 marks the lack of a choice; the other best_* fields keep their earlier
            // values.
            pqon->best_channel = 0;
        }
    }
    // With no channel found the interfaces are left alone, even when apply is set.
    if (apply && pqon->best_channel > 0 && !configure_vaps(pqon)) {
        return 3;
    }
    qon_dbg(QON_LOG_MAJOR, QON_MOD_SELECTOR,
            "Indicating to driver that external channel selection is no longer in progress...\n");
    // Ends the indication that qon_selector_init gave to the driver. If this call fails, the run
    // reports 3 although the selection has been published.
    return qon_clear_ext_acs_indication(pdev, pqon->dev_ifname) ? 0 : 3;
}

// Returns 1 on success, and also when the radio has no spectral capability, so that the run goes
// on with the scan data it has instead of failing.
int qon_selection_spectral_scan(QON_INFO_T* pqon, int restore_channel)
{
    spectral_caps caps;
    memset(&caps, 0, sizeof(caps));
    if (qon_wal_get_spectral_capabilities(pqon, &caps) == 1) {
        return qon_do_spectral_scan(pqon, 0, restore_channel);
    }
    static std::atomic<bool> told{false};
    // The exchange lets just one caller see false, so the message appears once per process, even
    // with several radios or threads.
    if (!told.exchange(true)) {
        qon_dbg(QON_LOG_MAJOR, QON_MOD_SELECTOR,
                "No spectral capability: selecting without spectral interference data\n");
    }
    return 1;
}
