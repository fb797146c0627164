// 2.4 GHz selection scenarios: each row builds a neighbourhood and says
// which channel wins, the usability of every candidate and why the
// rejected ones were rejected (read back from the selection dump).
#include <gtest/gtest.h>

#include <utility>

#include "qon_selector.h"
#include "selector_fixture.h"
#include "selector_test_support.h"
#include "test_support.h"

namespace {

// One row of the table. usability may leave candidates out, and these are then not compared;
// rejected may not, since a candidate absent from it must have come through without a rejection.
struct scenario {
    const char* name;
    radio_scene scene;
    int32_t width;
    int expected;
    std::vector<std::pair<int32_t, uint16_t>> usability;
    chan_codes rejected = {};   // the others: not rejected
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of scenario.
// Without it a failing case would print the bytes of the struct.
void PrintTo(const scenario& s, std::ostream* os)
{
    *os << s.name;
}

// The mask has one hex digit for each code, counted from 0 at the right. Digit 10 is 2 and the
// others are 1, so just that one code is switched off.
constexpr uint64_t no_ovl_on_pri20 = 0x1111121111111111ull;   // code 10 disabled
constexpr int32_t w20 = QON_CH_BW_20;
constexpr int32_t w40p = QON_CH_BW_40PLUS;
constexpr int32_t w40m = QON_CH_BW_40MINUS;

// Fills in channels and policy and leaves the rest of radio_scene at its defaults. Rows that need
// another member, such as pcl or chan_count, write out a radio_scene instead.
radio_scene with(std::vector<scene_chan> chans, scene_policy policy = {})
{
    return {.chans = std::move(chans), .policy = policy};
}

class Select24G : public ::testing::TestWithParam<scenario> {};

TEST_P(Select24G, PicksTheChannelTheRulesGive)
{
    const scenario& s = GetParam();
    selector_world w(s.scene);
    test_support::temp_dir dir;
    // The dump has to be on before the selection, since the reasons for a rejection are read from
    // it. ASSERT ends the case here, as the decisions could not be checked without it.
    ASSERT_TRUE(w.enable_dump(dir.path() + "/sel.csv"));

    EXPECT_EQ(qon_select_best_chan_2_4ghz(w.pqon(), s.width), s.expected);
    // Without other influences usability is 65535 divided by 1 plus the APs on and near the
    // channel, dropping the remainder. With 2 APs on 1, 1 on 4 and 3 on 9, channel 1 gets 65535 /
    // 4 = 16383, channel 6 gets 65535 / 5 = 13107 and channel 11 gets 65535 / 4 = 16383.
    for (auto [chan, usab] : s.usability) {
        EXPECT_EQ(w.usability(chan), usab) << "channel " << chan;
    }
    // At 20 MHz the candidates are 1, 6 and 11. At 40 MHz an extension channel is needed and two
    // remain: 1 and 6 for 40PLUS, 6 and 11 for 40MINUS. The dump must hold a decision for that
    // many.
    expect_dump_decisions(dir.path() + "/sel.csv", s.width == w20 ? 3u : 2u, s.rejected, s.expected);
}

// The transmit power rows show that closeness is a plain difference, not a share: 28500 is near
// enough to 30000 and 100 to 1500, being 1500 and 1400 below, but 27000 is not, at 3000 below. A
// PCL weight takes off 128 for each step below 255: weight 100 gives 65535 - 155 * 128 = 45695,
// and channel 11, which is not on the list, gets 32895, as a weight of 0 would give.
const scenario scenarios[] = {
    // Presence on and near the candidates at 20 MHz.
    {"quiet_first_in_table_order_wins", with({}), w20, 1, {{1, 65535}, {6, 65535}, {11, 65535}}},
    {"ap_on_3_lowers_1_and_6_not_11", with({{.chan = 3, .obss = 1}}), w20, 11, {{1, 32767}, {6, 32767}, {11, 65535}}},
    {"presence_sums_over_the_overlap_range",
     with({{.chan = 1, .obss = 2}, {.chan = 4, .obss = 1}, {.chan = 9, .obss = 3}}), w20, 1,
     {{1, 16383}, {6, 13107}, {11, 16383}}},
    {"ap_on_13_reaches_11_through_the_capped_range", with({{.chan = 13, .obss = 1}}), w20, 1,
     {{1, 65535}, {6, 65535}, {11, 32767}}},
    {"secondary_20_of_an_obss_rejects", with({{.chan = 6, .sec20 = 1}, {.chan = 1, .obss = 1}}), w20, 11,
     {{1, 32767}, {6, 0}, {11, 65535}}, {{6, QON_REJ_PRI_ON_SEC20}}},
    {"excluded_and_blocked_primaries", with({{.chan = 1, .excluded = true}, {.chan = 6, .blocked = true}}), w20, 11,
     {{1, 0}, {6, 0}, {11, 65535}}, {{1, QON_REJ_PRI_EXCL}, {6, QON_REJ_PRI_EXCL}}},
    {"spatial_reuse_divides", with({{.chan = 1, .obss = 1, .srp = 1}}), w20, 6, {{1, 16383}, {6, 65535}}},

    // Interference.
    {"microwave_oven_and_hopping_degrade",
     with({{.chan = 1, .intf = QON_INTF_MWO}, {.chan = 6, .intf = QON_INTF_FHSS}}), w20, 11,
     {{1, 26214}, {6, 39321}, {11, 65535}}},
    {"cw_and_noise_floor_reject", with({{.chan = 1, .nf = -80}, {.chan = 11, .intf = QON_INTF_CW}}), w20, 6,
     {{1, 0}, {6, 65535}, {11, 0}}, {{1, QON_REJ_PRI_CW}, {11, QON_REJ_PRI_CW}}},
    {"noise_floor_test_off", with({{.chan = 1, .nf = -80}, {.chan = 11, .intf = QON_INTF_CW}}, {.nf_enab = 0}), w20,
     1, {{1, 65535}, {11, 65535}}},
    {"nominal_noise_floor_threshold",
     with({{.chan = 1, .nf = -88}, {.chan = 6, .nf = -91}}, {.nominal_nf = -120}), w20, 6,
     {{1, 0}, {6, 65535}}, {{1, QON_REJ_PRI_CW}}},

    // Measured load, penalties by SSID and grade.
    {"load_caps_usability",
     with({{.chan = 1, .free_time = 20000}, {.chan = 6, .free_time = 30000}, {.chan = 11, .free_time = 10000}}), w20,
     6, {{1, 20000}, {6, 30000}, {11, 10000}}},
    {"load_ignored_when_off",
     with({{.chan = 1, .free_time = 20000}, {.chan = 6, .free_time = 30000}}, {.chanload_enab = 0}), w20, 1,
     {{1, 65535}, {6, 65535}}},
    {"penalised_baseline_scales_the_measurement", with({{.chan = 1, .free_time = 50000, .baseline = 32768}}), w20, 6,
     {{1, 25000}, {6, 65535}}},
    {"grade_halves", with({{.chan = 1, .grade = 50}}), w20, 6, {{1, 32767}, {6, 65535}}},
    {"grade_unused_when_off", with({{.chan = 1, .grade = 50}}, {.chan_grade_usage = 0}), w20, 1, {{1, 65535}}},

    // Tx power preference.
    {"tx_power_throughput_takes_a_close_channel",
     with({{.chan = 1, .free_time = 30000, .txp_tput = 17},
           {.chan = 6, .free_time = 28500, .txp_tput = 20},
           {.chan = 11, .free_time = 10000, .txp_tput = 25}},
          {.rep_txpower_policy = 1}),
     w20, 6, {{1, 30000}, {6, 28500}, {11, 10000}}},
    {"tx_power_too_far_below_keeps_the_best",
     with({{.chan = 1, .free_time = 30000, .txp_tput = 17},
           {.chan = 6, .free_time = 27000, .txp_tput = 20},
           {.chan = 11, .free_time = 10000}},
          {.rep_txpower_policy = 1}),
     w20, 1, {{1, 30000}, {6, 27000}}},
    {"tx_power_range_policy",
     with({{.chan = 1, .free_time = 30000, .txp_range = 10},
           {.chan = 6, .free_time = 29000, .txp_tput = 30, .txp_range = 12},
           {.chan = 11, .free_time = 29500, .txp_range = 11}},
          {.rep_txpower_policy = 2}),
     w20, 6, {{1, 30000}, {6, 29000}, {11, 29500}}},
    {"tx_power_off_by_policy_0",
     with({{.chan = 1, .free_time = 30000, .txp_tput = 17},
           {.chan = 6, .free_time = 28500, .txp_tput = 20},
           {.chan = 11, .free_time = 10000}}),
     w20, 1,
     {{1, 30000}, {6, 28500}}},
    {"tx_power_never_picks_a_rejected_channel",
     with({{.chan = 1, .free_time = 1500, .txp_tput = 10},
           {.chan = 6, .excluded = true, .txp_tput = 30},
           {.chan = 11, .free_time = 100, .txp_tput = 20}},
          {.rep_txpower_policy = 1}),
     w20, 11, {{1, 1500}, {6, 0}, {11, 100}}, {{6, QON_REJ_PRI_EXCL}}},

    // The last resort at 20 MHz.
    {"fallback_first_not_excluded",
     with({{.chan = 1, .excluded = true}, {.chan = 6, .sec20 = 1}, {.chan = 11, .sec20 = 1}}), w20, 6,
     {{1, 0}, {6, 0}, {11, 0}},
     {{1, QON_REJ_PRI_EXCL}, {6, QON_REJ_PRI_ON_SEC20}, {11, QON_REJ_PRI_ON_SEC20}}},
    {"fallback_skips_blocked",
     with({{.chan = 1, .blocked = true}, {.chan = 6, .excluded = true}, {.chan = 11, .sec20 = 1}}), w20, 11,
     {{11, 0}}, {{1, QON_REJ_PRI_EXCL}, {6, QON_REJ_PRI_EXCL}, {11, QON_REJ_PRI_ON_SEC20}}},
    {"fallback_all_excluded_gives_up",
     with({{.chan = 1, .excluded = true}, {.chan = 6, .excluded = true}, {.chan = 11, .excluded = true}}), w20, -1,
     {}, {{1, QON_REJ_PRI_EXCL}, {6, QON_REJ_PRI_EXCL}, {11, QON_REJ_PRI_EXCL}}},
    {"no_fallback_in_server_mode",
     with({{.chan = 1, .sec20 = 1}, {.chan = 6, .sec20 = 1}, {.chan = 11, .sec20 = 1}}, {.server_mode = 1}), w20, -1,
     {}, {{1, QON_REJ_PRI_ON_SEC20}, {6, QON_REJ_PRI_ON_SEC20}, {11, QON_REJ_PRI_ON_SEC20}}},
    {"pcl_weight_lowers_unlisted", {.chans = {}, .pcl = {{2412, 100}, {2437, 255}}}, w20, 6,
     {{1, 65535 - 155 * 128}, {6, 65535}, {11, 32895}}},

    // 40PLUS: candidates 1 and 6, extension channels 5 and 10.
    {"plus_quiet", with({}), w40p, 1, {{1, 65535}, {6, 65535}}},
    {"plus_ap_on_extension_and_overlap", with({{.chan = 5, .obss = 1}}), w40p, -1, {{1, 0}, {6, 0}},
     {{1, QON_REJ_BND_ON_PRI20}, {6, QON_REJ_OVL_ON_PRI20}}},
    {"plus_ap_on_2_overlaps_only_1", with({{.chan = 2, .obss = 1}}), w40p, 6, {{1, 0}, {6, 65535}},
     {{1, QON_REJ_OVL_ON_PRI20}}},
    {"plus_aps_only_lower_at_20_mhz", with({{.chan = 4, .obss = 1}}), w20, 11, {{1, 32767}, {6, 32767}}},
    {"plus_overlap_rejection_disabled", with({{.chan = 2, .obss = 1}, {.chan = 12, .obss = 1}}, {.rej_mask = no_ovl_on_pri20}),
     w40p, 1, {{1, 32767}, {6, 32767}}},
    {"plus_overlap_rejection_enabled", with({{.chan = 2, .obss = 1}, {.chan = 12, .obss = 1}}), w40p, -1,
     {{1, 0}, {6, 0}}, {{1, QON_REJ_OVL_ON_PRI20}, {6, QON_REJ_OVL_ON_PRI20}}},
    {"plus_extension_cw", with({{.chan = 5, .nf = -70}}), w40p, 6, {{1, 0}, {6, 65535}}, {{1, QON_REJ_BND_CW}}},
    {"plus_extension_degrade", with({{.chan = 5, .intf = QON_INTF_MWO}}), w40p, 6, {{1, 26214}, {6, 65535}}},
    {"plus_extension_load", with({{.chan = 5, .free_time = 20000}, {.chan = 10, .free_time = 30000}}), w40p, 6,
     {{1, 20000}, {6, 30000}}},
    {"plus_no_fallback_at_40", with({{.chan = 1, .sec20 = 1}, {.chan = 6, .sec20 = 1}}), w40p, -1, {{1, 0}, {6, 0}},
     {{1, QON_REJ_PRI_ON_SEC20}, {6, QON_REJ_PRI_ON_SEC20}}},

    // 40MINUS: candidates 6 and 11, extension channels 2 and 7.
    {"minus_ap_on_extensions", with({{.chan = 7, .obss = 1}}), w40m, -1, {{6, 0}, {11, 0}},
     {{6, QON_REJ_OVL_ON_PRI20}, {11, QON_REJ_BND_ON_PRI20}}},
    {"minus_ap_on_2", with({{.chan = 2, .obss = 1}}), w40m, 11, {{6, 0}, {11, 65535}}, {{6, QON_REJ_BND_ON_PRI20}}},
    {"minus_excluded_extension", with({{.chan = 2, .excluded = true}}), w40m, 11, {{6, 0}, {11, 65535}},
     {{6, QON_REJ_BND_EXCL}}},
    {"minus_excluded_overlap", with({{.chan = 4, .excluded = true}}), w40m, -1, {{6, 0}, {11, 0}},
     {{6, QON_REJ_OVL_EXCL}, {11, QON_REJ_OVL_EXCL}}},
    {"minus_ap_on_13_in_the_capped_range", with({{.chan = 13, .obss = 1}}), w40m, 6, {{6, 65535}, {11, 0}},
     {{11, QON_REJ_OVL_ON_PRI20}}},

    // Radios with other channel lists.
    {"eleven_channels", {.chan_count = 11, .chans = {{.chan = 11, .obss = 1}}}, w20, 1,
     {{1, 65535}, {6, 65535}, {11, 32767}}},
    {"channel_14_stays_out_of_the_plus_range", {.chan_count = 14, .chans = {{.chan = 14, .obss = 1}}}, w40p, 1,
     {{1, 65535}, {6, 65535}}},
    {"unsupported_candidates_unusable", {.chan_count = 5}, w20, 1, {{1, 65535}, {6, 0}, {11, 0}}},
    {"no_channels_at_all", {.chan_count = 0}, w20, -1, {{1, 0}, {6, 0}, {11, 0}}},
};

// gtest needs the names that case_name() gives to be unique within the suite and to hold nothing
// but letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Scenarios, Select24G, ::testing::ValuesIn(scenarios),
                         case_name());

TEST(Select24GWidth, AWidthThePhyCannotCarryFailsTheAttempt)
{
    selector_world w({.phy = QON_PHY_SPEC_11G});
    // A leftover value is planted to show that even a refused attempt sets the candidate's
    // usability to 0, so an old number cannot be taken for a new one. The later call at 20 MHz
    // shows that the refusal leaves the world fit for another try.
    w.stats(1).usability = 777;
    EXPECT_EQ(qon_select_best_chan_2_4ghz(w.pqon(), QON_CH_BW_40PLUS), -1);
    EXPECT_EQ(w.usability(1), 0);
    EXPECT_EQ(qon_select_best_chan_2_4ghz(w.pqon(), QON_CH_BW_20), 1);
}

TEST(Select24GWidth, WidthsBeyond40FailInsteadOfAsserting)
{
    selector_world w({});
    // The constants are converted to int32_t so that the braced list has one element type, as the
    // loop needs to deduce it. QON_CH_BW_40 is refused as well: it says neither plus nor minus, so
    // the side of the extension channel is open.
    for (int32_t width : {int32_t{QON_CH_BW_40}, int32_t{QON_CH_BW_80}, int32_t{QON_CH_BW_320}, int32_t{QON_CH_BW_INVALID}, int32_t{-1}}) {
        EXPECT_EQ(qon_select_best_chan_2_4ghz(w.pqon(), width), -1) << width;
    }
}

TEST(Select24GWidth, EveryWidthLeavesTheOtherCandidatesAlone)
{
    selector_world w({});
    // Channel 11 is no candidate at 40PLUS, so the planted 4242 must survive: a selection resets
    // its own candidates, not the whole band.
    w.stats(11).usability = 4242;
    EXPECT_EQ(qon_select_best_chan_2_4ghz(w.pqon(), QON_CH_BW_40PLUS), 1);
    EXPECT_EQ(w.usability(11), 4242);
}

}  // namespace
