// The shared usability model: preferred-channel-list weight, rejection
// policy, noise-floor threshold, measured-usability cap, band/PHY/width fit.
#include <gtest/gtest.h>

#include "qon_selector.h"
#include "qon_utils.h"
#include "selector_fixture.h"
#include "selector_test_support.h"

namespace {

struct pcl_case {
    const char* name;
    int32_t band;
    int32_t chan;
    uint16_t baseline;
    uint16_t expected;
};

class PclWeight : public ::testing::TestWithParam<pcl_case> {};

TEST_P(PclWeight, WeighsTheBaseline)
{
    const pcl_case& c = GetParam();
    // 5180, 5745 and 5200 MHz are channels 36, 149 and 40, by 5000 + 5 * channel. Channel 44
    // belongs to the radio but is not on the preferred list; 40 is the reverse.
    selector_world w({.band = c.band, .channels = {36, 44, 149}, .pcl = {{5180, 255}, {5745, 0}, {5200, 200}}});
    EXPECT_EQ(qon_apply_pcl_weight(w.pqon(), c.band, c.chan, c.baseline), c.expected);
}

// The penalty is (255 - weight) * 128: weight 200 costs 55 * 128 = 7040 and leaves 58495 of 65535,
// weight 0 costs 32640. A baseline of 30000 has to stop at 0, since wrapping in 16 bits would give
// 62896 and make a poor channel look excellent. The band counts in the lookup, so 36 on 6 GHz is
// unlisted.
INSTANTIATE_TEST_SUITE_P(
    Table, PclWeight,
    ::testing::Values(pcl_case{"weight255_unchanged", QON_BAND_5G, 36, 65535, 65535},
                      pcl_case{"weight0_subtracts_32640", QON_BAND_5G, 149, 65535, 32895},
                      pcl_case{"unlisted_as_weight0", QON_BAND_5G, 44, 65535, 32895},
                      pcl_case{"weight200_subtracts_55x128", QON_BAND_5G, 40, 65535, 65535 - 55 * 128},
                      pcl_case{"same_number_other_band", QON_BAND_6G, 36, 65535, 32895},
                      pcl_case{"stops_at_zero_not_wrapping", QON_BAND_5G, 149, 30000, 0},
                      pcl_case{"exactly_the_penalty_is_zero", QON_BAND_5G, 44, 32640, 0},
                      pcl_case{"just_above_the_penalty", QON_BAND_5G, 44, 32641, 1}),
    case_name());

// An absent or empty list costs nothing, whereas a channel missing from a filled list is charged
// the full 32640.
TEST(PclWeightAbsent, NoListOrEmptyListKeepsTheBaseline)
{
    selector_world w({.band = QON_BAND_5G, .channels = {36}});
    EXPECT_EQ(qon_apply_pcl_weight(w.pqon(), QON_BAND_5G, 36, 65535), 65535);
    QON_PCL_T empty{0, QON_PCL_PREFERRED, nullptr, nullptr};
    w.pqon()->pcl = &empty;
    EXPECT_EQ(qon_apply_pcl_weight(w.pqon(), QON_BAND_5G, 36, 12345), 12345);
    // The local list was declared after w and is destroyed before it, so the pointer is cleared to
    // keep w's teardown from meeting a dead list.
    w.pqon()->pcl = nullptr;
}

// Each nibble of the mask: bit 0 enables, else bit 1 disables.
struct nibble_case {
    unsigned nibble;
    int enabled;
};

class RejectionNibble : public ::testing::TestWithParam<nibble_case> {};

TEST_P(RejectionNibble, DecidesTheCode)
{
    const nibble_case& c = GetParam();
    // Code 7 takes the nibble under test; every other code keeps 1.
    uint64_t mask = (QON_REJ_POLICY_DEFAULT & ~(0xFull << 28)) | (static_cast<uint64_t>(c.nibble) << 28);
    // qon_rej_enabled gets no radio argument; the mask reaches it through state that the world
    // sets up, so the world has to exist before the calls.
    selector_world w({.policy = {.rej_mask = mask}});
    EXPECT_EQ(qon_rej_enabled(QON_REJ_BND_ON_PRI20), c.enabled);
    EXPECT_EQ(qon_rej_enabled(QON_REJ_OVL_ON_PRI20), 1);
    // With two codes both have to be enabled: the first is on here, so the answer follows code 7.
    EXPECT_EQ(qon_rej_enabled(QON_REJ_OVL_ON_PRI20, QON_REJ_BND_ON_PRI20), c.enabled);
}

// 0x6 has bit 0 clear and bit 1 set and so disables; in 0x3 both are set and bit 0 wins; 0x0 has
// neither and stays enabled. The upper two bits change nothing: 0x6 acts as 0x2, 0xD as 0x1.
INSTANTIATE_TEST_SUITE_P(Table, RejectionNibble,
                         ::testing::Values(nibble_case{0x0, 1}, nibble_case{0x1, 1}, nibble_case{0x2, 0},
                                           nibble_case{0x3, 1}, nibble_case{0x6, 0}, nibble_case{0xD, 1}));

// Sixteen nibbles fill the 64 bits with codes 0 to 15, and code 16 would need a shift by 64, which
// C++ leaves undefined. It has to count as enabled even when each nibble of the mask disables its
// code.
TEST(RejectionPolicy, CodeSixteenLiesBeyondTheMaskAndApplies)
{
    selector_world w({.policy = {.rej_mask = 0x2222222222222222ull}});
    EXPECT_EQ(qon_rej_enabled(QON_REJ_BND_OCAC), 1);
    EXPECT_EQ(qon_rej_enabled(QON_REJ_PRI_OCAC), 0);
}

TEST(RejectionNames, ShortAndLongNamesAndInvalid)
{
    EXPECT_STREQ(qon_rej_code_short_name(QON_REJ_NOT_REJ), "NotRej");
    EXPECT_STREQ(qon_rej_code_short_name(QON_REJ_SEC40_TAKEN), "Sec40Taken");
    EXPECT_STREQ(qon_rej_code_long_name(QON_REJ_PRI_CW), "Primary channel suffers CW interference");
    EXPECT_STREQ(qon_rej_code_long_name(QON_REJ_BND_OCAC), "Bonding channel is OCAC incomplete");
    EXPECT_STREQ(qon_rej_code_short_name(17), "Inval Code");
    EXPECT_STREQ(qon_rej_code_long_name(-1), "Invalid enumeration");
}

TEST(NoiseFloorThreshold, DefaultNominalAndFailedRead)
{
    {
        selector_world w({});
        EXPECT_EQ(qon_get_nf_threshold(w.pqon()), -85);
    }
    {
        // The threshold sits 30 dB above the nominal noise floor, -101 + 30 = -71, and falls back
        // to -85 without one.
        selector_world w({.policy = {.nominal_nf = -101}});
        EXPECT_EQ(qon_get_nf_threshold(w.pqon()), -71);
    }
    {
        // A failed driver read means no nominal value at all.
        selector_world w({.policy = {.nominal_nf_fails = true}});
        EXPECT_EQ(qon_get_nf_threshold(w.pqon()), -85);
    }
}

// The 7 dB come off above channel 140 on 5 and 6 GHz: 140 keeps -85, 141 gets -92. On 2.4 GHz even
// the number 200 changes nothing.
TEST(NoiseFloorThreshold, UpperFiveGigahertzChannelsTestSevenDecibelsLower)
{
    EXPECT_EQ(qon_nf_threshold_for_chan(-85, QON_BAND_5G, 149), -92);
    EXPECT_EQ(qon_nf_threshold_for_chan(-85, QON_BAND_5G, 140), -85);
    EXPECT_EQ(qon_nf_threshold_for_chan(-85, QON_BAND_6G, 141), -92);
    EXPECT_EQ(qon_nf_threshold_for_chan(-85, QON_BAND_2_4G, 200), -85);
}

struct cap_case {
    const char* name;
    int32_t chanload_enab;
    uint32_t measured;
    uint16_t baseline;
    uint16_t usability;
    uint16_t expected;
    uint16_t final_measured;
};

class MeasuredCap : public ::testing::TestWithParam<cap_case> {};

TEST_P(MeasuredCap, CapsByTheScaledMeasurement)
{
    const cap_case& c = GetParam();
    selector_world w({.policy = {.chanload_enab = c.chanload_enab}});
    QON_SELDBG_MEASURED_T rec{};
    EXPECT_EQ(qon_apply_measured_cap(c.measured, c.baseline, c.usability, &rec), c.expected);
    // The recorded value is limited to 16 bits, so a larger measurement shows as 65535. A baseline
    // other than the full 65535 marks the record as penalised.
    EXPECT_EQ(rec.pre_penalization.value, c.measured > 65535 ? 65535 : c.measured);
    EXPECT_EQ(rec.penalized.value, c.baseline != 65535);
    EXPECT_EQ(rec.final_value.value, c.final_measured);
}

// A measurement is scaled for a penalised baseline before it is compared: 50001 under 32768
// becomes 25000, fraction dropped, and so caps 30000, which the raw value would not. With
// chanload_enab 0 the measurement is still recorded but leaves the usability alone.
INSTANTIATE_TEST_SUITE_P(
    Table, MeasuredCap,
    ::testing::Values(cap_case{"below_caps", 1, 20000, 65535, 30000, 20000, 20000},
                      cap_case{"above_keeps", 1, 40000, 65535, 30000, 30000, 40000},
                      cap_case{"penalised_halves_first", 1, 50001, 32768, 30000, 25000, 25000},
                      cap_case{"load_off_keeps", 0, 100, 65535, 30000, 30000, 100},
                      cap_case{"huge_measurement_never_caps", 1, 0xFFFFFFFFu, 65535, 30000, 30000, 65535}),
    case_name());

TEST(Unii3, OnlyFiveGigahertzUpperChannels)
{
    for (int32_t chan : {149, 153, 157, 161, 165}) {
        EXPECT_EQ(qon_is_unii3_member(QON_BAND_5G, chan), 1) << chan;
        EXPECT_EQ(qon_is_unii3_member(QON_BAND_6G, chan), 0) << chan;
    }
    EXPECT_EQ(qon_is_unii3_member(QON_BAND_5G, 144), 0);
    EXPECT_EQ(qon_is_unii3_member(QON_BAND_5G, 169), 0);
}

struct fit_case {
    int32_t band;
    int32_t phy;
    int32_t width;
    int fits;
};

class WidthFit : public ::testing::TestWithParam<fit_case> {};

TEST_P(WidthFit, RefusesWhatTheBandOrPhyCannotCarry)
{
    const fit_case& c = GetParam();
    EXPECT_EQ(qon_selector_width_fits(c.band, c.phy, c.width), c.fits);
}

// The band sets one limit, as 11BEG gets no 80 MHz on 2.4 GHz, and the PHY another: 11A is refused
// 40 MHz and 11NA 80. The unsplit 40 fits here although qon_place_bonding_span finds no span for
// it.
INSTANTIATE_TEST_SUITE_P(
    Table, WidthFit,
    ::testing::Values(fit_case{QON_BAND_2_4G, QON_PHY_SPEC_11G, QON_CH_BW_20, 1},
                      fit_case{QON_BAND_2_4G, QON_PHY_SPEC_11G, QON_CH_BW_40PLUS, 0},
                      fit_case{QON_BAND_2_4G, QON_PHY_SPEC_11NG, QON_CH_BW_40MINUS, 1},
                      fit_case{QON_BAND_2_4G, QON_PHY_SPEC_11AXG, QON_CH_BW_40, 1},
                      fit_case{QON_BAND_2_4G, QON_PHY_SPEC_11BEG, QON_CH_BW_80, 0},
                      fit_case{QON_BAND_5G, QON_PHY_SPEC_11A, QON_CH_BW_40PLUS, 0},
                      fit_case{QON_BAND_5G, QON_PHY_SPEC_11NA, QON_CH_BW_40PLUS, 1},
                      fit_case{QON_BAND_5G, QON_PHY_SPEC_11NA, QON_CH_BW_80, 0},
                      fit_case{QON_BAND_5G, QON_PHY_SPEC_11AC, QON_CH_BW_80_PLUS_80, 1},
                      fit_case{QON_BAND_6G, QON_PHY_SPEC_11BEA, QON_CH_BW_320, 1},
                      fit_case{QON_BAND_6G, QON_PHY_SPEC_11BEA, QON_CH_BW_INVALID, 0},
                      fit_case{QON_BAND_INVALID, QON_PHY_SPEC_11NG, QON_CH_BW_20, 0}));

}  // namespace
