/*
 * Builds synthetic radios for 2.4, 5 and 6 GHz and drives the channel selection over them. Each
 * scene in the closing table pairs a builder, which returns a fresh world, with a runner, which
 * makes the selection calls on it. Runners pass their results through one helper that hands them
 * to an optional callback, so a caller can look at the world after each selection and not just at
 * the last one.
 */
#include "selector_bench_scenes.h"

#include "qon_selector.h"
#include "qon_selector_run.h"

namespace {

// The APs crowd the upper channels; the lower ones stay clear enough that
// the wide candidates there run the whole span arithmetic.
std::vector<scene_chan> crowded_upper(const std::vector<int32_t>& channels, int32_t first_busy, int aps)
{
    std::vector<int32_t> busy;
    std::vector<scene_chan> rows;
    for (int32_t c : channels) {
        if (c >= first_busy) {
            busy.push_back(c);
        } else {
            // Free time grows slightly with the channel number, 50360 for 36 and 50640 for 64, so
            // no two clear channels tie on it.
            rows.push_back({.chan = c, .free_time = 50000u + static_cast<uint32_t>(c) * 10u});
        }
    }
    std::vector<scene_chan> crowd = busy_neighbourhood(busy, aps);
    rows.insert(rows.end(), crowd.begin(), crowd.end());
    return rows;
}

// Every channel supports all three power modes but a few: those without SP
// are punctured under standard power, and a noisy one is punctured too.
void set_power_modes(selector_world& w)
{
    QON_CHANNEL_LIST_T& list = w.pqon()->band_info[QON_BAND_6G].chlist;
    for (int i = 0; i < list.count; i++) {
        QON_CHANNEL_T& ch = list.ch[i];
        // Goes by position in the list, not by channel number. Index 3 gets 0x5 and index 5 gets
        // 0x3; an index such as 38 meets both tests and gets 0x5, as that one comes first.
        ch.pwr_modes = (i % 7 == 3) ? 0x5 : (i % 11 == 5) ? 0x3 : 0x7;
        ch.maxregpower_lpi = 18;
        ch.maxregpower_sp = 30;
        ch.maxregpower_vlp = 14;
    }
    w.stats(41).noise_floor = -80;
}

int32_t observed(int32_t result, const selection_observer& after)
{
    // An empty callback is skipped, as calling an empty std::function would throw.
    if (after) {
        after(result);
    }
    return result;
}

}  // namespace

std::unique_ptr<selector_world> scene_24g_all_widths()
{
    std::vector<scene_chan> chans = busy_neighbourhood(13, 60);
    // Changed by row index, so the neighbourhood must have at least eleven rows.
    chans[2].intf = QON_INTF_MWO;
    chans[8].free_time = 30000;
    chans[10].grade = 80;
    return std::make_unique<selector_world>(
        radio_scene{.chan_count = 13, .chans = chans, .policy = {.rep_txpower_policy = 1}});
}

int32_t run_24g_all_widths(selector_world& w, const selection_observer& after)
{
    int32_t result = -1;
    for (int32_t width : {QON_CH_BW_20, QON_CH_BW_40PLUS, QON_CH_BW_40MINUS}) {
        result = observed(qon_select_best_chan_2_4ghz(w.pqon(), width), after);
    }
    return result;
}

std::unique_ptr<selector_world> scene_5g_all_widths()
{
    auto w = std::make_unique<selector_world>(radio_scene{.band = QON_BAND_5G,
                                                          .phy = QON_PHY_SPEC_11AC,
                                                          .channels = channels_5g(),
                                                          .chans = crowded_upper(channels_5g(), 100, 128),
                                                          .policy = {.rep_txpower_policy = 1, .dfs_domain = 2}});
    w->stats(44).noise_floor = -80;
    // Overrides the 50560 that crowded_upper gives channel 56, which makes it the exception among
    // the clear channels.
    w->stats(56).free_time = 30000;
    return w;
}

int32_t run_5g_all_widths(selector_world& w, const selection_observer& after)
{
    for (int32_t width : {QON_CH_BW_20, QON_CH_BW_40PLUS, QON_CH_BW_40MINUS, QON_CH_BW_80, QON_CH_BW_160}) {
        // These results reach the callback only; the function returns the one for the second 80+80
        // segment.
        observed(qon_select_best_chan_5_or_6ghz(w.pqon(), QON_BAND_5G, width, 0, 0, QON_PWR_MODE_MAX), after);
    }
    // The primary segment has to be chosen first, because its channel is an argument of the second
    // segment's selection.
    int32_t primary = observed(
        qon_select_best_chan_5_or_6ghz(w.pqon(), QON_BAND_5G, QON_CH_BW_80_PLUS_80, 0, 0, QON_PWR_MODE_MAX), after);
    return observed(
        qon_select_best_chan_5_or_6ghz(w.pqon(), QON_BAND_5G, QON_CH_BW_80_PLUS_80, 1, primary, QON_PWR_MODE_MAX),
        after);
}

std::unique_ptr<selector_world> scene_6g_320()
{
    auto w = std::make_unique<selector_world>(radio_scene{.band = QON_BAND_6G,
                                                          .phy = QON_PHY_SPEC_11BEA,
                                                          .channels = channels_6g(),
                                                          .chans = crowded_upper(channels_6g(), 129, 128),
                                                          .policy = {.afc_capable = 1}});
    // Edits the channel list inside the finished world, so it can only run after construction.
    set_power_modes(*w);
    return w;
}

int32_t run_6g_320(selector_world& w, const selection_observer& after)
{
    QON_SELRESULT_T result{};
    int32_t last = -1;
    for (int32_t mode : {QON_PWR_MODE_SP, QON_PWR_MODE_LPI, QON_PWR_MODE_VLP}) {
        // Set anew for each mode before its selections, so that they run against the power data of
        // the mode they ask for. Seven selections follow per mode, 21 in all.
        qon_set_afc_chan_power_info(w.pqon(), QON_BAND_6G, &result, mode);
        for (int32_t width : {QON_CH_BW_20, QON_CH_BW_40PLUS, QON_CH_BW_40MINUS, QON_CH_BW_80, QON_CH_BW_160}) {
            last = observed(qon_select_best_chan_5_or_6ghz(w.pqon(), QON_BAND_6G, width, 0, 0, mode), after);
        }
        for (int seg : {0, 1}) {
            last = observed(qon_select_best_chan_5_or_6ghz(w.pqon(), QON_BAND_6G, QON_CH_BW_320, seg, 0, mode), after);
        }
    }
    return last;
}

int32_t run_home_6g(selector_world& w, const selection_observer& after, QON_SELRESULT_T* result)
{
    // Takes the result when the caller passes no structure, and is then dropped.
    QON_SELRESULT_T own{};
    QON_SELRESULT_T* out = result != nullptr ? result : &own;
    return observed(qon_select_home_channel_perband(w.pqon(), QON_BAND_6G, QON_CH_BW_320, out), after);
}

const std::vector<selector_bench_scene>& selector_bench_scenes()
{
    // Built once, on the first call, so the returned reference stays valid. The lambda is needed
    // because run_home_6g has a third parameter, and its default is lost when the function is used
    // as a pointer.
    static const std::vector<selector_bench_scene> scenes = {
        {"Select24GAllWidths", QON_BAND_2_4G, scene_24g_all_widths, run_24g_all_widths},
        {"Select5GAllWidths", QON_BAND_5G, scene_5g_all_widths, run_5g_all_widths},
        {"Select6G320", QON_BAND_6G, scene_6g_320, run_6g_320},
        {"SelectHome6G", QON_BAND_6G, scene_6g_320,
         [](selector_world& w, const selection_observer& after) { return run_home_6g(w, after); }},
    };
    return scenes;
}
