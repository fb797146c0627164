// The secondary 80 MHz segment of an 80+80 MHz BSS: which segments may pair
// with the primary's, how each is scored and which one wins.
#include <gtest/gtest.h>

#include <utility>

#include "qon_log.h"
#include "qon_selector.h"
#include "selector_edits.h"
#include "selector_fixture.h"
#include "selector_test_support.h"

namespace {

constexpr int32_t g5 = QON_BAND_5G;
constexpr int32_t ac = QON_PHY_SPEC_11AC;

// One row of the table: a scene, the primary channel and the outcome. Segments left out of
// `usability` are not checked, so a row lists just the ones its rule touches.
struct segment_case {
    const char* name;
    radio_scene scene;
    int32_t primary;
    // -1 when no segment can be offered. Otherwise lowest channel plus 6, so 100..112 gives 106.
    int expected;                                      // centre channel of the segment
    std::vector<std::pair<int32_t, uint16_t>> usability;   // by the segment's lowest channel
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// segment_case. Without it a failing row would be printed as raw bytes.
void PrintTo(const segment_case& c, std::ostream* os)
{
    *os << c.name;
}

// With no arguments this is a quiet 5 GHz band, in which the far segments tie at 65535. A case
// therefore spells out only its deviation from that.
radio_scene band5(std::vector<scene_chan> chans = {}, scene_policy policy = {}, int32_t phy = ac,
                  std::vector<int32_t> channels = channels_5g())
{
    return {.band = g5, .phy = phy, .channels = std::move(channels), .chans = std::move(chans), .policy = policy};
}

// Captures by value, because the edit is run after this function has returned. The presence row
// uses it to put 0.6 on four channels: cutting to an integer after each addition keeps the sum at
// 0 and the score at 65535, while cutting only the total of 2.4 would leave 2.
chan_edit set(double QON_CHANNEL_T::*field, double value)
{
    return [field, value](QON_CHANNEL_T& ch, QON_CHAN_STATS_T&, QON_CHAN_CTRL_T&) { ch.*field = value; };
}

// Separate from set() because a member pointer to uint16_t does not convert to one to double. Its
// row sets a count on 100, the lowest channel of its segment, which halves the score, and one on
// 120, inside 116..128, which changes nothing.
chan_edit set_count(uint16_t QON_CHANNEL_T::*field, uint16_t value)
{
    return [field, value](QON_CHANNEL_T& ch, QON_CHAN_STATS_T&, QON_CHAN_CTRL_T&) { ch.*field = value; };
}

class SecondarySegment : public ::testing::TestWithParam<segment_case> {};

TEST_P(SecondarySegment, BestFarSegmentWins)
{
    const segment_case& c = GetParam();
    selector_world w(c.scene);
    EXPECT_EQ(qon_best_cfreq2_selection_helper(w.pqon(), w.band(), c.primary), c.expected);
    // The scores are a side effect of the selection call, so they can be read only after it.
    for (auto [chan, usab] : c.usability) {
        EXPECT_EQ(w.stats(chan).sec80_usability, usab) << "segment " << chan;
    }
}

// A full score is 65535 and halving drops the fraction: one OBSS gives 32767, and spatial reuse on
// top of it 16383. An OBSS on 112 also costs the neighbouring 116 segment half, which leaves 132
// to win. Equal scores are decided by power, then by the lower segment. In the power row 116
// reaches min(25, 30, 30, 30, 30) = 25 against the default 20; the second power value of 120, 124
// and 128 is ignored, or the segment would fall to 20.
INSTANTIATE_TEST_SUITE_P(
    Table, SecondarySegment,
    ::testing::Values(
        // Primary 36..48 (centre 42): 52..64 (58) is only 16 away, so the
        // first candidate is 100..112.
        segment_case{"quiet_first_far_segment", band5(), 36, 106,
                     {{52, 0}, {100, 65535}, {116, 65535}, {132, 65535}, {149, 65535}}},
        segment_case{"obss_in_the_segment", band5({{.chan = 104, .obss = 1}}), 36, 122, {{100, 32767}, {116, 65535}}},
        segment_case{"obss_next_to_the_segment", band5({{.chan = 112, .obss = 1}}), 36, 138,
                     {{100, 32767}, {116, 32767}, {132, 65535}}},
        segment_case{"emi_workaround_keeps_42_from_155", band5({}, {.emi_war = 1}), 149, 58, {{36, 0}, {52, 65535}}},
        segment_case{"without_the_workaround_42_pairs_with_155", band5({}, {.emi_war = 0}), 149, 42, {{36, 65535}}},
        segment_case{"workaround_unknown_gives_up", band5({}, {.emi_war = -1}), 149, -1, {{36, 0}}},
        segment_case{"cac_pending_scores_zero", band5({{.chan = 104, .edit = ocac_pending()}}), 36, 122,
                     {{100, 0}, {116, 65535}}},
        segment_case{"excluded_channel_rejects", band5({{.chan = 108, .excluded = true}}), 36, 122, {{100, 0}}},
        segment_case{"noise_7_db_lower_above_140", band5({{.chan = 153, .nf = -91}, {.chan = 104, .nf = -86}}), 36,
                     106, {{100, 65535}, {149, 0}}},
        segment_case{"weather_radar_in_etsi", band5({}, {.dfs_domain = 2}), 36, 106, {{100, 65535}, {116, 0}}},
        segment_case{"presence_truncated_after_each_addition",
                     band5({{.chan = 100, .edit = set(&QON_CHANNEL_T::wpf_sum_80, 0.6)},
                            {.chan = 104, .edit = set(&QON_CHANNEL_T::wpf_sum_80, 0.6)},
                            {.chan = 108, .edit = set(&QON_CHANNEL_T::wpf_sum_80, 0.6)},
                            {.chan = 112, .edit = set(&QON_CHANNEL_T::wpf_sum_80, 0.6)}}),
                     36, 106, {{100, 65535}}},
        segment_case{"one_80_mhz_ap_counts", band5({{.chan = 104, .edit = aps(ap_width::w80, 1)}}), 36, 122,
                     {{100, 32767}}},
        segment_case{"160_mhz_ap_counts", band5({{.chan = 108, .edit = aps(ap_width::w160, 1)}}), 36, 122,
                     {{100, 32767}}},
        segment_case{"secondary_80_counts_of_the_first_channel",
                     band5({{.chan = 100, .edit = set_count(&QON_CHANNEL_T::num_sec80_160, 1)},
                            {.chan = 120, .edit = set_count(&QON_CHANNEL_T::num_sec80_80p80, 1)}}),
                     36, 122, {{100, 32767}, {116, 65535}}},
        segment_case{"spatial_reuse_halves", band5({{.chan = 100, .obss = 1, .srp = 1}}), 36, 122,
                     {{100, 16383}}},
        segment_case{"free_time_caps", band5({{.chan = 120, .free_time = 20000}}), 36, 106, {{116, 20000}}},
        segment_case{"penalised_baseline_of_the_lowest_channel", band5({{.chan = 100, .baseline = 32768}}), 36, 122,
                     {{100, 32768}}},
        segment_case{"higher_segment_power_ranks_first",
                     band5({{.chan = 116, .edit = power(30, 25)},
                            {.chan = 120, .edit = power(30, 20)},
                            {.chan = 124, .edit = power(30, 20)},
                            {.chan = 128, .edit = power(30, 20)}}),
                     36, 122, {{100, 65535}, {116, 65535}}},
        segment_case{"no_segment_far_enough", band5({}, {}, ac, channel_range(36, 64)), 36, -1, {{52, 0}}},
        segment_case{"primary_not_in_the_list", band5(), 40 + 2, -1, {{100, 0}}},
        segment_case{"only_for_11ac_and_11axa", band5({}, {}, QON_PHY_SPEC_11BEA), 36, -1, {{100, 0}}}),
    case_name());

TEST(SecondarySegmentBand, ARadioIn6GHzIsScoredWithItsOwnTables)
{
    // The band is overridden afterwards because band5() always fills in 5 GHz. Segment 33..45 has
    // centre 39, which is 32 above the primary's 7 and far enough.
    radio_scene scene = band5({}, {}, QON_PHY_SPEC_11AXA, channels_6g());
    scene.band = QON_BAND_6G;
    selector_world w(scene);
    // Block 17..29 (centre 23) lies only 16 above the primary's centre 7.
    EXPECT_EQ(qon_best_cfreq2_selection_helper(w.pqon(), QON_BAND_6G, 1), 39);
    EXPECT_EQ(w.stats(17).sec80_usability, 0);
    EXPECT_EQ(w.stats(33).sec80_usability, 65535);
}

TEST(SecondarySegmentBand, OtherBandsFailInsteadOfAsserting)
{
    // The scene itself is a valid 5 GHz one, so the band argument alone causes the failure.
    selector_world w(band5());
    EXPECT_EQ(qon_best_cfreq2_selection_helper(w.pqon(), QON_BAND_2_4G, 36), -1);
    EXPECT_EQ(qon_best_cfreq2_selection_helper(w.pqon(), QON_BAND_INVALID, 36), -1);
}

TEST(SecondarySegmentRanking, RankedByUsabilityThenPower)
{
    // The OBSS halves segment 100 and puts it last despite its equal power. Segments 116 and 149
    // tie in both score and power and stay in ascending order.
    selector_world w(band5({{.chan = 104, .obss = 1},
                            {.chan = 132, .edit = power(30, 25)},
                            {.chan = 136, .edit = power(24, 30)},
                            {.chan = 140, .edit = power(30, 30)},
                            {.chan = 144, .edit = power(30, 30)}}));
    ASSERT_EQ(qon_best_cfreq2_selection_helper(w.pqon(), g5, 36), 138);
    // Asserted before the entries are read. The primary's own segment and 52, which is too close,
    // are not in the list.
    ASSERT_EQ(w.pqon()->num_cfreq2_chans, 4);
    EXPECT_EQ(w.pqon()->cfreq2_chans[0], 132);   // power: min(25, 30, 24, 30, 30) = 24
    EXPECT_EQ(w.pqon()->cfreq2_chans[1], 116);
    EXPECT_EQ(w.pqon()->cfreq2_chans[2], 149);
    EXPECT_EQ(w.pqon()->cfreq2_chans[3], 100);
    EXPECT_EQ(w.stats(132).sec80_maxregpower, 24);
}

TEST(SecondarySegmentRanking, ARejectedSegmentKeepsNoValueOfAnEarlierRun)
{
    selector_world w(band5({{.chan = 120, .excluded = true}}));
    // Planted leftover. At 5000 it could not beat the 65535 of segment 100, so the returned centre
    // would look right even if the reset were missing; only the score check below notices.
    w.stats(116).sec80_usability = 5000;
    EXPECT_EQ(qon_best_cfreq2_selection_helper(w.pqon(), g5, 36), 106);
    EXPECT_EQ(w.stats(116).sec80_usability, 0);
}

TEST(SecondarySegmentSelection, TheSecondPassOfThe5GHzSelectionHandsOver)
{
    selector_world w(band5({{.chan = 104, .obss = 1}}));
    int primary = qon_select_best_chan_5_or_6ghz(w.pqon(), g5, QON_CH_BW_80_PLUS_80, 0, 0, QON_PWR_MODE_MAX);
    ASSERT_EQ(primary, 36);
    // The primary found by the first pass is fed into the second, which answers with a centre
    // channel, not a primary: 122, because the OBSS on 104 halves segment 100.
    EXPECT_EQ(qon_select_best_chan_5_or_6ghz(w.pqon(), g5, QON_CH_BW_80_PLUS_80, 1, primary, QON_PWR_MODE_MAX), 122);
}

TEST(SecondarySegmentConsole, TableNamesTheChosenSegment)
{
    selector_world w(band5({{.chan = 104, .edit = ocac_pending()}}, {.debug_module_bitmap = QON_MOD_SELECTOR}));
    // Capture has to start before the call that prints. The check in between is an EXPECT, so a
    // failure still reaches the line that ends the capture.
    testing::internal::CaptureStdout();
    EXPECT_EQ(qon_best_cfreq2_selection_helper(w.pqon(), g5, 36), 122);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("qon: Secondary 80 MHz segment: 116"), std::string::npos);
    EXPECT_NE(out.find("|BndOCAC   |"), std::string::npos);
    // The closing newline pins the power as the last item on its line; 20 is the default of an
    // unedited scene.
    EXPECT_NE(out.find(" start chan:116  usability:65535  maxregpwr: 20\n"), std::string::npos);
}

TEST(SecondarySegmentConsole, UnknownWorkaroundIsReported)
{
    // The table covers -1; this value shows that another negative setting is treated as unknown
    // too.
    selector_world w(band5({}, {.emi_war = -5}));
    // The field is a plain char*, hence the cast. The literal must not be written through it.
    w.pqon()->radio_ifname = const_cast<char*>("wifi1");
    testing::internal::CaptureStderr();
    EXPECT_EQ(qon_best_cfreq2_selection_helper(w.pqon(), g5, 36), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "wifi1    Unable to determine whether 80+80 EMI WAR is enabled.\n\n");
    // The literal is not heap memory, so the pointer is cleared before the world is destroyed.
    w.pqon()->radio_ifname = nullptr;
}

}  // namespace
