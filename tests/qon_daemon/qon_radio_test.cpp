// Radio and VAP discovery: names, the PHY-mode table, the sysfs parent
// test and the set-up of a radio context from the driver's answers.
#include "qon_radio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_driver.h"
#include "qon_config.h"
#include "qon_utils.h"

namespace {

// Checks how interface names, PHY-mode numbers and sysfs entries are turned into radio contexts.
// Table tests cover the name and mode lookups, fake_sysfs supplies the interface directory, and
// fake_driver answers parameter reads and records writes. The radio_iface fixture combines the two
// fakes: a test changes an interface or an answer, calls qon_init_radio_iface on the shared
// context and reads the outcome from its fields. Printed messages are captured, and in several
// tests compared as well.
TEST(radio_names, radios_and_vaps_are_a_prefix_and_digits_only)
{
    const struct {
        const char* name;
        int radio;
        int vap;
    } rows[] = {
        {"wifi0", 1, 0},          {"wifi12", 1, 0},       {"wifi", 0, 0},           {"wifix", 0, 0},
        {"wifi0a", 0, 0},         {"wifi0.1", 0, 0},      {"orv0", 0, 1},           {"orv15", 0, 1},
        {"wlan3", 0, 1},          {"orv", 0, 0},          {"wlan", 0, 0},           {"orvx1", 0, 0},
        {"wlan1-1", 0, 0},        {"eth0", 0, 0},         {"Wifi0", 0, 0},          {"orv0 ", 0, 0},
        // Characters after the fifteenth are never looked at.
        {"wifi00000000000x", 1, 0}, {"orv000000000000x", 0, 1},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(qon_is_radio_name(r.name), r.radio) << r.name;
        EXPECT_EQ(qon_is_vap_name(r.name), r.vap) << r.name;
    }
}

TEST(phy_modes, one_table_translates_band_width_and_phy_spec)
{
    // Modes 33, 34, 40 and 43 have a width and a PHY spec but no band, which makes radio set-up
    // fail for them. Numbers outside the table, such as 44, -1 and 255, are invalid in all three
    // lookups.
    const struct {
        int mode;
        int32_t band;
        int32_t width;
        int32_t phy;
    } rows[] = {
        {0, QON_BAND_INVALID, QON_CH_BW_INVALID, QON_PHY_SPEC_INVALID},
        {1, QON_BAND_5G, QON_CH_BW_20, QON_PHY_SPEC_11A},
        {4, QON_BAND_2_4G, QON_CH_BW_20, QON_PHY_SPEC_FH},
        {10, QON_BAND_5G, QON_CH_BW_40MINUS, QON_PHY_SPEC_11NA},
        {13, QON_BAND_2_4G, QON_CH_BW_40, QON_PHY_SPEC_11NG},
        {19, QON_BAND_5G, QON_CH_BW_80, QON_PHY_SPEC_11AC},
        {21, QON_BAND_5G, QON_CH_BW_80_PLUS_80, QON_PHY_SPEC_11AC},
        {27, QON_BAND_2_4G, QON_CH_BW_40MINUS, QON_PHY_SPEC_11AXG},
        {32, QON_BAND_5G, QON_CH_BW_80_PLUS_80, QON_PHY_SPEC_11AXA},
        {33, QON_BAND_INVALID, QON_CH_BW_20, QON_PHY_SPEC_11BEA},
        {34, QON_BAND_INVALID, QON_CH_BW_20, QON_PHY_SPEC_11BEG},
        {40, QON_BAND_INVALID, QON_CH_BW_40, QON_PHY_SPEC_11BEG},
        {43, QON_BAND_INVALID, QON_CH_BW_320, QON_PHY_SPEC_11BEA},
        {44, QON_BAND_INVALID, QON_CH_BW_INVALID, QON_PHY_SPEC_INVALID},
        {-1, QON_BAND_INVALID, QON_CH_BW_INVALID, QON_PHY_SPEC_INVALID},
        {255, QON_BAND_INVALID, QON_CH_BW_INVALID, QON_PHY_SPEC_INVALID},
    };
    for (const auto& r : rows) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(qon_get_radio_band(r.mode), r.band) << r.mode;
        EXPECT_EQ(qon_get_radio_channel_width(r.mode), r.width) << r.mode;
        EXPECT_EQ(qon_get_radio_phy_spec(r.mode), r.phy) << r.mode;
        std::string out = testing::internal::GetCapturedStdout();
        // Automatic mode says so, in both the band and the width lookups.
        size_t first = out.find("automode Currently not supported");
        EXPECT_EQ(first != std::string::npos, r.mode == 0) << out;
        if (r.mode == 0) {
            // Searching from first + 1 needs a second copy of the message, so one lookup alone
            // printing it would not pass.
            EXPECT_NE(out.find("automode Currently not supported", first + 1), std::string::npos) << out;
        }
    }
}

TEST(vap_parent, the_whole_parent_name_must_match)
{
    fake_sysfs sys;
    sys.add_radio("wifi1");
    // wifi10 begins with wifi1, so comparing only as many characters as the shorter name has would
    // hand orv1 to the wrong radio.
    sys.add_radio("wifi10");
    sys.add_vap("orv0", "wifi1");
    sys.add_vap("orv1", "wifi10");
    EXPECT_EQ(qon_is_vap_of_radio("orv0", "wifi1"), 1);
    EXPECT_EQ(qon_is_vap_of_radio("orv1", "wifi1"), 0);     // wifi1 does not own wifi10's VAP
    EXPECT_EQ(qon_is_vap_of_radio("orv1", "wifi10"), 1);
    EXPECT_EQ(qon_is_vap_of_radio("orv0", "wifi10"), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(qon_is_vap_of_radio("orv9", "wifi1"), 0);     // no parent file
    EXPECT_EQ(qon_is_vap_of_radio(nullptr, "wifi1"), 0);
    EXPECT_EQ(qon_is_vap_of_radio("orv0", nullptr), 0);
    testing::internal::GetCapturedStdout();
}

TEST(vap_parent, a_present_vap_is_one_of_the_radios_own)
{
    fake_sysfs sys;
    sys.add_radio("wifi1");
    sys.add_radio("wifi2");
    sys.add_vap("orv1", "wifi1");
    sys.add_vap("orv2", "wifi2");
    char radio[17] = "wifi1";
    QON_INFO_T ctx{};
    // The context borrows this buffer, which must outlive its use.
    ctx.radio_ifname = radio;
    const struct {
        const char* name;
        int present;
    } rows[] = {{"orv1", 1}, {"orv2", 0}, {"orv9", 0}, {"wifi1", 0}, {"", 0}};
    for (const auto& r : rows) {
        // Starts as neither 0 nor 1, so an answer that was never written shows up. The return
        // value is 1 even for an absent name; presence is reported only through the out parameter.
        int present = 7;
        EXPECT_EQ(qon_is_dev_ifname_present(&ctx, r.name, &present), 1) << r.name;
        EXPECT_EQ(present, r.present) << r.name;
    }
}

TEST(listings, a_missing_interface_directory_is_a_failure)
{
    fake_sysfs sys;
    sys.remove("");   // the whole class/net directory
    QON_IFNAME_LISTING_T radios;
    testing::internal::CaptureStderr();
    EXPECT_EQ(qon_build_radio_listing(&radios), 0);
    std::string err = testing::internal::GetCapturedStderr();
    // The message must open the output; the system's error text after it is not compared.
    EXPECT_EQ(err.find("qon : /sys/class/net: "), 0u) << err;
    // Freeing is expected to work after a failed build too.
    qon_listing_free(&radios);
}

TEST(listings, grow_past_their_first_allocation)
{
    fake_sysfs sys;
    for (int i = 0; i < 125; i++) {
        sys.add_vap("orv" + std::to_string(i), "wifi0");
    }
    // eth0 is listed beside wifi0 but its name is not a radio's, so it adds to neither listing.
    sys.add_radio("wifi0");
    sys.add_radio("eth0");
    QON_IFNAME_LISTING_T vaps;
    // The VAP builder is given an initialised listing, while the radio builder below is handed a
    // bare one.
    ASSERT_EQ(qon_listing_init(&vaps), 1);
    EXPECT_EQ(qon_build_vap_listing(&vaps), 1);
    EXPECT_EQ(vaps.count, 125);
    // Growth leaves spare slots: 125 names end up in room for 130.
    EXPECT_EQ(vaps.capacity, 130);
    qon_listing_free(&vaps);
    QON_IFNAME_LISTING_T radios;
    EXPECT_EQ(qon_build_radio_listing(&radios), 1);
    ASSERT_EQ(radios.count, 1);
    EXPECT_STREQ(radios.names[0], "wifi0");
    qon_listing_free(&radios);
}

TEST(listings, a_full_listing_refuses_with_minus_12)
{
    QON_IFNAME_LISTING_T l;
    ASSERT_EQ(qon_listing_init(&l), 1);
    for (int i = 0; i < QON_LISTING_INITIAL; i++) {
        ASSERT_EQ(qon_listing_add(&l, "orv0"), 0);
    }
    // Adding does not enlarge the listing by itself; the caller has to grow it and add again. The
    // refused name leaves no entry behind, so the next one added lands at index
    // QON_LISTING_INITIAL.
    EXPECT_EQ(qon_listing_add(&l, "orv1"), QON_LISTING_FULL);
    ASSERT_EQ(qon_listing_grow(&l), 1);
    EXPECT_EQ(qon_listing_add(&l, "a_name_longer_than_15"), 0);
    // An entry keeps 15 characters and the terminator; longer names are cut without an error.
    EXPECT_STREQ(l.names[QON_LISTING_INITIAL], "a_name_longer_t");
    qon_listing_free(&l);
}

class radio_iface : public ::testing::Test {
protected:
    void SetUp() override
    {
        qon_config_set_defaults(&qon_get_pdev()->pconf);
        memset(pqon, 0, sizeof(*pqon));
        pqon->radio_ifname = name;
        // A recognisable configured interface, which set-up replaces only when it finds an AP.
        qon_strlcpy(pqon->dev_ifname, "none", sizeof(pqon->dev_ifname));
        sys.add_radio("wifi0");
        sys.add_vap("orv0", "wifi0");
        sys.add_vap("orv1", "wifi0");
        drv.modes = {{"orv0", 2}, {"orv1", 3}};   // a station, then the AP
        // Parameter 316 is the PHY mode and 315 the channel. Mode 19 stands for 5 GHz, 80 MHz and
        // 11ac in the table tested above. orv0 gets no answers, so reading them from the station
        // would not give these values.
        drv.params["orv1"] = {{316, 19}, {315, 36}};
        drv.install();
    }
    void TearDown() override { memset(pqon, 0, sizeof(*pqon)); }

    QON_INFO_T* pqon = get_pqon(0);
    char name[17] = {};
    fake_sysfs sys;
    fake_driver drv;
};

TEST_F(radio_iface, the_first_ap_vap_gives_mode_band_width_and_channel)
{
    ASSERT_EQ(qon_init_radio_iface(pqon, "wifi0"), 1);
    EXPECT_STREQ(pqon->radio_ifname, "wifi0");
    // The station is counted as well, although it is passed over as the source of the settings.
    EXPECT_EQ(pqon->num_vaps, 2);
    EXPECT_STREQ(pqon->dev_ifname, "orv1");
    EXPECT_EQ(pqon->phy_spec, QON_PHY_SPEC_11AC);
    EXPECT_EQ(pqon->channel_width, QON_CH_BW_80);
    EXPECT_EQ(qon_get_single_candidate_band(pqon), QON_BAND_5G);
    EXPECT_EQ(pqon->home_channel, 36);
    // Compared with the character '0' (0x30), not with a zero byte.
    EXPECT_EQ(pqon->radio_macaddr[5], '0');
}

TEST_F(radio_iface, an_unreadable_channel_keeps_the_one_known)
{
    // Only the channel answer is removed, so mode, band and width can still be read. Set-up
    // succeeds and leaves the earlier home channel in place instead of clearing it.
    drv.params["orv1"].erase(315);
    pqon->home_channel = 11;
    testing::internal::CaptureStderr();
    ASSERT_EQ(qon_init_radio_iface(pqon, "wifi0"), 1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(pqon->home_channel, 11);
}

TEST_F(radio_iface, a_radio_with_only_a_station_keeps_its_configured_interface)
{
    // Now both VAPs are stations, so dev_ifname stays "none", and the mode is provided under that
    // name.
    drv.modes["orv1"] = 2;
    drv.params["none"] = {{316, 19}};
    ASSERT_EQ(qon_init_radio_iface(pqon, "wifi0"), 1);
    EXPECT_STREQ(pqon->dev_ifname, "none");
    EXPECT_EQ(pqon->num_vaps, 2);
}

TEST_F(radio_iface, an_11be_mode_has_no_band_here)
{
    // Mode 33 translates to a width of 20 MHz but to an invalid band, and without a band set-up
    // returns 0.
    drv.params["orv1"][316] = 33;
    testing::internal::CaptureStdout();
    EXPECT_EQ(qon_init_radio_iface(pqon, "wifi0"), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Could not get radio's band"), std::string::npos) << out;
}

TEST_F(radio_iface, a_radio_without_vaps_is_only_named)
{
    // With no VAP there is no interface to read a mode from; set-up still returns 1, but with no
    // candidate band, so success does not imply a usable band.
    sys.remove("orv0");
    sys.remove("orv1");
    ASSERT_EQ(qon_init_radio_iface(pqon, "wifi0"), 1);
    EXPECT_EQ(pqon->num_vaps, 0);
    EXPECT_STREQ(pqon->radio_ifname, "wifi0");
    EXPECT_EQ(qon_get_num_candidate_bands(pqon), 0);
}

TEST_F(radio_iface, no_more_than_17_vaps_are_stored)
{
    // Adds 18 VAPs to the fixture's two, 20 in all. The surplus beyond QON_MAX_VAPS is left out
    // and set-up still succeeds.
    for (int i = 2; i < 20; i++) {
        sys.add_vap("orv" + std::to_string(i), "wifi0");
    }
    testing::internal::CaptureStdout();
    ASSERT_EQ(qon_init_radio_iface(pqon, "wifi0"), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(pqon->num_vaps, QON_MAX_VAPS);
}

TEST(radio_init, a_fifth_radio_is_refused)
{
    testing::internal::CaptureStdout();
    // Indexes start at 0, so 4 is the fifth radio. The output is compared whole, so nothing else
    // may be printed before the refusal.
    EXPECT_EQ(qon_radio_init(qon_get_pdev(), "wifi4", 4), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Invalid radio index 4, name = wifi4\n");
}

TEST(ext_acs, the_indication_is_vap_parameter_401)
{
    fake_driver drv;
    // An empty entry names orv0 to the fake driver without giving it values; orv9 has no entry,
    // and setting the indication on it fails.
    drv.params["orv0"] = {};
    drv.install();
    QON_DEV_T* pdev = qon_get_pdev();
    qon_config_set_defaults(&pdev->pconf);
    EXPECT_EQ(qon_set_ext_acs_indication(pdev, "orv0"), 1);
    EXPECT_EQ(qon_clear_ext_acs_indication(pdev, "orv0"), 1);
    ASSERT_EQ(drv.sets.size(), 2u);
    // The second member holds the parameter and the value written: 1 to set the indication, 0 to
    // clear it.
    EXPECT_EQ(drv.sets[0].second, std::make_pair(401, 1));
    EXPECT_EQ(drv.sets[1].second, std::make_pair(401, 0));
    testing::internal::CaptureStderr();
    EXPECT_EQ(qon_set_ext_acs_indication(pdev, "orv9"), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("orv9      Could not set external ACS in progress indicator on interface\n\n"),
              std::string::npos)
        << err;
}

}  // namespace
