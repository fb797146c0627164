// 5 and 6 GHz selection scenarios: each row builds a band with one
// arrangement of OBSS APs, DFS and off-channel CAC, exclusions, unsupported
// widths or power modes, free time and power, and says which channel wins,
// the usability (and puncture pattern) of the channels that tell, and why
// the rejected ones were rejected (read back from the selection dump).
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "qon_log.h"
#include "qon_selector.h"
#include "selector_edits.h"
#include "selector_fixture.h"
#include "selector_test_support.h"
#include "test_support.h"

namespace {

using chan_values = std::vector<std::pair<int32_t, uint16_t>>;

// One row of the table. A channel missing from usability or punctured is not compared, but one
// missing from rejected must have come through without a rejection, so each row accounts for the
// whole band.
struct scenario {
    const char* name;
    radio_scene scene;
    int32_t width;
    int expected;
    chan_values usability;
    chan_codes rejected = {};       // every other candidate: not rejected
    // Bit 0 stands for the lowest channel of the block and each next bit for the channel 20 MHz
    // up. In 36..48 channel 48 gives 0x8, and in 36..64 channel 60 gives 0x40. In 1..61 the
    // pattern 0x3000 covers 49 and 53, although just 49 lacks the power mode.
    chan_values punctured = {};     // puncture patterns left in the channel table
    // Handed to the selection as it stands. In the 6 GHz rows at 320 MHz, 0 takes the blocks that
    // start at channel 1 and 1 those that start at 33, so channels 1 to 29 then have no block.
    int seg = 0;
    // QON_PWR_MODE_MAX stands for no particular mode; the test then skips the power setup.
    int32_t pwr_mode = QON_PWR_MODE_MAX;
};

// Names the row in gtest's failure output in place of the raw bytes of the struct.
void PrintTo(const scenario& s, std::ostream* os)
{
    *os << s.name;
}

constexpr int32_t g5 = QON_BAND_5G;
constexpr int32_t g6 = QON_BAND_6G;
constexpr int32_t ac = QON_PHY_SPEC_11AC;
constexpr int32_t axa = QON_PHY_SPEC_11AXA;
constexpr int32_t bea = QON_PHY_SPEC_11BEA;
constexpr int32_t w20 = QON_CH_BW_20;
constexpr int32_t w40p = QON_CH_BW_40PLUS;
constexpr int32_t w40m = QON_CH_BW_40MINUS;
constexpr int32_t w80 = QON_CH_BW_80;
constexpr int32_t w160 = QON_CH_BW_160;
constexpr int32_t w8080 = QON_CH_BW_80_PLUS_80;
constexpr int32_t w320 = QON_CH_BW_320;

// channels is the list the radio offers, while chans holds rows for those channels that differ
// from a quiet one. band5(phy) without more is therefore a full, quiet 5 GHz band.
radio_scene band5(int32_t phy, std::vector<scene_chan> chans = {}, scene_policy policy = {},
                  std::vector<int32_t> channels = channels_5g())
{
    return {.band = g5, .phy = phy, .channels = std::move(channels), .chans = std::move(chans), .policy = policy};
}

// 6 GHz scenes mark every channel a preferred scanning channel unless said
// otherwise, so the non-PSC penalty stays out of the arithmetic.
radio_scene band6(int32_t phy, std::vector<scene_chan> chans = {}, scene_policy policy = {},
                  std::vector<int32_t> channels = channels_6g(), uint16_t flagext = QON_CHAN_FLAGEXT_PSC)
{
    return {.band = g6,
            .phy = phy,
            .channels = std::move(channels),
            .chan_flagext = flagext,
            .chans = std::move(chans),
            .policy = policy};
}

// Every channel supports every 6 GHz power mode but the exceptions.
std::vector<scene_chan> power_modes(const std::vector<int32_t>& chans, std::vector<std::pair<int32_t, uint16_t>> except)
{
    std::vector<scene_chan> rows;
    for (int32_t c : chans) {
        // One bit for each power mode, as the rows of the table show: without bit 0 (0x6) a
        // channel is rejected under QON_PWR_MODE_LPI, without bit 1 (0x5) it is lost under
        // QON_PWR_MODE_SP, and without bit 2 (0x3) under QON_PWR_MODE_VLP.
        uint16_t bits = 0x7;
        for (auto [chan, b] : except) {
            // An exception replaces the whole set of bits; it does not take bits away from 0x7. If
            // a channel had two exceptions, the later one would win.
            bits = chan == c ? b : bits;
        }
        rows.push_back({.chan = c, .edit = modes(bits)});
    }
    return rows;
}

// Gives the channels in chans one code and puts the entries of more behind them. A channel may be
// in both: 48 is in upper_of_pairs_5g and again in more where a row excludes it, so its incap
// entry comes first and its QON_REJ_PRI_EXCL entry second.
chan_codes all_with(const std::vector<int32_t>& chans, QON_REJ_CODE_T code, chan_codes more = {})
{
    chan_codes out;
    for (int32_t c : chans) {
        out.push_back({c, code});
    }
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

// Channels without the capability a width needs, in the fixture's bands.
const std::vector<int32_t> upper_of_pairs_5g = {40, 48, 56, 64, 104, 112, 120, 128, 136, 144, 153, 161, 165};
// 165 is in this list and in upper_of_pairs_5g, as it has no partner on either side.
const std::vector<int32_t> lower_of_pairs_5g = {36, 44, 52, 60, 100, 108, 116, 124, 132, 140, 149, 157, 165};
const std::vector<int32_t> no_80_5g = {165};
const std::vector<int32_t> no_160_5g = {132, 136, 140, 144, 149, 153, 157, 161, 165};
// With blocks laid from channel 1 the last one ends at 189, so 193 and up have none. With seg 1
// the blocks run from 33 to 221, and that row lists 1 to 29 and 225 to 233 instead.
const std::vector<int32_t> no_320_6g = channel_range(193, 233);

constexpr QON_REJ_CODE_T incap = QON_REJ_PRI_INCAP;
constexpr uint16_t quiet_80 = 65534;     // 50 % of 65535 twice, each truncated
// Each share is cut to a whole number before the sum: 22937 + 22937 + 19660 = 65534, one short of
// 65535.
constexpr uint16_t quiet_160 = 65534;    // 35 %, 35 %, 30 %
// 6553 + 9830 + 16383 + 32767 = 65533, so the four truncations cost two.
constexpr uint16_t quiet_320 = 65533;    // 10 %, 15 %, 25 %, 50 %

class Select5G6G : public ::testing::TestWithParam<scenario> {};

TEST_P(Select5G6G, PicksTheChannelTheRulesGive)
{
    const scenario& s = GetParam();
    selector_world w(s.scene);
    test_support::temp_dir dir;
    ASSERT_TRUE(w.enable_dump(dir.path() + "/sel.csv"));
    // A row with a power mode needs the band's power info set for that mode before the selection
    // runs. ASSERT ends the case if that fails, since the selection would then be judged on a
    // setup the row does not describe.
    if (s.pwr_mode != QON_PWR_MODE_MAX) {
        QON_SELRESULT_T res{};
        ASSERT_EQ(qon_set_afc_chan_power_info(w.pqon(), w.band(), &res, s.pwr_mode), 0);
    }

    EXPECT_EQ(qon_select_best_chan_5_or_6ghz(w.pqon(), w.band(), s.width, s.seg, 0, s.pwr_mode), s.expected);
    for (auto [chan, usab] : s.usability) {
        EXPECT_EQ(w.usability(chan), usab) << "channel " << chan;
    }
    for (auto [chan, bitmap] : s.punctured) {
        EXPECT_EQ(w.stats(chan).puncture_bitmap, bitmap) << "channel " << chan;
    }
    // The candidates are the whole channel list of the band, whatever the width, so the dump must
    // hold a decision for all of them. Channels that cannot carry the width appear with incap,
    // unless the row's mask switches that code off.
    expect_dump_decisions(dir.path() + "/sel.csv", static_cast<size_t>(w.pqon()->band_info[w.band()].chlist.count),
                          s.rejected, s.expected);
}

// At 160 MHz the shares of 35 %, 35 % and 30 % belong to growing PPDU widths, and an AP lowers the
// shares it reaches. With one AP on 44, channel 52 loses half of the last share alone: 22937 +
// 22937 + 9830 = 55704. Channel 44 itself loses half of all three: 11468 + 11468 + 9830 = 32766.
// For 36, 40 and 48 the AP lies elsewhere in their primary 80 MHz, which rejects them outright.
const scenario scenarios[] = {
    // 20 MHz: the APs on the channel and its two neighbours in the list.
    {"w20_quiet_first_in_list_order", band5(ac), w20, 36, {{36, 65535}, {64, 65535}, {165, 65535}}},
    {"w20_neighbours_share", band5(ac, {{.chan = 40, .obss = 1}}), w20, 48,
     {{36, 32767}, {40, 32767}, {44, 32767}, {48, 65535}}},
    {"w20_a_gap_in_the_list_is_no_neighbour", band5(ac, {{.chan = 100, .obss = 1}}), w20, 36,
     {{64, 65535}, {100, 32767}, {104, 32767}, {108, 65535}}},
    // Weights that are no whole numbers are summed in position order (36,
    // 40, 44): 0.1 + 0.4 + 0.2 + 1 is 1.7, 65535 / 1.7 = 38550. Summing the
    // two neighbours first gives 1.7000000000000002 and 38549.
    {"w20_presence_summed_in_position_order",
     band5(ac, {{.chan = 36, .obss = 0.1}, {.chan = 40, .obss = 0.4}, {.chan = 44, .obss = 0.2}}), w20, 52,
     {{40, 38550}, {52, 65535}}},
    {"w20_primary_checks",
     band5(ac,
           {{.chan = 36, .excluded = true},
            {.chan = 40, .blocked = true},
            {.chan = 44, .sec20 = 1},
            {.chan = 48, .edit = sec40_of(1)},
            {.chan = 52, .edit = ocac_pending()},
            {.chan = 60, .edit = sec40_of(0, 1)}},
           {.dfs_domain = 2}),
     w20, 56, {{36, 0}, {44, 0}, {56, 65535}, {116, 65535}, {120, 0}, {132, 65535}},
     {{36, QON_REJ_PRI_EXCL},
      {40, QON_REJ_PRI_EXCL},
      {44, QON_REJ_PRI_ON_SEC20},
      {48, QON_REJ_PRI_ON_SEC40},
      {52, QON_REJ_PRI_OCAC},
      {60, QON_REJ_PRI_ON_SEC40},
      {120, QON_REJ_PRI_ETSI},
      {124, QON_REJ_PRI_ETSI},
      {128, QON_REJ_PRI_ETSI}}},
    {"w20_weather_radar_only_in_etsi", band5(ac, {}, {.dfs_domain = 1}), w20, 36, {{120, 65535}}},
    {"w20_noise_floor_7_db_lower_above_140",
     band5(ac, {{.chan = 36, .nf = -80}, {.chan = 149, .nf = -90}, {.chan = 153, .nf = -91}, {.chan = 157, .nf = -93}}),
     w20, 40, {{36, 0}, {40, 65535}, {149, 0}, {153, 0}, {157, 65535}},
     {{36, QON_REJ_PRI_CW}, {149, QON_REJ_PRI_CW}, {153, QON_REJ_PRI_CW}}},
    {"w20_noise_floor_test_off", band5(ac, {{.chan = 36, .nf = -80}}, {.nf_enab = 0}), w20, 36, {{36, 65535}}},
    {"w20_load_and_penalised_baseline",
     band5(ac, {{.chan = 36, .free_time = 30000}, {.chan = 40, .free_time = 50000, .baseline = 32768}}), w20, 44,
     {{36, 30000}, {40, 25000}, {44, 65535}}},
    {"w20_spatial_reuse_counts_the_span_only", band5(ac, {{.chan = 36, .obss = 1, .srp = 1}}), w20, 44,
     {{36, 16383}, {40, 32767}, {44, 65535}}},
    {"w20_grade", band5(ac, {{.chan = 36, .grade = 50}}), w20, 40, {{36, 32767}, {40, 65535}}},
    {"w20_pcl_weight", {.band = g5, .phy = ac, .channels = channels_5g(), .pcl = {{5180, 255}, {5200, 200}}}, w20,
     36, {{36, 65535}, {40, 65535 - 55 * 128}, {44, 32895}}},
    {"w20_tie_goes_to_the_higher_tx_power",
     band5(ac,
           {{.chan = 36, .free_time = 40000, .edit = power(23, 30)},
            {.chan = 149, .free_time = 40000, .edit = power(30, 30)}},
           {}, {36, 149}),
     w20, 149, {{36, 40000}, {149, 40000}}},
    {"w20_tx_power_is_the_lower_of_regulatory_and_driver",
     band5(ac,
           {{.chan = 36, .free_time = 40000, .edit = power(23, 30)},
            {.chan = 149, .free_time = 40000, .edit = power(30, 22)}},
           {}, {36, 149}),
     w20, 36, {{36, 40000}, {149, 40000}}},

    // 40 MHz: the secondary 20 MHz channel and the channels next to the pair.
    {"w40plus_quiet", band5(ac), w40p, 36, {{36, 65535}, {44, 65535}}, all_with(upper_of_pairs_5g, incap)},
    {"w40plus_obss_primary_on_the_secondary", band5(ac, {{.chan = 40, .obss = 1}}), w40p, 52,
     {{36, 0}, {44, 32767}, {52, 65535}}, all_with(upper_of_pairs_5g, incap, {{36, QON_REJ_BND_ON_PRI20}})},
    {"w40plus_excluded_secondary", band5(ac, {{.chan = 48, .excluded = true}}), w40p, 36, {{44, 0}},
     all_with(upper_of_pairs_5g, incap, {{44, QON_REJ_BND_EXCL}, {48, QON_REJ_PRI_EXCL}})},
    {"w40plus_noisy_secondary_rejects", band5(ac, {{.chan = 40, .nf = -80}}), w40p, 44, {{36, 0}, {44, 65535}},
     all_with(upper_of_pairs_5g, incap, {{36, QON_REJ_BND_CW}})},
    {"w40plus_weather_radar_secondary", band5(ac, {}, {.dfs_domain = 2}), w40p, 36, {{116, 0}, {132, 65535}},
     all_with(upper_of_pairs_5g, incap,
              {{116, QON_REJ_BND_ETSI}, {120, QON_REJ_PRI_ETSI}, {124, QON_REJ_PRI_ETSI}, {128, QON_REJ_PRI_ETSI}})},
    {"w40plus_cac_pending_secondary", band5(ac, {{.chan = 104, .edit = ocac_pending()}}), w40p, 36, {{100, 0}},
     all_with(upper_of_pairs_5g, incap, {{100, QON_REJ_BND_OCAC}, {104, QON_REJ_PRI_OCAC}})},
    {"w40minus_obss_primary_on_the_secondary", band5(ac, {{.chan = 36, .obss = 1}}), w40m, 48, {{40, 0}, {48, 65535}},
     all_with(lower_of_pairs_5g, incap, {{40, QON_REJ_BND_ON_PRI20}})},

    // 80 MHz: the primary 40 MHz, the secondary 40 MHz and the channel next
    // to the primary 40 MHz.
    {"w80_quiet", band5(ac), w80, 36, {{36, quiet_80}, {161, quiet_80}}, all_with(no_80_5g, incap)},
    {"w80_adjacent_channel_counts_next_to_the_primary_40_only", band5(ac, {{.chan = 52, .obss = 1}}), w80, 36,
     {{36, quiet_80},
      {40, quiet_80},
      {44, 27305},
      {48, 27305},
      {52, 32766},
      {56, 32766},
      {60, 49150},
      {64, 49150}},
     all_with(no_80_5g, incap)},
    {"w80_excluded_bonding_channel", band5(ac, {{.chan = 48, .excluded = true}}), w80, 52,
     {{36, 0}, {44, 0}, {52, quiet_80}},
     all_with(no_80_5g, incap,
              {{36, QON_REJ_BND_EXCL}, {40, QON_REJ_BND_EXCL}, {44, QON_REJ_BND_EXCL}, {48, QON_REJ_PRI_EXCL}})},
    {"w80_noisy_bonding_channel_rejects_without_puncturing", band5(ac, {{.chan = 48, .nf = -80}}), w80, 52,
     {{36, 0}, {52, quiet_80}},
     all_with(no_80_5g, incap,
              {{36, QON_REJ_BND_CW}, {40, QON_REJ_BND_CW}, {44, QON_REJ_BND_CW}, {48, QON_REJ_PRI_CW}})},
    {"w80_weather_radar_block", band5(ac, {}, {.dfs_domain = 2}), w80, 36, {{116, 0}, {132, quiet_80}},
     all_with(no_80_5g, incap,
              {{116, QON_REJ_BND_ETSI}, {120, QON_REJ_PRI_ETSI}, {124, QON_REJ_PRI_ETSI}, {128, QON_REJ_PRI_ETSI}})},
    {"w80_incapable_primary", band5(ac, {{.chan = 52, .edit = clear_flags(all_80_bits)}}), w80, 36,
     {{52, 0}, {56, quiet_80}}, all_with(no_80_5g, incap, {{52, incap}})},
    {"w80_no_block_around_the_primary_is_unusable",
     band5(ac,
           {{.chan = 52, .edit = all_of({clear_flags(all_80_bits), [](QON_CHANNEL_T& ch, QON_CHAN_STATS_T&,
                                                                       QON_CHAN_CTRL_T&) { ch.cfreq_80 = 0; }})}},
           {.rej_mask = without_code(QON_REJ_PRI_INCAP)}),
     w80, 36, {{52, 0}, {56, quiet_80}, {165, 0}}},
    {"w80_measured_minima_of_the_40_and_the_80",
     band5(ac, {{.chan = 36, .free_time = 40000}, {.chan = 40, .free_time = 60000}, {.chan = 44, .free_time = 20000}}),
     w80, 52, {{36, 30000}, {40, 30000}, {44, 20000}, {48, 20000}, {52, quiet_80}}, all_with(no_80_5g, incap)},
    {"w80_spatial_reuse_over_the_span", band5(ac, {{.chan = 44, .obss = 1, .srp = 1}}), w80, 52,
     {{36, 24575}, {40, 24575}, {44, 16383}, {48, 16383}, {52, quiet_80}}, all_with(no_80_5g, incap)},
    {"w80_eht_punctures_a_noisy_channel",
     band5(bea, {{.chan = 48, .nf = -80}}, {}, channel_range(36, 48)), w80, 36,
     {{36, 37682}, {40, 37682}, {44, 26214}, {48, 0}}, {{48, QON_REJ_PRI_CW}}, {{36, 0x8}, {40, 0x8}, {44, 0x8}}},
    {"w80_no_pattern_without_the_primary_leaves_nothing",
     band5(bea, {{.chan = 40, .nf = -80}, {.chan = 44, .nf = -80}}, {}, channel_range(36, 48)), w80, -1,
     {{36, 0}, {48, 0}}, {{40, QON_REJ_PRI_CW}, {44, QON_REJ_PRI_CW}}},
    {"w80_secondary_20_of_an_eht_radio_counts_in_the_primary_40",
     band5(bea, {{.chan = 40, .obss = 1}}, {}, channel_range(36, 64)), w80, 52,
     {{36, 32766}, {40, 32766}, {44, 49150}, {52, quiet_80}}},
    {"w80_without_a_secondary_20_only_the_primary_counts",
     band5(bea, {{.chan = 36, .edit = clear_flags(QON_CHAN_FLAG_EHT40PLUS)}, {.chan = 40, .obss = 1}}, {},
           channel_range(36, 48)),
     w80, 36, {{36, quiet_80}, {40, 32766}}},

    // 160 MHz: the primary 80 MHz may hold no OBSS primary; the secondary 80
    // MHz and the channels beyond count by the PPDU widths they affect.
    {"w160_quiet", band5(ac), w160, 36, {{36, quiet_160}, {128, quiet_160}}, all_with(no_160_5g, incap)},
    {"w160_obss_in_the_primary_80", band5(ac, {{.chan = 44, .obss = 1}}), w160, 100,
     {{36, 0}, {40, 0}, {44, 32766}, {48, 0}, {52, 55704}, {64, 55704}, {100, quiet_160}},
     all_with(no_160_5g, incap,
              {{36, QON_REJ_SEC40_TAKEN}, {40, QON_REJ_SEC40_TAKEN}, {48, QON_REJ_SEC20_TAKEN}})},
    {"w160_secondary_40_not_counted_with_its_code_off",
     band5(ac, {{.chan = 44, .obss = 1}}, {.rej_mask = without_code(QON_REJ_SEC40_TAKEN)}), w160, 36,
     {{36, quiet_160}, {40, quiet_160}, {44, 32766}, {48, 0}, {52, 55704}},
     all_with(no_160_5g, incap, {{48, QON_REJ_SEC20_TAKEN}})},
    {"w160_160_mhz_ap_beyond_the_primary_80", band5(ac, {{.chan = 52, .edit = aps(ap_width::w160, 1)}}), w160, 100,
     {{36, 32766}, {48, 32766}, {52, 32766}, {56, 0}, {60, 0}, {100, quiet_160}},
     all_with(no_160_5g, incap,
              {{56, QON_REJ_SEC20_TAKEN}, {60, QON_REJ_SEC40_TAKEN}, {64, QON_REJ_SEC40_TAKEN}})},
    {"w160_secondary_80_count_of_an_8080_ap",
     band5(ac, {{.chan = 36, .edit = [](QON_CHANNEL_T& ch, QON_CHAN_STATS_T&, QON_CHAN_CTRL_T&) {
                     // Sets this one count by hand, with no AP primary on the channel. Channel 36
                     // drops to 32766, as if an AP were on it, while 40 in the same 80 MHz keeps
                     // quiet_160. 52 and 56, in the other 80 MHz, lose half of the 160 MHz share
                     // alone and get 55704.
                     ch.num_sec80_80p80 = 1;
                 }}}),
     w160, 40, {{36, 32766}, {40, quiet_160}, {52, 55704}, {56, 55704}}, all_with(no_160_5g, incap)},
    {"w160_adjacent_channels_by_reach_6g", band6(axa, {{.chan = 65, .obss = 1}}), w160, 1,
     {{1, quiet_160},
      {33, 55704},
      {37, 55704},
      {45, 55704},
      {49, 44235},
      {53, 44235},
      {57, 32766},
      {61, 32766},
      {65, 32766},
      {69, 0},
      {81, 55704}},
     {{69, QON_REJ_SEC20_TAKEN}, {73, QON_REJ_SEC40_TAKEN}, {77, QON_REJ_SEC40_TAKEN}, {225, incap}, {229, incap},
      {233, incap}}},
    {"w160_eht_punctures_a_noisy_channel", band5(bea, {{.chan = 60, .nf = -80}}, {}, channel_range(36, 64)), w160,
     36, {{36, 40140}, {48, 40140}, {52, 28669}, {56, 28669}, {60, 0}, {64, 22935}}, {{60, QON_REJ_PRI_CW}},
     {{36, 0x40}, {52, 0x40}, {64, 0x40}}},

    // 320 MHz in 6 GHz: the two block grids, the other 160 MHz half, and
    // channels a power mode cannot use punctured under standard power.
    {"w320_quiet", band6(bea), w320, 1, {{1, quiet_320}, {189, quiet_320}}, all_with(no_320_6g, incap)},
    {"w320_obss_on_1_rejects_37_on_its_side_of_47", band6(bea, {{.chan = 1, .obss = 1}}), w320, 65,
     {{1, 32765}, {5, 0}, {17, 40957}, {29, 40957}, {37, 0}, {49, 40957}, {61, 40957}, {65, quiet_320}},
     all_with(no_320_6g, incap,
              all_with({9, 13, 33, 37, 41, 45}, QON_REJ_SEC40_TAKEN, {{5, QON_REJ_SEC20_TAKEN}}))},
    {"w320_second_grid_leaves_channel_1_out", band6(bea, {{.chan = 1, .obss = 1}}), w320, 33,
     {{33, quiet_320}, {37, quiet_320}},
     all_with(channel_range(1, 29), incap, {{225, incap}, {229, incap}, {233, incap}}), {}, 1},
    {"w320_standard_power_punctures_an_unsupported_channel",
     band6(bea, power_modes(channel_range(1, 61), {{49, 0x5}}), {.afc_capable = 1}, channel_range(1, 61)), w320, 1,
     {{1, 40140}, {29, 40140}, {33, 28669}, {37, 28669}, {49, 0}, {53, 0}, {57, 22935}, {61, 22935}},
     {{49, QON_REJ_PRI_EXCL}}, {{1, 0x3000}, {37, 0x3000}}, 0, QON_PWR_MODE_SP},
    {"w320_low_power_rejects_an_unsupported_channel",
     band6(bea, power_modes(channel_range(1, 61), {{49, 0x6}}), {.afc_capable = 1}, channel_range(1, 61)), w320, -1,
     {{1, 0}, {61, 0}}, all_with(channel_range(1, 61), QON_REJ_BND_EXCL, {{49, QON_REJ_PRI_EXCL}}), {}, 0,
     QON_PWR_MODE_LPI},
    {"w320_very_low_power_rejects_an_unsupported_channel",
     band6(bea, power_modes(channel_range(1, 61), {{49, 0x3}}), {.afc_capable = 1}, channel_range(1, 61)), w320,
     -1, {{1, 0}},
     all_with(channel_range(1, 61), QON_REJ_BND_EXCL, {{49, QON_REJ_PRI_EXCL}}), {}, 0, QON_PWR_MODE_VLP},
    {"w320_power_modes_ignored_without_afc", band6(bea, {{.chan = 49, .edit = modes(0x6)}}, {}, channel_range(1, 61)),
     w320, 1, {{1, quiet_320}, {49, quiet_320}}, {}, {}, 0, QON_PWR_MODE_LPI},
    {"w320_5g_weights_over_the_12_channel_block", band5(bea, {{.chan = 144, .obss = 1}}), w320, 100,
     {{100, 55704}, {112, 55704}, {116, 0}, {140, 0}, {144, 32766}},
     all_with(channel_range(36, 64), incap,
              all_with(channel_range(149, 165), incap,
                       all_with(channel_range(116, 136), QON_REJ_SEC40_TAKEN, {{140, QON_REJ_SEC20_TAKEN}})))},

    // 80+80 MHz, primary segment: the whole segment is the primary 80 MHz.
    {"w8080_obss_in_the_primary_segment", band5(ac, {{.chan = 40, .obss = 1}}), w8080, 52,
     {{36, 0}, {40, 32766}, {44, 0}, {52, quiet_80}},
     all_with(no_80_5g, incap,
              {{36, QON_REJ_SEC20_TAKEN}, {44, QON_REJ_SEC40_TAKEN}, {48, QON_REJ_SEC40_TAKEN}})},
    {"w8080_adjacent_channel_by_reach", band5(ac, {{.chan = 52, .obss = 1}}), w8080, 100,
     {{36, 49150}, {40, 49150}, {44, 32766}, {48, 32766}, {52, 32766}, {100, quiet_80}},
     all_with(no_80_5g, incap,
              {{56, QON_REJ_SEC20_TAKEN}, {60, QON_REJ_SEC40_TAKEN}, {64, QON_REJ_SEC40_TAKEN}})},

    // 6 GHz primaries: power modes and preferred scanning channels.
    {"w20_6g_primary_without_the_power_mode",
     band6(axa, power_modes(channel_range(1, 13), {{1, 0x6}}), {.afc_capable = 1}, channel_range(1, 13)), w20, 5,
     {{1, 0}, {5, 65535}}, {{1, QON_REJ_PRI_EXCL}}, {}, 0, QON_PWR_MODE_LPI},
    {"w20_6g_non_psc_keeps_75_percent", band6(axa, {{.chan = 5, .edit = psc()}}, {}, channel_range(1, 13), 0), w20,
     5, {{1, 49151}, {5, 65535}, {9, 49151}}},
};

INSTANTIATE_TEST_SUITE_P(Scenarios, Select5G6G, ::testing::ValuesIn(scenarios), case_name());

// ------------------------------------------------------------- ranking

TEST(Select5G6GRanking, TiesOnUsabilityGoToTheHigherTxPowerThenListOrder)
{
    // 36 and 100 tie in usability and power, so their place in the list decides. 149 ties in
    // usability but has 30 against 23 and goes first. 157 has the same 30 and still comes last,
    // because power counts just between equal usabilities, and it has 30000 against 40000.
    selector_world w(band5(ac,
                           {{.chan = 36, .free_time = 40000, .edit = power(23, 30)},
                            {.chan = 100, .free_time = 40000, .edit = power(23, 30)},
                            {.chan = 149, .free_time = 40000, .edit = power(30, 30)},
                            {.chan = 157, .free_time = 30000, .edit = power(30, 30)}},
                           {}, {36, 100, 149, 157}));
    EXPECT_EQ(qon_select_best_chan_5_or_6ghz(w.pqon(), g5, w20, 0, 0, QON_PWR_MODE_MAX), 149);
    // ASSERT, so that the entries below are not read when the list is shorter than four.
    ASSERT_EQ(w.pqon()->num_usable_chans, 4);
    EXPECT_EQ(w.pqon()->usable_chans[0], 149);
    EXPECT_EQ(w.pqon()->usable_chans[1], 36);
    EXPECT_EQ(w.pqon()->usable_chans[2], 100);
    EXPECT_EQ(w.pqon()->usable_chans[3], 157);
    // What is stored and compared is the lower of the two values given to power(), here 23 out of
    // 23 and 30.
    EXPECT_EQ(w.stats(36).tx_maxregpower, 23);
}

// A rejected channel is left out of usable_chans, not put at its end with usability 0, so the
// count must be 1 although the band has two channels.
TEST(Select5G6GRanking, RejectedChannelsAreNotRanked)
{
    selector_world w(band5(ac, {{.chan = 40, .excluded = true}}, {}, {36, 40}));
    EXPECT_EQ(qon_select_best_chan_5_or_6ghz(w.pqon(), g5, w20, 0, 0, QON_PWR_MODE_MAX), 36);
    ASSERT_EQ(w.pqon()->num_usable_chans, 1);
    EXPECT_EQ(w.pqon()->usable_chans[0], 36);
}

// --------------------------------------------------------- preferences

struct preference_case {
    const char* name;
    radio_scene scene;
    int32_t width;
    int expected;
};

void PrintTo(const preference_case& c, std::ostream* os)
{
    *os << c.name;
}

class Select5G6GPreference : public ::testing::TestWithParam<preference_case> {};

TEST_P(Select5G6GPreference, NearlyEqualChannelsMayWin)
{
    const preference_case& c = GetParam();
    selector_world w(c.scene);
    // The band is fixed at 5 GHz, so the scenes must be 5 GHz ones. Just the winner is compared
    // here; the usability numbers are the business of the scenarios above.
    EXPECT_EQ(qon_select_best_chan_5_or_6ghz(w.pqon(), g5, c.width, 0, 0, QON_PWR_MODE_MAX), c.expected);
}

// Channel 36 measures best at 40000, and the other two have to win by power. With policy 2
// txp_range decides: 100 beats 36 with 24 against 20, then 149 wins with 26, at 2000 below 36.
// With policy 1 txp_tput decides: 149 has the least, and 100 wins at 38500 but not at 37000, which
// is 3000 below.
radio_scene tx_power_scene(int32_t policy, uint32_t second_free)
{
    return band5(ac,
                 {{.chan = 36, .free_time = 40000, .txp_tput = 20, .txp_range = 20},
                  {.chan = 100, .free_time = second_free, .txp_tput = 30, .txp_range = 24},
                  {.chan = 149, .free_time = 38000, .txp_tput = 10, .txp_range = 26}},
                 {.rep_txpower_policy = policy}, {36, 100, 149});
}

// 36..48 at 50000, 149..161 (U-NII-3) at the given measured usability.
radio_scene unii3_scene(int32_t phy, uint32_t unii3_free, std::vector<int32_t> channels = {}, int32_t tx_policy = 0)
{
    std::vector<scene_chan> rows;
    // channels is a copy, so the default list can be put in its place. An empty vector thus means
    // 36 to 48 and 149 to 161 here, not a band with no channels.
    if (channels.empty()) {
        channels = channel_range(36, 48);
        std::vector<int32_t> upper = channel_range(149, 161);
        channels.insert(channels.end(), upper.begin(), upper.end());
    }
    for (int32_t c : channels) {
        // Channel 40 has the one higher throughput value, 25 against 20. It matters with a
        // transmit power policy: 40 then wins, and that case shows that the U-NII-3 preference
        // leaves such a choice alone although 149 is close enough.
        rows.push_back({.chan = c, .free_time = c < 149 ? 50000u : unii3_free, .txp_tput = c == 40 ? 25 : 20});
    }
    return band5(phy, rows, {.rep_txpower_policy = tx_policy, .unii3_pref_11ax = 1}, channels);
}

// Eight channels 20 MHz apart on each side, so 36..64 and 149..177 both have room for a 160 MHz
// block. With the same usability figures 149 wins at 80 MHz, while 36 must be kept at 160 MHz.
std::vector<int32_t> unii3_160_channels()
{
    std::vector<int32_t> channels = channel_range(36, 64);
    std::vector<int32_t> upper = channel_range(149, 177);
    channels.insert(channels.end(), upper.begin(), upper.end());
    return channels;
}

// Closeness is again a plain difference in usability: 48500 is near enough to 50000, 47000 is not.
// In the last case 157 wins with 48900 over 149 with 48200, though 149 is earlier in the list, so
// the best of the upper channels is taken, not the first.
INSTANTIATE_TEST_SUITE_P(
    Table, Select5G6GPreference,
    ::testing::Values(
        preference_case{"tx_range_each_close_channel_beats_the_choice", tx_power_scene(2, 38500), w20, 149},
        preference_case{"tx_throughput_close_and_stronger", tx_power_scene(1, 38500), w20, 100},
        preference_case{"tx_throughput_too_far_below", tx_power_scene(1, 37000), w20, 36},
        preference_case{"tx_policy_off", tx_power_scene(0, 38500), w20, 36},
        preference_case{"unii3_close_enough_at_80", unii3_scene(axa, 48500), w80, 149},
        preference_case{"unii3_too_far_below_at_80", unii3_scene(axa, 47000), w80, 36},
        preference_case{"unii3_only_for_11axa", unii3_scene(ac, 48500), w80, 36},
        preference_case{"unii3_off_at_160", unii3_scene(axa, 48500, unii3_160_channels()), w160, 36},
        preference_case{"unii3_not_after_a_tx_power_choice", unii3_scene(axa, 48500, {}, 1), w80, 40},
        preference_case{"unii3_the_best_of_unii3",
                        band5(axa,
                              {{.chan = 36, .free_time = 50000},
                               {.chan = 149, .free_time = 48200},
                               {.chan = 157, .free_time = 48900},
                               {.chan = 165, .free_time = 48100}},
                              {.unii3_pref_11ax = 1}, {36, 149, 157, 165}),
                        w20, 157}),
    case_name());

// ----------------------------------------------------------- fallbacks

struct fallback_case {
    const char* name;
    radio_scene scene;
    int32_t width;
    int expected;
};

void PrintTo(const fallback_case& c, std::ostream* os)
{
    *os << c.name;
}

class Select5G6GFallback : public ::testing::TestWithParam<fallback_case> {};

TEST_P(Select5G6GFallback, LastResortAt20MHzOutsideServerMode)
{
    const fallback_case& c = GetParam();
    // No channel in these scenes is usable, so a result other than -1 can come from the fallback
    // alone. The width and the server mode in the scene's policy decide whether it is tried.
    selector_world w(c.scene);
    EXPECT_EQ(qon_select_best_chan_5_or_6ghz(w.pqon(), g5, c.width, 0, 0, QON_PWR_MODE_MAX), c.expected);
}

// Every channel carries an OBSS secondary 20 MHz, so none is usable.
std::vector<scene_chan> all_on_sec20(std::vector<scene_chan> rows)
{
    // rows is a copy, so the caller's values stay as they were. Noise floor and exclusion are left
    // untouched, because the fallback chooses by them.
    for (scene_chan& r : rows) {
        r.sec20 = 1;
    }
    return rows;
}

// -80 is noisy, -90 already counts as quiet and -95 is quieter still. The fallback must therefore
// take 40, the first quiet channel, and not 44, which has the lower noise floor.
const std::vector<scene_chan> noisy_36_48 = all_on_sec20(
    {{.chan = 36, .nf = -80}, {.chan = 40, .nf = -90}, {.chan = 44, .nf = -95}, {.chan = 48, .nf = -95}});

// The fallback takes the first quiet channel that is neither excluded nor blocked, then the first
// open one even if noisy, and gives -1 if none is left. Above channel 140, -91 is still noisy, so
// 149 is passed over; 153 is quiet at -93 but excluded, and 157 wins. Where 36 at -80 and 40 at
// -70 are both noisy, 36 wins by its place in the list.
INSTANTIATE_TEST_SUITE_P(
    Table, Select5G6GFallback,
    ::testing::Values(
        fallback_case{"first_quiet_channel", band5(ac, noisy_36_48, {}, channel_range(36, 48)), w20, 40},
        fallback_case{"quiet_means_7_db_lower_above_140",
                      band5(ac,
                            all_on_sec20({{.chan = 149, .nf = -91},
                                          {.chan = 153, .nf = -93, .excluded = true},
                                          {.chan = 157, .nf = -95},
                                          {.chan = 161, .nf = -95}}),
                            {}, channel_range(149, 161)),
                      w20, 157},
        fallback_case{"without_noise_test_first_open_channel",
                      band5(ac,
                            all_on_sec20({{.chan = 36, .excluded = true},
                                          {.chan = 40, .blocked = true},
                                          {.chan = 44},
                                          {.chan = 48}}),
                            {.nf_enab = 0}, channel_range(36, 48)),
                      w20, 44},
        fallback_case{"noisy_open_channel_when_no_quiet_one",
                      band5(ac, all_on_sec20({{.chan = 36, .nf = -80}, {.chan = 40, .nf = -70}}), {}, {36, 40}), w20,
                      36},
        fallback_case{"all_excluded_gives_up",
                      band5(ac, {{.chan = 36, .excluded = true}, {.chan = 40, .blocked = true}}, {}, {36, 40}), w20,
                      -1},
        fallback_case{"none_in_server_mode", band5(ac, noisy_36_48, {.server_mode = 1}, channel_range(36, 48)), w20,
                      -1},
        fallback_case{"none_at_40_mhz", band5(ac, noisy_36_48, {}, channel_range(36, 48)), w40p, -1},
        fallback_case{"no_channels_at_all", band5(ac, {}, {}, {}), w20, -1}),
    case_name());

TEST(Select5G6GFallbackPcl, MandatoryListLeavesTheChoiceToThePclPath)
{
    // The same channels without a PCL give 40 through the fallback. The mandatory policy must turn
    // that into -1, even though 40 is still there to be taken. The frequency 5180 belongs to
    // channel 36.
    radio_scene scene = band5(ac, noisy_36_48, {}, channel_range(36, 48));
    scene.pcl = {{5180, 255}};
    scene.pcl_policy = QON_PCL_MANDATORY;
    selector_world w(scene);
    testing::internal::CaptureStdout();
    EXPECT_EQ(qon_select_best_chan_5_or_6ghz(w.pqon(), g5, w20, 0, 0, QON_PWR_MODE_MAX), -1);
    // The text ties the -1 to this path; other failed attempts return the same number.
    EXPECT_NE(testing::internal::GetCapturedStdout().find("No best channel found. Will try to get one from PCL list"),
              std::string::npos);
}

// ------------------------------------------------------------ refusals

struct refusal_case {
    const char* name;
    // Goes to the selection alone; the world is a 5 GHz one in each case.
    int32_t band;
    int32_t phy;
    int32_t width;
};

void PrintTo(const refusal_case& c, std::ostream* os)
{
    *os << c.name;
}

class Select5G6GRefusal : public ::testing::TestWithParam<refusal_case> {};

TEST_P(Select5G6GRefusal, FailsTheAttemptInsteadOfAsserting)
{
    const refusal_case& c = GetParam();
    selector_world w(band5(c.phy, {}, {}, channel_range(36, 64)));
    w.stats(36).usability = 777;
    EXPECT_EQ(qon_select_best_chan_5_or_6ghz(w.pqon(), c.band, c.width, 0, 0, QON_PWR_MODE_MAX), -1);
    // For 5 GHz the planted 777 must be gone: a refusal still clears the usability of the band it
    // was asked about. With another band the world's 5 GHz statistics are not the ones asked for,
    // so nothing is claimed about them.
    if (c.band == g5) {
        EXPECT_EQ(w.usability(36), 0);
    }
}

// Each row has one thing wrong, a width beyond the PHY, a width that is none, or a band, and the
// rest valid, so the refusal can be put down to it.
INSTANTIATE_TEST_SUITE_P(Table, Select5G6GRefusal,
                         ::testing::Values(refusal_case{"legacy_phy_at_40", g5, QON_PHY_SPEC_11A, w40p},
                                           refusal_case{"ht_phy_at_80", g5, QON_PHY_SPEC_11NA, w80},
                                           refusal_case{"ht_phy_at_8080", g5, QON_PHY_SPEC_11NA, w8080},
                                           refusal_case{"unsplit_40", g5, ac, QON_CH_BW_40},
                                           refusal_case{"width_invalid", g5, ac, QON_CH_BW_INVALID},
                                           refusal_case{"width_negative", g5, ac, -1},
                                           refusal_case{"band_2_4", QON_BAND_2_4G, ac, w20},
                                           refusal_case{"band_invalid", QON_BAND_INVALID, ac, w20}),
                         case_name());

TEST(Select5G6GRefusal, EveryChannelIncapableOfTheWidthGivesNoChannel)
{
    // An 11AC radio has no 320 MHz capability bits.
    selector_world w(band5(ac));
    EXPECT_EQ(qon_select_best_chan_5_or_6ghz(w.pqon(), g5, w320, 0, 0, QON_PWR_MODE_MAX), -1);
}

// ------------------------------------------------------- decision records

TEST(Select5G6GRecord, RelatedChannelsAndPpduTotalsOfAn80MHzCandidate)
{
    selector_world w(band5(ac, {{.chan = 52, .obss = 1}}, {}, channel_range(36, 64)));
    test_support::temp_dir dir;
    ASSERT_TRUE(w.enable_dump(dir.path() + "/sel.csv"));
    ASSERT_EQ(qon_select_best_chan_5_or_6ghz(w.pqon(), g5, w80, 0, 0, QON_PWR_MODE_MAX), 36);

    // rows has to outlive primary_44, which points into it. The dump has a row for each pair of
    // candidate and related channel; the totals and the final value are read from the row in which
    // 44 is related to itself.
    std::vector<dump_row> rows = read_dump_rows(dir.path() + "/sel.csv");
    std::map<std::string, std::string> relation_of_44;
    const dump_row* primary_44 = nullptr;
    for (const dump_row& r : rows) {
        if (r.at("Primary chan") == "44") {
            relation_of_44[r.at("Related chan")] = r.at("Relation");
            if (r.at("Relation") == "Primary itself") {
                primary_44 = &r;
            }
        }
    }
    // 44 lies in the upper 40 MHz of 36..48: 48 is its secondary 20, 36
    // and 40 its secondary 40, 52 next to the block.
    EXPECT_EQ(relation_of_44["48"], "Secondary 20 MHz");
    EXPECT_EQ(relation_of_44["36"], "In secondary 40 MHz");
    EXPECT_EQ(relation_of_44["40"], "In secondary 40 MHz");
    EXPECT_EQ(relation_of_44["52"], "Outside bonding span but adjacent");
    ASSERT_NE(primary_44, nullptr);
    // The totals serve as divisors: 65535 / 2 = 32767 for the 20/40 MHz PPDUs and 65535 / 3 =
    // 21845 for the 80 MHz ones. Half of each, truncated, gives 16383 + 10922 = 27305, the final
    // value checked below.
    EXPECT_EQ(primary_44->at("Total APs affecting 20/40MHz PPDUs (width=80)"), "2");
    EXPECT_EQ(primary_44->at("Total APs affecting 80MHz PPDUs (width=80)"), "3");
    EXPECT_EQ(primary_44->at("Sub-usability - 20/40MHz PPDU Tx"), "32767");
    EXPECT_EQ(primary_44->at("Sub-usability - 80MHz PPDU Tx"), "21845");
    EXPECT_EQ(primary_44->at("Usage factor - 20/40MHz PPDU Tx (width=80)"), "50");
    // This total belongs to the narrower widths, and at 80 MHz the record must say so rather than
    // show a 0.
    EXPECT_EQ(primary_44->at("Total APs (For width < 80)"), "Not computed");
    EXPECT_EQ(primary_44->at("Final computed usability"), "27305");
    EXPECT_EQ(primary_44->at("All related chans processed?"), "True");
}

TEST(Select5G6GRecord, A6GHz320MHzSpanRecordsAllItsChannels)
{
    // With flags of 0 no channel is marked as a preferred scanning channel, so the penalty
    // applies. 65 lies outside the block 1..61 and is on the list to give that block a neighbour.
    selector_world w(band6(bea, {}, {}, channel_range(1, 65), 0));
    test_support::temp_dir dir;
    ASSERT_TRUE(w.enable_dump(dir.path() + "/sel.csv"));
    ASSERT_EQ(qon_select_best_chan_5_or_6ghz(w.pqon(), g6, w320, 0, 0, QON_PWR_MODE_MAX), 1);
    size_t related_of_37 = 0;
    for (const dump_row& r : read_dump_rows(dir.path() + "/sel.csv")) {
        if (r.at("Primary chan") == "37") {
            related_of_37++;
            if (r.at("Relation") == "Primary itself") {
                EXPECT_EQ(r.at("6 GHz non-PSC channel penalization factor (percentage)"), "75");
                EXPECT_EQ(r.at("Computed usability prior to application of 6 GHz non-PSC channel penalization"),
                          std::to_string(quiet_320));
            }
        }
    }
    // The primary, 15 other span channels and the adjacent channel 65.
    EXPECT_EQ(related_of_37, 17u);
}

TEST(Select5G6GRecord, ARejectedPrimaryLeavesTheLaterValuesNotComputed)
{
    selector_world w(band5(ac, {{.chan = 48, .excluded = true}}, {}, channel_range(36, 48)));
    test_support::temp_dir dir;
    ASSERT_TRUE(w.enable_dump(dir.path() + "/sel.csv"));
    // 48 is excluded itself, and 36, 40 and 44 need it for their 80 MHz, so no candidate is left.
    ASSERT_EQ(qon_select_best_chan_5_or_6ghz(w.pqon(), g5, w80, 0, 0, QON_PWR_MODE_MAX), -1);
    for (const dump_row& r : primary_rows(read_dump_rows(dir.path() + "/sel.csv"))) {
        // The text keeps a value that was not worked out apart from a computed 0.
        EXPECT_EQ(r.at("Final computed usability"), "Not computed") << r.at("Primary chan");
        EXPECT_EQ(r.at("Sub-usability - 80MHz PPDU Tx"), "Not computed");
    }
}

// ------------------------------------------------------- presence sums

// The 160 MHz presence of a primary and of the channels beyond its 160 MHz
// centre is added in position order, whichever side the primary is on.
// With a presence weight of 0.1 the order shows: 0.2 + 0.3 + 0.2 gives
// exactly 0.7 in this order and one unit in the last place more when the
// primary's 0.2 comes first, so every share of 65535 / 1.7 drops by one.
struct presence_order_case {
    const char* name;
    int32_t primary;
    std::vector<std::pair<int32_t, int>> aps;     // channel, 160 MHz APs, in position order
};

void PrintTo(const presence_order_case& c, std::ostream* os)
{
    *os << c.name;
}

class Select5G6GPresenceOrder : public ::testing::TestWithParam<presence_order_case> {};

TEST_P(Select5G6GPresenceOrder, SpanSumsFollowThePositions)
{
    const presence_order_case& p = GetParam();
    std::vector<scene_chan> chans;
    for (auto [chan, n] : p.aps) {
        // Each AP weighs 0.1, so counts of 2, 3 and 2 become the 0.2, 0.3 and 0.2 to be added.
        chans.push_back({.chan = chan, .edit = weighted_160_aps(n, 0.1)});
    }
    selector_world w(band5(ac, chans, {}, channel_range(36, 64)));
    test_support::temp_dir dir;
    ASSERT_TRUE(w.enable_dump(dir.path() + "/sel.csv"));
    // The winner is not checked: the case is about the sums of one primary, which the dump records
    // whether or not it wins.
    qon_select_best_chan_5_or_6ghz(w.pqon(), g5, w160, 0, 0, QON_PWR_MODE_MAX);
    const dump_row* own = nullptr;
    // own points into rows, which is therefore kept in a variable until the values have been read.
    std::vector<dump_row> rows = primary_rows(read_dump_rows(dir.path() + "/sel.csv"));
    for (const dump_row& r : rows) {
        own = r.at("Primary chan") == std::to_string(p.primary) ? &r : own;
    }
    ASSERT_NE(own, nullptr);
    // 65535 / 1.7 is exactly 38550, so a divisor larger by the last bit brings the result just
    // under it, and truncation makes that 38549.
    EXPECT_EQ(own->at("Sub-usability - 20/40MHz PPDU Tx"), "38550");
    EXPECT_EQ(own->at("Sub-usability - 160MHz PPDU Tx"), "38550");
    // 35 %, 35 % and 30 % of 38550, each truncated.
    EXPECT_EQ(w.usability(p.primary), 38549);
}

// The centre of 36..64 lies between 48 and 52. In position order both cases add 0.2 + 0.3 + 0.2,
// but the primary comes last in the first case and first in the second. Starting with the primary
// would leave the second as it is and turn the first into 0.2 + 0.2 + 0.3.
INSTANTIATE_TEST_SUITE_P(
    Table, Select5G6GPresenceOrder,
    ::testing::Values(presence_order_case{"primary_above_the_centre", 52, {{44, 2}, {48, 3}, {52, 2}}},
                      presence_order_case{"primary_below_the_centre", 48, {{48, 2}, {52, 3}, {56, 2}}}),
    case_name());

TEST(Select5G6GLog, StatisticsBlockAndSortedList)
{
    // The AP on 40 gives both channels 65535 / 2 = 32767, as each is next to the other, and 36
    // stays ahead by list order. The module bitmap in the policy switches the selector's log on.
    selector_world w(band5(ac, {{.chan = 40, .obss = 1}}, {.debug_module_bitmap = QON_MOD_SELECTOR}, {36, 40}));
    testing::internal::CaptureStdout();
    qon_select_best_chan_5_or_6ghz(w.pqon(), g5, w20, 0, 0, QON_PWR_MODE_MAX);
    std::string out = testing::internal::GetCapturedStdout();
    // Single lines are searched for in the captured text, so other log lines around them do not
    // matter, but their spacing and wording do.
    EXPECT_NE(out.find("qon: " + std::string(67, '-') + "\n"), std::string::npos);
    EXPECT_NE(out.find("Channel 40 - statistics from scan:\n"), std::string::npos);
    std::string label = "Off-Channel CAC status";
    // The log pads a label with blanks to 61 characters before the colon, which lines the values
    // up; resize() builds that form without a hand-counted string.
    label.resize(61, ' ');
    EXPECT_NE(out.find("qon: " + label + ":0\n"), std::string::npos);
    EXPECT_NE(out.find("Number of usable channels=2. Sorted list below:\n"), std::string::npos);
    EXPECT_NE(out.find(" start chan: 36  usability:32767  maxregpwr: 20\n"), std::string::npos);
}

}  // namespace
