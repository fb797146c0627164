// Where the bonding span of each width lies around a 5 or 6 GHz primary, and
// which widths a channel's capability flags allow for each PHY standard.
#include <gtest/gtest.h>

#include "qon_selector.h"
#include "selector_test_support.h"

namespace {

constexpr uint64_t b5 = QON_CHAN_FLAG_5GHZ;
constexpr uint64_t b6 = QON_CHAN_FLAG_6GHZ;

// Centre channel numbers of the blocks around a primary, one per width, with 0 meaning that there
// is no block of that width. Rows fill them by position, so {39, 47, 31, 63} sets all four and {0,
// 0, 31} only the first 320 MHz centre.
struct block {
    uint8_t c80 = 0;
    uint8_t c160 = 0;
    uint8_t c320 = 0;
    uint8_t c320_seg2 = 0;
};

// Starts from a zeroed channel, so a field not set here reads as 0 in the code under test. The
// placement rows pass no flags: their spans have to follow from band, width, channel number and
// centres, with no capability bit set.
QON_CHANNEL_T chan_in(int32_t chan, block b, uint64_t flags = 0)
{
    QON_CHANNEL_T ch{};
    ch.chan_num = chan;
    ch.flags = flags;
    ch.cfreq_80 = b.c80;
    ch.cfreq_160 = b.c160;
    ch.cfreq_320 = b.c320;
    ch.cfreq_320_seg2 = b.c320_seg2;
    return ch;
}

struct placement_case {
    const char* name;
    int32_t band;
    int32_t width;
    int seg;
    QON_CHANNEL_T ch;
    bool placed;
    // Signed offsets from the primary in 20 MHz steps, both ends included; 0 is the primary itself
    // and one step is 4 channel numbers. Rows with placed false carry 0, 0, which the test does
    // not read.
    int first;
    int last;
};

class SpanPlacement : public ::testing::TestWithParam<placement_case> {};

// Both outcomes are table-driven: the status has to match placed, and the offsets are compared
// only when a span is expected.
TEST_P(SpanPlacement, FollowsTheBlockCentre)
{
    const placement_case& c = GetParam();
    // No row expects an offset of 99, so a call that reports success without writing the span
    // fails the comparisons below.
    QON_SPAN_T span{99, 99};
    // ASSERT rather than EXPECT: after a wrong status the offsets mean nothing, so the test ends
    // here.
    ASSERT_EQ(qon_place_bonding_span(&c.ch, c.band, c.width, c.seg, &span), c.placed ? 1 : 0);
    if (c.placed) {
        EXPECT_EQ(span.first, c.first);
        EXPECT_EQ(span.last, c.last);
    }
}

constexpr int32_t g5 = QON_BAND_5G;
constexpr int32_t g6 = QON_BAND_6G;
constexpr int32_t w80 = QON_CH_BW_80;
constexpr int32_t w160 = QON_CH_BW_160;
constexpr int32_t w320 = QON_CH_BW_320;

// A centre lies 6 channel numbers above the first channel of an 80 MHz block, 14 at 160 MHz and 30
// at 320 MHz. Centre 42 thus starts at 36, and primary 40 gets (36 - 40) / 4 = -1 and, three steps
// on, 2. Centre 43 would start at 37, off the 4-channel grid of 36, and centre 58 covers 52 to 64,
// without 36. The 5 GHz centre 130 starts at 100 but its span ends after 12 channels at 144, so
// primary 148 is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, SpanPlacement,
    ::testing::Values(
        placement_case{"w20_primary_only", g5, QON_CH_BW_20, 0, chan_in(36, {}), true, 0, 0},
        placement_case{"w40plus_above", g5, QON_CH_BW_40PLUS, 0, chan_in(36, {}), true, 0, 1},
        placement_case{"w40minus_below", g5, QON_CH_BW_40MINUS, 0, chan_in(40, {}), true, -1, 0},
        placement_case{"w40_unsplit_has_no_span", g5, QON_CH_BW_40, 0, chan_in(36, {42}), false, 0, 0},
        placement_case{"invalid_width", g5, QON_CH_BW_INVALID, 0, chan_in(36, {42}), false, 0, 0},
        // 80 MHz, 5 GHz block 36..48 and 149..161.
        placement_case{"w80_36_lowest", g5, w80, 0, chan_in(36, {42}), true, 0, 3},
        placement_case{"w80_40", g5, w80, 0, chan_in(40, {42}), true, -1, 2},
        placement_case{"w80_44", g5, w80, 0, chan_in(44, {42}), true, -2, 1},
        placement_case{"w80_48_highest", g5, w80, 0, chan_in(48, {42}), true, -3, 0},
        placement_case{"w80_161", g5, w80, 0, chan_in(161, {155}), true, -3, 0},
        placement_case{"w80_no_centre", g5, w80, 0, chan_in(36, {0}), false, 0, 0},
        placement_case{"w80_centre_off_grid", g5, w80, 0, chan_in(36, {43}), false, 0, 0},
        placement_case{"w80_centre_of_another_block", g5, w80, 0, chan_in(36, {58}), false, 0, 0},
        placement_case{"w80p80_primary_segment_as_80", g5, QON_CH_BW_80_PLUS_80, 0, chan_in(44, {42}), true, -2, 1},
        // 80 MHz, 6 GHz block 1..13.
        placement_case{"w80_6g_1", g6, w80, 0, chan_in(1, {7}), true, 0, 3},
        placement_case{"w80_6g_13", g6, w80, 0, chan_in(13, {7}), true, -3, 0},
        // 160 MHz: 5 GHz 36..64 and 100..128, 6 GHz 33..61.
        placement_case{"w160_36", g5, w160, 0, chan_in(36, {42, 50}), true, 0, 7},
        placement_case{"w160_52", g5, w160, 0, chan_in(52, {58, 50}), true, -4, 3},
        placement_case{"w160_64", g5, w160, 0, chan_in(64, {58, 50}), true, -7, 0},
        placement_case{"w160_116", g5, w160, 0, chan_in(116, {122, 114}), true, -4, 3},
        placement_case{"w160_centre_too_far", g5, w160, 0, chan_in(36, {42, 82}), false, 0, 0},
        placement_case{"w160_6g_37", g6, w160, 0, chan_in(37, {39, 47}), true, -1, 6},
        // 320 MHz: 6 GHz blocks of 16 channels, 5 GHz of 12.
        placement_case{"w320_6g_37_seg0_spans_1_to_61", g6, w320, 0, chan_in(37, {39, 47, 31, 63}), true, -9, 6},
        placement_case{"w320_6g_37_seg1_spans_33_to_93", g6, w320, 1, chan_in(37, {39, 47, 31, 63}), true, -1, 14},
        placement_case{"w320_6g_1", g6, w320, 0, chan_in(1, {7, 15, 31}), true, 0, 15},
        placement_case{"w320_6g_61", g6, w320, 0, chan_in(61, {55, 47, 31, 63}), true, -15, 0},
        placement_case{"w320_6g_seg1_without_second_block", g6, w320, 1, chan_in(1, {7, 15, 31, 0}), false, 0, 0},
        placement_case{"w320_5g_100", g5, w320, 0, chan_in(100, {106, 114, 130}), true, 0, 11},
        placement_case{"w320_5g_144", g5, w320, 0, chan_in(144, {138, 0, 130}), true, -11, 0},
        placement_case{"w320_5g_120", g5, w320, 0, chan_in(120, {122, 114, 130}), true, -5, 6},
        placement_case{"w320_5g_beyond_the_12_channels", g5, w320, 0, chan_in(148, {0, 0, 130}), false, 0, 0}),
    case_name());

struct capability_case {
    const char* name;
    int32_t phy;
    int32_t width;
    uint64_t flags;
    int expected;
    // Defaulted because only the 320 MHz rows set a segment and centres; segment 0 goes by the
    // first 320 MHz centre, segment 1 by the second.
    int seg = 0;
    block centres = {};
};

class CapabilityMatrix : public ::testing::TestWithParam<capability_case> {};

TEST_P(CapabilityMatrix, FlagsDecide)
{
    const capability_case& c = GetParam();
    // The number stays 37 under 5 GHz and 6 GHz flags alike: the call takes no band, so the band
    // bits in the flags have to settle it.
    QON_CHANNEL_T ch = chan_in(37, c.centres, c.flags);
    EXPECT_EQ(qon_chan_capable(&ch, c.phy, c.width, c.seg), c.expected);
}

constexpr int32_t na = QON_PHY_SPEC_11NA;
constexpr int32_t ac = QON_PHY_SPEC_11AC;
constexpr int32_t axa = QON_PHY_SPEC_11AXA;
constexpr int32_t bea = QON_PHY_SPEC_11BEA;
constexpr int32_t w40p = QON_CH_BW_40PLUS;
constexpr int32_t w40m = QON_CH_BW_40MINUS;
constexpr int32_t w8080 = QON_CH_BW_80_PLUS_80;

// At 40 MHz the PHY picks the bits: HT for 11NA, which counts even without a band bit, VHT with
// the 5 GHz bit for 11AC, and HE for 11AXA or EHT for 11BEA on either band. 11A passes with no
// flags. From 80 MHz up a newer standard's bit also serves an older PHY, as EHT80 for 11AXA shows,
// but VHT bits do not count on 6 GHz. 320 MHz also needs a centre for its segment: with {0, 0, 0,
// 63} segment 0 fails and segment 1 passes.
INSTANTIATE_TEST_SUITE_P(
    Table, CapabilityMatrix,
    ::testing::Values(
        capability_case{"w20_always", na, QON_CH_BW_20, 0, 1},
        capability_case{"na_40plus_ht", na, w40p, QON_CHAN_FLAG_HT40PLUS, 1},
        capability_case{"na_40plus_needs_ht", na, w40p, b5 | QON_CHAN_FLAG_VHT40PLUS, 0},
        capability_case{"na_40minus_ht", na, w40m, QON_CHAN_FLAG_HT40MINUS, 1},
        capability_case{"ac_40plus_vht_5g", ac, w40p, b5 | QON_CHAN_FLAG_VHT40PLUS, 1},
        capability_case{"ac_40plus_vht_needs_5g_bit", ac, w40p, b6 | QON_CHAN_FLAG_VHT40PLUS, 0},
        capability_case{"ac_40minus_vht", ac, w40m, b5 | QON_CHAN_FLAG_VHT40MINUS, 1},
        capability_case{"ac_40minus_not_plus", ac, w40m, b5 | QON_CHAN_FLAG_VHT40PLUS, 0},
        capability_case{"axa_40plus_he_6g", axa, w40p, b6 | QON_CHAN_FLAG_HE40PLUS, 1},
        capability_case{"axa_40plus_he_needs_a_band", axa, w40p, QON_CHAN_FLAG_HE40PLUS, 0},
        capability_case{"axa_40minus_he_5g", axa, w40m, b5 | QON_CHAN_FLAG_HE40MINUS, 1},
        capability_case{"bea_40plus_eht", bea, w40p, b5 | QON_CHAN_FLAG_EHT40PLUS, 1},
        capability_case{"bea_40plus_not_with_he_bits", bea, w40p, b5 | QON_CHAN_FLAG_HE40PLUS, 0},
        capability_case{"bea_40minus_eht_6g", bea, w40m, b6 | QON_CHAN_FLAG_EHT40MINUS, 1},
        capability_case{"other_phy_40_always", QON_PHY_SPEC_11A, w40p, 0, 1},
        capability_case{"w80_vht_5g", ac, w80, b5 | QON_CHAN_FLAG_VHT80, 1},
        capability_case{"w80_he_5g", ac, w80, b5 | QON_CHAN_FLAG_HE80, 1},
        capability_case{"w80_eht_5g", axa, w80, b5 | QON_CHAN_FLAG_EHT80, 1},
        capability_case{"w80_band_bit_only", ac, w80, b5, 0},
        capability_case{"w80_he_6g", axa, w80, b6 | QON_CHAN_FLAG_HE80, 1},
        capability_case{"w80_eht_6g", bea, w80, b6 | QON_CHAN_FLAG_EHT80, 1},
        capability_case{"w80_vht_is_no_6g_width", ac, w80, b6 | QON_CHAN_FLAG_VHT80, 0},
        capability_case{"w80_he_without_band", axa, w80, QON_CHAN_FLAG_HE80, 0},
        capability_case{"w160_vht_5g", ac, w160, b5 | QON_CHAN_FLAG_VHT160, 1},
        capability_case{"w160_he_5g", axa, w160, b5 | QON_CHAN_FLAG_HE160, 1},
        capability_case{"w160_eht_5g", bea, w160, b5 | QON_CHAN_FLAG_EHT160, 1},
        capability_case{"w160_he_6g", axa, w160, b6 | QON_CHAN_FLAG_HE160, 1},
        capability_case{"w160_eht_6g", bea, w160, b6 | QON_CHAN_FLAG_EHT160, 1},
        capability_case{"w160_vht_is_no_6g_width", ac, w160, b6 | QON_CHAN_FLAG_VHT160, 0},
        capability_case{"w160_80_bits_do_not_do", ac, w160, b5 | QON_CHAN_FLAG_VHT80 | QON_CHAN_FLAG_HE80, 0},
        capability_case{"w8080_vht_5g", ac, w8080, b5 | QON_CHAN_FLAG_VHT80_80, 1},
        capability_case{"w8080_he_5g", axa, w8080, b5 | QON_CHAN_FLAG_HE80_80, 1},
        capability_case{"w8080_he_6g", axa, w8080, b6 | QON_CHAN_FLAG_HE80_80, 1},
        capability_case{"w8080_vht_is_no_6g_width", ac, w8080, b6 | QON_CHAN_FLAG_VHT80_80, 0},
        capability_case{"w320_eht_with_centre", bea, w320, b6 | QON_CHAN_FLAG_EHT320, 1, 0, {0, 0, 31}},
        capability_case{"w320_eht_5g_with_centre", bea, w320, b5 | QON_CHAN_FLAG_EHT320, 1, 0, {0, 0, 130}},
        capability_case{"w320_without_centre", bea, w320, b6 | QON_CHAN_FLAG_EHT320, 0, 0, {0, 0, 0, 63}},
        capability_case{"w320_seg1_takes_second_centre", bea, w320, b6 | QON_CHAN_FLAG_EHT320, 1, 1, {0, 0, 0, 63}},
        capability_case{"w320_without_band", bea, w320, QON_CHAN_FLAG_EHT320, 0, 0, {0, 0, 31}},
        capability_case{"w320_needs_the_eht320_bit", bea, w320, b6 | QON_CHAN_FLAG_EHT160, 0, 0, {0, 0, 31}},
        capability_case{"w40_unsplit_never", ac, QON_CH_BW_40, ~0ull, 0},
        capability_case{"invalid_width_never", ac, QON_CH_BW_INVALID, ~0ull, 0}),
    case_name());

struct direction_case {
    const char* name;
    int32_t phy;
    uint64_t flags;
    // 1 puts the secondary 20 MHz channel above the primary, -1 below it, and 0 means that there
    // is none.
    int expected;
};

class Sec20Direction : public ::testing::TestWithParam<direction_case> {};

TEST_P(Sec20Direction, PlacesTheSecondary20ForThePresenceSums)
{
    const direction_case& c = GetParam();
    QON_CHANNEL_T ch = chan_in(36, {}, c.flags);
    EXPECT_EQ(qon_sec20_direction(&ch, c.phy), c.expected);
}

// A channel with both the plus and the minus bit yields 1. 11NA gives 0 here even with HT40PLUS,
// although qon_chan_capable accepts that bit for 11NA at 40 MHz, so the two functions must not be
// swapped for one another. 11A gives 0 with every bit set.
INSTANTIATE_TEST_SUITE_P(
    Table, Sec20Direction,
    ::testing::Values(direction_case{"ac_above", ac, b5 | QON_CHAN_FLAG_VHT40PLUS, 1},
                      direction_case{"ac_below", ac, b5 | QON_CHAN_FLAG_VHT40MINUS, -1},
                      direction_case{"ac_above_first", ac, b5 | QON_CHAN_FLAG_VHT40PLUS | QON_CHAN_FLAG_VHT40MINUS, 1},
                      direction_case{"ac_needs_5g_bit", ac, b6 | QON_CHAN_FLAG_VHT40PLUS, 0},
                      direction_case{"ac_ignores_he_bits", ac, b5 | QON_CHAN_FLAG_HE40PLUS, 0},
                      direction_case{"axa_above_6g", axa, b6 | QON_CHAN_FLAG_HE40PLUS, 1},
                      direction_case{"axa_below_5g", axa, b5 | QON_CHAN_FLAG_HE40MINUS, -1},
                      direction_case{"axa_needs_a_band", axa, QON_CHAN_FLAG_HE40PLUS, 0},
                      direction_case{"bea_above", bea, b5 | QON_CHAN_FLAG_EHT40PLUS, 1},
                      direction_case{"bea_below", bea, b6 | QON_CHAN_FLAG_EHT40MINUS, -1},
                      direction_case{"na_has_none_for_the_sums", na, b5 | QON_CHAN_FLAG_HT40PLUS, 0},
                      direction_case{"other_phy_none", QON_PHY_SPEC_11A, ~0ull, 0}),
    case_name());

struct fact_case {
    const char* name;
    int32_t dfs_domain;
    double freq;
    int etsi;
};

class WeatherRadar : public ::testing::TestWithParam<fact_case> {};

TEST_P(WeatherRadar, EtsiDomainBetween5600And5650)
{
    const fact_case& c = GetParam();
    QON_INFO_T pqon{};
    pqon.dfs_domain = c.dfs_domain;
    EXPECT_EQ(qon_is_etsi_weather_chan(&pqon, c.freq), c.etsi);
}

// The fraction is dropped before the comparison: 5650.9 counts as 5650, which is still inside,
// while 5660 is out. Converting 1e300 to an integer would be undefined behaviour, so that row
// wants a plain 0 for values no integer can hold. Domain 1 at 5620 shows that the frequency alone
// is not enough.
INSTANTIATE_TEST_SUITE_P(Table, WeatherRadar,
                         ::testing::Values(fact_case{"ch120", 2, 5600, 1}, fact_case{"ch128", 2, 5640, 1},
                                           fact_case{"truncated_5650_9", 2, 5650.9, 1},
                                           fact_case{"ch116_below", 2, 5580, 0}, fact_case{"ch132_above", 2, 5660, 0},
                                           fact_case{"other_domain", 1, 5620, 0},
                                           fact_case{"huge_frequency", 2, 1e300, 0}),
                         case_name());

// Both conditions are needed, so the test changes one at a time: status 1 without the DFS mark
// gives 0, with it 1, and status 2 gives 0 again on the same DFS channel.
TEST(OcacPending, DfsChannelWithIncompleteCac)
{
    QON_CHANNEL_T ch{};
    QON_CHAN_STATS_T st{};
    st.ocac_status = 1;
    EXPECT_EQ(qon_is_ocac_pending(&ch, &st), 0);
    ch.flagext = QON_CHAN_FLAGEXT_DFS;
    EXPECT_EQ(qon_is_ocac_pending(&ch, &st), 1);
    st.ocac_status = 2;
    EXPECT_EQ(qon_is_ocac_pending(&ch, &st), 0);
}

}  // namespace
