// Penalties and scaling: spatial reuse, interference degrade, grade,
// non-PSC, puncturing, 6 GHz power modes and the cross-band width scale.
#include <gtest/gtest.h>

#include "qon_selector.h"
#include "selector_fixture.h"
#include "selector_test_support.h"

namespace {

// Calls the helpers that lower or scale a channel's usability one at a time, mostly from tables of
// input and expected output. Usability is a 16-bit number with 65535 as the full value, and most
// helpers change it in place through a pointer, so each case starts from a fresh value. Results
// are cut to integers, which explains the odd last digits. The puncturing tests build on each
// other: a bitmap is validated, the clean width around the primary is found, the remaining width
// is counted, and the final scaling combines both widths.
constexpr uint64_t eht80 = 1ull << 46;      // an EHT width: the channel can be punctured
constexpr uint64_t eht320 = 1ull << 48;

struct srp_case {
    uint16_t srp;
    uint16_t client_srp;
    uint16_t obsspd;
    uint16_t expected;
};

class SrpPenalty : public ::testing::TestWithParam<srp_case> {};

TEST_P(SrpPenalty, DividesByTheWeightedCount)
{
    const srp_case& c = GetParam();
    selector_world w({});
    uint16_t u = 60000;
    qon_penalize_11ax_srp(6, 0, &u, c.srp, c.client_srp, c.obsspd);
    EXPECT_EQ(u, c.expected);
}

// Every row fits the divisor 2 x srp + client_srp + obsspd. For {2, 1, 1} that is 4 + 1 + 1 = 6
// and 60000 / 6 = 10000; for {0, 0, 7} it is 7 and 60000 / 7 is cut to 8571. A divisor of 1, as in
// {0, 1, 0}, changes nothing.
INSTANTIATE_TEST_SUITE_P(Table, SrpPenalty,
                         ::testing::Values(srp_case{1, 0, 0, 30000}, srp_case{0, 1, 1, 30000},
                                           srp_case{0, 1, 0, 60000}, srp_case{2, 1, 1, 10000},
                                           srp_case{0, 0, 7, 8571}));

struct degrade_case {
    uint32_t intf;
    uint16_t expected;
    // Percentage of usability kept, as reported back by the call; 0 means that this factor was not
    // applied.
    uint8_t mwo_factor;
    uint8_t fhss_factor;
};

class IntfDegrade : public ::testing::TestWithParam<degrade_case> {};

TEST_P(IntfDegrade, OnlyTheFirstFindingApplies)
{
    const degrade_case& c = GetParam();
    uint16_t u = 50000;
    QON_INTF_DEGRADE_T applied = qon_degrade_usability_intf(c.intf, &u);
    EXPECT_EQ(u, c.expected);
    EXPECT_EQ(applied.mwo_factor, c.mwo_factor);
    EXPECT_EQ(applied.fhss_factor, c.fhss_factor);
}

// Microwave keeps 40 percent (50000 to 20000) and FHSS 60 percent (to 30000). With both found,
// microwave wins and the factors are not multiplied, which would have given 12000. CW and BT
// findings leave the value alone.
INSTANTIATE_TEST_SUITE_P(Table, IntfDegrade,
                         ::testing::Values(degrade_case{0, 50000, 0, 0},
                                           degrade_case{QON_INTF_MWO, 20000, 40, 0},
                                           degrade_case{QON_INTF_FHSS, 30000, 0, 60},
                                           degrade_case{QON_INTF_MWO | QON_INTF_FHSS, 20000, 40, 0},
                                           degrade_case{QON_INTF_CW | QON_INTF_BT, 50000, 0, 0}));

struct grade_case {
    uint8_t usage;
    uint8_t grade;
    uint16_t expected;
};

class GradeDowngrade : public ::testing::TestWithParam<grade_case> {};

TEST_P(GradeDowngrade, ScalesBelowOneHundred)
{
    const grade_case& c = GetParam();
    selector_world w({.policy = {.chan_grade_usage = c.usage}});
    uint16_t u = 40000;
    qon_downgrade_usability_grade(w.pqon(), 1, c.grade, &u);
    EXPECT_EQ(u, c.expected);
}

// The grade acts as a percentage: 50 turns 40000 into 20000 and 0 removes the channel's usability
// altogether. Grades of 100 and above, up to 255, change nothing, so the call never raises a
// value. With usage 0 the grade is ignored.
INSTANTIATE_TEST_SUITE_P(Table, GradeDowngrade,
                         ::testing::Values(grade_case{1, 100, 40000}, grade_case{1, 255, 40000},
                                           grade_case{1, 0, 0}, grade_case{1, 50, 20000},
                                           grade_case{0, 50, 40000}));

TEST(NonPsc, PreferredScanningChannelsKeepTheirUsability)
{
    uint16_t u = 40000;
    // The return value is the percentage applied. Because 100 leaves u untouched, the second call
    // starts from 40000 again and its 75 percent gives 30000.
    EXPECT_EQ(qon_penalize_6g_non_psc(5, 0x400, &u), 100);
    EXPECT_EQ(u, 40000);
    EXPECT_EQ(qon_penalize_6g_non_psc(9, 0x0, &u), 75);
    EXPECT_EQ(u, 30000);
}

// A 5 GHz or 6 GHz channel with its block centres.
QON_CHANNEL_T block_chan(int32_t chan, uint8_t c80, uint8_t c160, uint8_t c320, uint64_t flags,
                         uint16_t bitmap)
{
    // Value-initialised, so fields not given as arguments, such as the frequency, are zero.
    QON_CHANNEL_T ch{};
    ch.chan_num = chan;
    // Centres are channel numbers, not frequencies. Channels 36 to 48 have centre 42, and the
    // lowest 20 MHz channel of an 80 MHz block lies 6 below its centre. A centre of 0 places no
    // block.
    ch.cfreq_80 = c80;
    ch.cfreq_160 = c160;
    ch.cfreq_320 = c320;
    ch.flags = flags;
    ch.puncture_bitmap = bitmap;
    return ch;
}

struct validate_case {
    const char* name;
    QON_CHANNEL_T ch;
    int32_t width;
    int result;
    // Checked after a refusal too: a failed validation must leave the requested bitmap as it was.
    uint16_t bitmap_after;
};

class PunctureValidation : public ::testing::TestWithParam<validate_case> {};

TEST_P(PunctureValidation, RoundsToAnAllowedPattern)
{
    // Taken by value, because the call may rewrite the bitmap and the parameter itself is const.
    validate_case c = GetParam();
    EXPECT_EQ(qon_validate_puncture_bitmap(&c.ch, c.width, 0), c.result);
    EXPECT_EQ(c.ch.puncture_bitmap, c.bitmap_after);
}

// A band flag together with an EHT width flag makes the channel puncturable; the band flag alone
// stands for an incapable channel in the tables.
const uint64_t cap5 = QON_CHAN_FLAG_5GHZ | eht80;
const uint64_t cap6 = QON_CHAN_FLAG_6GHZ | eht320;

// Bit 0 is the lowest 20 MHz channel of the block, so around centre 42 the value 0x8 means channel
// 48. At 320 MHz puncturing works in pairs: 0x1 grows to 0x3, channels 1 and 5. That is refused
// when the primary is one of the two, whichever bit was asked for. Widths 20 and 40 drop the
// bitmap and succeed. An incapable channel also returns 1, but with all bits set, so the return
// value alone does not say that the channel can be used.
INSTANTIATE_TEST_SUITE_P(
    Table, PunctureValidation,
    ::testing::Values(
        validate_case{"none_requested", block_chan(36, 42, 50, 0, cap5, 0), QON_CH_BW_80, 1, 0},
        validate_case{"incapable_marked", block_chan(36, 42, 50, 0, QON_CHAN_FLAG_5GHZ, 0x8), QON_CH_BW_80, 1, 0xFFFF},
        validate_case{"width20_clears", block_chan(36, 42, 50, 0, cap5, 0x8), QON_CH_BW_20, 1, 0},
        validate_case{"width40_clears", block_chan(36, 42, 50, 0, cap5, 0x8), QON_CH_BW_40, 1, 0},
        validate_case{"width40plus_invalid", block_chan(36, 42, 50, 0, cap5, 0x8), QON_CH_BW_40PLUS, 0, 0x8},
        validate_case{"w80_single_kept", block_chan(36, 42, 50, 0, cap5, 0x8), QON_CH_BW_80, 1, 0x8},
        validate_case{"w80_two_bits_no_pattern", block_chan(40, 42, 50, 0, cap5, 0xC), QON_CH_BW_80, 0, 0xC},
        validate_case{"w80_0x3_no_pattern", block_chan(48, 42, 50, 0, cap5, 0x3), QON_CH_BW_80, 0, 0x3},
        validate_case{"w80_primary_never_punctured", block_chan(36, 42, 50, 0, cap5, 0x1), QON_CH_BW_80, 0, 0x1},
        validate_case{"w160_0x4_kept", block_chan(36, 42, 50, 0, cap5, 0x4), QON_CH_BW_160, 1, 0x4},
        validate_case{"w160_0x5_fails", block_chan(48, 42, 50, 0, cap5, 0x5), QON_CH_BW_160, 0, 0x5},
        validate_case{"w160_0x30_kept", block_chan(36, 42, 50, 0, cap5, 0x30), QON_CH_BW_160, 1, 0x30},
        validate_case{"w320_0x1_rounded_up", block_chan(17, 23, 15, 31, cap6, 0x1), QON_CH_BW_320, 1, 0x3},
        validate_case{"w320_round_up_would_hit_primary", block_chan(1, 7, 15, 31, cap6, 0x2), QON_CH_BW_320, 0, 0x2},
        validate_case{"w320_pattern_pair_holds_primary", block_chan(5, 7, 15, 31, cap6, 0x1), QON_CH_BW_320, 0,
                      0x1},
        validate_case{"centre_places_no_block", block_chan(36, 0, 0, 0, cap5, 0x8), QON_CH_BW_80, 0, 0x8}),
    case_name());

struct nonpunct_case {
    const char* name;
    QON_CHANNEL_T ch;
    int32_t width;
    // In MHz, whereas width above is one of the width constants.
    uint32_t expected;
};

class NonPuncturedWidth : public ::testing::TestWithParam<nonpunct_case> {};

TEST_P(NonPuncturedWidth, WidestCleanBlockAroundThePrimary)
{
    const nonpunct_case& c = GetParam();
    EXPECT_EQ(qon_find_non_punctured_bw(&c.ch, c.width, 0), c.expected);
}

// The block is halved around the primary until it holds no punctured channel. With primary 37 in
// the 320 MHz block starting at channel 1, the primary is bit (37 - 1) / 4 = 9. Value 0x0100 hits
// bit 8, its 40 MHz partner, leaving 20. Value 0x0C00 hits bits 10 and 11, the other half of its
// 80 MHz, leaving 40. Value 0x3 lies in the other 160 MHz, leaving 160.
INSTANTIATE_TEST_SUITE_P(
    Table, NonPuncturedWidth,
    ::testing::Values(nonpunct_case{"no_bitmap_full_width", block_chan(36, 42, 50, 0, cap5, 0), QON_CH_BW_160, 160},
                      nonpunct_case{"w80_other_40_punctured", block_chan(36, 42, 50, 0, cap5, 0x8), QON_CH_BW_80, 40},
                      nonpunct_case{"w80_own_40_punctured", block_chan(36, 42, 50, 0, cap5, 0x2), QON_CH_BW_80, 20},
                      nonpunct_case{"w80_upper_primary", block_chan(48, 42, 50, 0, cap5, 0x1), QON_CH_BW_80, 40},
                      nonpunct_case{"w160_other_80_punctured", block_chan(36, 42, 50, 0, cap5, 0x30), QON_CH_BW_160,
                                    80},
                      nonpunct_case{"w160_own_80_punctured", block_chan(36, 42, 50, 0, cap5, 0x8), QON_CH_BW_160, 40},
                      nonpunct_case{"w320_other_160_punctured", block_chan(37, 39, 47, 31, cap6, 0x3), QON_CH_BW_320,
                                    160},
                      nonpunct_case{"w320_own_40", block_chan(37, 39, 47, 31, cap6, 0x0100), QON_CH_BW_320, 20},
                      nonpunct_case{"w320_own_80", block_chan(37, 39, 47, 31, cap6, 0x0C00), QON_CH_BW_320, 40}),
    case_name());

TEST(CountNonPunctured, SubtractsEveryPuncturedSubchannel)
{
    QON_CHANNEL_T ch = block_chan(36, 42, 50, 0, cap5, 0x8);
    uint32_t a = 0;
    uint32_t b = 0;
    // One bit set takes 20 MHz off: 80 - 20 = 60, reported through both outputs.
    qon_count_non_punctured_bw(&ch, 80, &a, &b);
    EXPECT_EQ(a, 60u);
    EXPECT_EQ(b, 60u);
    ch.puncture_bitmap = 0xC0;
    qon_count_non_punctured_bw(&ch, 160, &a, &b);
    EXPECT_EQ(a, 120u);
    // The bitmap still has two bits set, yet 400 comes back whole: for this width nothing is
    // subtracted.
    qon_count_non_punctured_bw(&ch, 400, &a, &b);
    EXPECT_EQ(a, 400u);
    EXPECT_EQ(b, 400u);
}

TEST(PunctureScale, WeighsTheCleanBlockAndTheRemainingWidth)
{
    selector_world w({.band = QON_BAND_5G, .channels = {36}});
    // Channel 48 is punctured. The clean block around primary 36 is then 40 MHz and the remaining
    // width 60 MHz, the two figures weighted 70 and 30 below. An unpunctured 80 MHz would give 70
    // x 80 + 30 x 80 = 8000, the divisor, and so keep the full value.
    QON_CHANNEL_T ch = block_chan(36, 42, 50, 0, cap5, 0x8);
    uint16_t u = 65535;
    qon_scale_usability_punctured(w.pqon(), &ch, 0, QON_CH_BW_80, &u);
    EXPECT_EQ(u, 37682);   // 65535 x (70 x 40 + 30 x 60) / 8000
}

TEST(PunctureScale, UnusableWithoutAnAllowedPattern)
{
    selector_world w({.band = QON_BAND_5G, .channels = {36}});
    QON_CHANNEL_T ch = block_chan(48, 42, 50, 0, cap5, 0x3);
    uint16_t u = 65535;
    qon_scale_usability_punctured(w.pqon(), &ch, 0, QON_CH_BW_80, &u);
    EXPECT_EQ(u, 0);
    // Validation reports success for this channel, so the scaling must recognise the all-ones
    // bitmap itself to arrive at zero.
    QON_CHANNEL_T incapable = block_chan(36, 42, 50, 0, QON_CHAN_FLAG_5GHZ, 0x8);
    // Set back to full, since the first call left 0 and the check would otherwise pass without the
    // second call doing anything.
    u = 65535;
    qon_scale_usability_punctured(w.pqon(), &incapable, 0, QON_CH_BW_80, &u);
    EXPECT_EQ(u, 0);
}

TEST(AfcPowerInfo, AppliesOneModeToTheBand)
{
    auto modes = [](uint16_t bits, int32_t sp_power) {
        // Captures by value, because the returned function is called after modes has returned.
        return [bits, sp_power](QON_CHANNEL_T& ch, QON_CHAN_STATS_T&, QON_CHAN_CTRL_T&) {
            ch.pwr_modes = bits;
            ch.maxregpower_lpi = 18;
            ch.maxregpower_sp = sp_power;
            ch.maxregpower_vlp = 14;
        };
    };
    selector_world w({.band = QON_BAND_6G,
                      .channels = {1, 5},
                      .chans = {{.chan = 1, .edit = modes(0x3, 30)}, {.chan = 5, .edit = modes(0x1, 300)}}});
    // Set beforehand to show that applying SP rewrites the SP entry and leaves the marks of other
    // modes in place.
    w.ctrl(5).pwr_mode_unsupported[QON_PWR_MODE_LPI] = 1;
    QON_SELRESULT_T res{};
    EXPECT_EQ(qon_set_afc_chan_power_info(w.pqon(), QON_BAND_6G, &res, QON_PWR_MODE_SP), 0);
    EXPECT_EQ(res.pwr_mode, QON_PWR_MODE_SP);
    EXPECT_EQ(w.chan(1)->maxregpower, 30);
    // The SP power is copied even though this channel, which lacks mode bit 0x2, ends up marked as
    // not supporting SP; the mark, not the power, tells whether the mode is usable.
    EXPECT_EQ(w.chan(5)->maxregpower, static_cast<int8_t>(300));   // truncated to 8 bits
    EXPECT_EQ(w.ctrl(1).pwr_mode_unsupported[QON_PWR_MODE_SP], 0);
    EXPECT_EQ(w.ctrl(5).pwr_mode_unsupported[QON_PWR_MODE_SP], 1);
    EXPECT_EQ(w.ctrl(5).pwr_mode_unsupported[QON_PWR_MODE_LPI], 1);   // other modes untouched
}

TEST(AfcPowerInfo, NoModeChangesOnlyTheResult)
{
    selector_world w({.band = QON_BAND_6G, .channels = {1}});
    w.chan(1)->maxregpower = 23;
    QON_SELRESULT_T res{};
    // QON_PWR_MODE_MAX is accepted as "no mode": it is stored in the result while the channel's
    // power stays at 23. The value 7 is refused with -1, as is an invalid band.
    EXPECT_EQ(qon_set_afc_chan_power_info(w.pqon(), QON_BAND_6G, &res, QON_PWR_MODE_MAX), 0);
    EXPECT_EQ(res.pwr_mode, QON_PWR_MODE_MAX);
    EXPECT_EQ(w.chan(1)->maxregpower, 23);
    EXPECT_EQ(qon_set_afc_chan_power_info(w.pqon(), QON_BAND_INVALID, &res, QON_PWR_MODE_SP), -1);
    EXPECT_EQ(qon_set_afc_chan_power_info(w.pqon(), QON_BAND_6G, &res, 7), -1);
}

struct multiband_case {
    int32_t width;
    int result;
    uint32_t scaled;
};

class MultibandScale : public ::testing::TestWithParam<multiband_case> {};

TEST_P(MultibandScale, ScalesByWidth)
{
    const multiband_case& c = GetParam();
    selector_world w({});
    // A value no case expects, so the invalid width shows that the output is set to 0 even when
    // the call returns -1.
    uint32_t scaled = 12345;
    EXPECT_EQ(qon_scale_usability_multiband(w.pqon(), c.width, 65535, &scaled), c.result);
    EXPECT_EQ(scaled, c.scaled);
}

// The shares of 65535 are 1/8 for 20 MHz, 1/4 for 40, 1/2 for 80, 3/4 for 160 and for 80+80, and
// 15/16 for 320, each cut to an integer. A narrower channel therefore needs a higher raw usability
// to beat a wider one from another band.
INSTANTIATE_TEST_SUITE_P(Table, MultibandScale,
                         ::testing::Values(multiband_case{QON_CH_BW_20, 0, 8191},
                                           multiband_case{QON_CH_BW_40MINUS, 0, 16383},
                                           multiband_case{QON_CH_BW_40, 0, 16383},
                                           multiband_case{QON_CH_BW_80, 0, 32767},
                                           multiband_case{QON_CH_BW_160, 0, 49151},
                                           multiband_case{QON_CH_BW_320, 0, 61439},
                                           multiband_case{QON_CH_BW_80_PLUS_80, 0, 49151},
                                           multiband_case{QON_CH_BW_INVALID, -1, 0}));

TEST(MultibandScaleDivisor, ZeroDivisorGivesZero)
{
    selector_world w({});
    // Changed after the world is built. The call must notice the zero before dividing; it counts
    // as success with a scaled value of 0, not as an error.
    w.pqon()->multiband_scale_div = 0;
    uint32_t scaled = 1;
    EXPECT_EQ(qon_scale_usability_multiband(w.pqon(), QON_CH_BW_20, 65535, &scaled), 0);
    EXPECT_EQ(scaled, 0u);
}

}  // namespace
