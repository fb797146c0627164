// Supported channels from the driver's tables, their exclusions and per-band
// lists, the IEEE and 160 MHz data, and the ranked channel information.
#include "qon_scan_chanlist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "fake_driver.h"
#include "qon_config.h"
#include "qon_sys_ioctl.h"
#include "qon_utils.h"
#include "qon_wal.h"

namespace {

constexpr uint64_t F24 = QON_CHAN_FLAG_2GHZ;
constexpr uint64_t F5 = QON_CHAN_FLAG_5GHZ;

// Both ends are included, in steps of four channel numbers; channel 36 becomes 5000 + 5 * 36 =
// 5180 MHz.
std::vector<fake_chan> channels_5g(int from, int to, uint64_t extra = 0)
{
    std::vector<fake_chan> out;
    for (int c = from; c <= to; c += 4) {
        out.push_back({static_cast<uint16_t>(5000 + 5 * c), F5 | extra});
    }
    return out;
}

std::vector<fake_chan> channels_24g()
{
    std::vector<fake_chan> out;
    for (int c = 1; c <= 11; c++) {
        out.push_back({static_cast<uint16_t>(2407 + 5 * c), F24});
    }
    return out;
}

// Reads channel tables through a fake driver into radio 0's record. That record and the
// configuration outlive a test, so both are reset afterwards, or one test's lists and modes would
// show up in the next.
class chanlist : public ::testing::Test {
protected:
    void SetUp() override
    {
        pdev->pconf.wal_flag = 1;
        pdev->pconf.server_mode = 1;
        memset(pqon, 0, sizeof(*pqon));
        // Only the pointer is stored, into this fixture's own array; TearDown zeroes the record
        // before the array goes away.
        pqon->radio_ifname = radio;
        strcpy(pqon->dev_ifname, "orv0");
        // Parameter 8192 is read as the regulatory domain. It needs an entry even when its value
        // does not matter, since the fake driver fails a read of an unknown number.
        drv.params["wifi0"] = {{8192, 0}};
        drv.install();
        qon_wal_init_channel_params(pqon);
        testing::internal::CaptureStdout();
    }
    void TearDown() override
    {
        // Ends the capture begun in SetUp; googletest allows one stdout capture at a time, so a
        // leftover one would abort the next test.
        testing::internal::GetCapturedStdout();
        memset(pqon, 0, sizeof(*pqon));
        qon_config_set_defaults(&pdev->pconf);
    }

    // Indexed by channel number, unlike chlist.ch, which is indexed by position.
    QON_CHAN_CTRL_T& ctrl(int32_t band, int chan) { return pqon->band_info[band].chan_ctrl[chan]; }

    QON_DEV_T* pdev = qon_get_pdev();
    QON_INFO_T* pqon = get_pqon(0);
    char radio[17] = "wifi0";
    fake_driver drv;
};

// Exclusion is a mark beside the list, not a removal: all eight channels from 116 to 144 stay
// listed as candidates, and only their control entries differ.
TEST_F(chanlist, some_domains_exclude_channels_120_to_128_and_144)
{
    drv.params["wifi0"][8192] = 840;
    drv.chans = channels_5g(116, 144);
    ASSERT_EQ(qon_get_supported_channels(pqon), 1);
    EXPECT_EQ(pqon->regdomain, 840);
    const QON_CHANNEL_LIST_T& list = pqon->band_info[QON_BAND_5G].chlist;
    ASSERT_EQ(list.count, 8);
    EXPECT_EQ(list.ch[0].chan_num, 116);
    EXPECT_DOUBLE_EQ(list.ch[0].freq, 5580e6);   // Hz until the IEEE data arrives
    for (int c = 116; c <= 144; c += 4) {
        bool excluded = c == 120 || c == 124 || c == 128 || c == 144;
        EXPECT_EQ(ctrl(QON_BAND_5G, c).excluded, excluded) << c;
        EXPECT_EQ(list.ch[(c - 116) / 4].is_candidate_chan, 1);
    }
    EXPECT_EQ(pqon->band_info[QON_BAND_5G].is_candidate, 1);
    EXPECT_EQ(pqon->band_info[QON_BAND_2_4G].is_candidate, 0);
}

// Of 36, 40, 44 and 48 just channel 40 survives: 5180 is listed with weight 0, 5200 with weight
// 100, and 44 and 48 are not listed. The 7000 entry matches no driver channel and must do no harm.
TEST_F(chanlist, a_mandatory_preferred_list_leaves_only_its_weighted_channels)
{
    drv.chans = channels_5g(36, 48);
    uint32_t freqs[] = {5180, 5200, 7000};
    uint8_t weights[] = {0, 100, 50};
    QON_PCL_T pcl = {3, QON_PCL_MANDATORY, freqs, weights};
    pqon->pcl = &pcl;
    ASSERT_EQ(qon_get_supported_channels(pqon), 1);
    pqon->pcl = nullptr;
    for (int c = 36; c <= 48; c += 4) {
        EXPECT_EQ(ctrl(QON_BAND_5G, c).excluded, c != 40) << c;
    }
    // Channels the driver never reported are excluded as well.
    EXPECT_EQ(ctrl(QON_BAND_2_4G, 6).excluded, 1);
}

// A 40 MHz channel places its second half four channels away, so channel 11 has no room above it
// and channel 1 none below. The first row shows that the configured width rules nothing out in
// server mode.
TEST_F(chanlist, two_4_ghz_primaries_are_1_6_and_11_minus_the_edge_a_fixed_bonding_rules_out)
{
    const struct {
        int server_mode;
        int32_t width;
        std::vector<int> candidates;
    } rows[] = {
        {1, QON_CH_BW_40PLUS, {1, 6, 11}},
        {0, QON_CH_BW_20, {1, 6, 11}},
        {0, QON_CH_BW_40PLUS, {1, 6}},
        {0, QON_CH_BW_40MINUS, {6, 11}},
    };
    drv.chans = channels_24g();
    for (const auto& r : rows) {
        pdev->pconf.server_mode = r.server_mode;
        pqon->channel_width = r.width;
        qon_wal_init_channel_params(pqon);
        ASSERT_EQ(qon_get_supported_channels(pqon), 1);
        const QON_CHANNEL_LIST_T& list = pqon->band_info[QON_BAND_2_4G].chlist;
        // Checked on each pass over the same record, so a repeated read must replace the list, not
        // append to it.
        ASSERT_EQ(list.count, 11);
        std::vector<int> got;
        for (int i = 0; i < list.count; i++) {
            if (list.ch[i].is_candidate_chan) {
                got.push_back(list.ch[i].chan_num);
            }
        }
        EXPECT_EQ(got, r.candidates) << r.server_mode << " " << r.width;
    }
}

// Zero means failure here, whether the channel table or the parameter read is refused, or the
// table comes back empty.
TEST_F(chanlist, driver_failures_are_failures)
{
    drv.refused = {QON_IOCTL_GETCHANINFO};
    testing::internal::CaptureStderr();
    EXPECT_EQ(qon_get_supported_channels(pqon), 0);
    drv.refused = {QON_IOCTL_GETPARAM};
    EXPECT_EQ(qon_get_supported_channels(pqon), 0);
    testing::internal::GetCapturedStderr();
    drv.refused = {};
    drv.chans = {};
    EXPECT_EQ(qon_get_supported_channels(pqon), 0);   // no channels at all
    drv.chans = {{2412, 0}, {5180, F5}};              // a channel of no band is skipped
    EXPECT_EQ(qon_get_supported_channels(pqon), 1);
    EXPECT_EQ(pqon->chlist.count, 1);
}

// Requests look a radio up by its candidate band, so dropping the bands on a failed read would
// leave the radio unfindable. Each of the two driver reads is refused in turn, and the 5 GHz
// answer must survive both.
TEST_F(chanlist, a_failed_read_keeps_the_candidate_bands_until_one_succeeds)
{
    drv.chans = channels_5g(36, 48);
    ASSERT_EQ(qon_get_supported_channels(pqon), 1);
    testing::internal::CaptureStderr();
    for (unsigned long request : {QON_IOCTL_GETPARAM, QON_IOCTL_GETCHANINFO}) {
        drv.refused = {request};
        qon_wal_init_channel_params(pqon);   // as before each read
        EXPECT_EQ(qon_get_supported_channels(pqon), 0) << request;
        EXPECT_EQ(qon_get_num_candidate_bands(pqon), 1) << request;
        EXPECT_EQ(qon_get_single_candidate_band(pqon), QON_BAND_5G) << request;
    }
    testing::internal::GetCapturedStderr();
    drv.refused = {};
    drv.chans = channels_24g();
    ASSERT_EQ(qon_get_supported_channels(pqon), 1);
    EXPECT_EQ(qon_get_single_candidate_band(pqon), QON_BAND_2_4G);   // what a good read finds replaces them
}

// The first call builds the lists and the second fills them in, so the order matters; the
// frequency also turns from Hz into MHz, 5180e6 becoming 5180.
TEST_F(chanlist, ieee_and_160_mhz_data_complete_the_band_lists)
{
    drv.chans = channels_5g(36, 48, QON_CHAN_FLAG_VHT80);
    for (fake_chan& c : drv.chans) {
        c.cfreq_seg1 = 42;
    }
    // One record for each case: 5180 is flagged and gives channel 36 its centre 50, 5200 lacks the
    // flag, and 5900 has no counterpart in the main table.
    drv.chans_160 = {{5180, F5 | QON_CHAN_FLAG_VHT160, 50}, {5200, F5, 50}, {5900, F5 | QON_CHAN_FLAG_VHT160, 50}};
    ASSERT_EQ(qon_get_supported_channels(pqon), 1);
    ASSERT_EQ(qon_wal_get_ieee_chaninfo(pqon), 1);
    const QON_CHANNEL_T& c36 = pqon->band_info[QON_BAND_5G].chlist.ch[0];
    const QON_CHANNEL_T& c40 = pqon->band_info[QON_BAND_5G].chlist.ch[1];
    EXPECT_DOUBLE_EQ(c36.freq, 5180);
    EXPECT_EQ(c36.cfreq_80, 42);
    EXPECT_EQ(c36.cfreq_160, 50);
    EXPECT_TRUE(c36.flags & QON_CHAN_FLAG_VHT160);
    EXPECT_EQ(c40.cfreq_160, 0);   // its 160 MHz record carries no 160 MHz flag
    EXPECT_EQ(c36.maxregpower, 23);
}

// The record count comes from the driver, so the decoder must bound it by the buffer size: (72 -
// 8) / 32 gives 2 records. Seven bytes cannot hold the header and give none, and 71 bytes leave
// the second record one byte short, so it is dropped.
TEST(chanlist_decode, a_count_beyond_the_buffer_is_cut_to_it)
{
    std::vector<uint8_t> buf = encode_chanlist({{2412, F24}, {2417, F24}}, 8 + 32 * 2);
    buf[0] = 0xff;
    buf[1] = 0xff;   // 65535 records claimed
    EXPECT_EQ(qon_decode_drv_chanlist(buf.data(), buf.size()).size(), 2u);
    EXPECT_EQ(qon_decode_drv_chanlist(buf.data(), 7).size(), 0u);
    EXPECT_EQ(qon_decode_drv_chanlist(buf.data(), 8 + 32 + 31).size(), 1u);
}

// ---------------------------------------------------------------- ranked

class ranked : public ::testing::Test {
protected:
    void SetUp() override { memset(pqon, 0, sizeof(*pqon)); }
    void TearDown() override { memset(pqon, 0, sizeof(*pqon)); }

    // Channel chan with usability u and n APs of RSSI -40 - i (i = 0..n-1)
    // listed weakest first.
    void add_channel(int chan, uint16_t u, int n)
    {
        QON_CHANNEL_LIST_T& list = pqon->band_info[QON_BAND_5G].chlist;
        QON_CHANNEL_T& ch = list.ch[list.count++];
        ch.chan_num = chan;
        ch.num_obss = n;
        // Statistics are kept by channel number, while the list entry above takes the next free
        // position.
        pqon->band_info[QON_BAND_5G].chan_stats[chan].usability = u;
        // Counts down so the input is in the reverse of the expected order; with n = 4 the RSSIs
        // go in as -43, -42, -41, -40, and a missing sort would show.
        for (int i = n - 1; i >= 0; i--) {
            QON_SCAN_ENTRY_T& e = pqon->slist.elem[next_entry++];
            e.is_valid = 1;
            e.channel = chan;
            e.rssi = static_cast<int8_t>(-40 - i);
            e.ssid_length = 3;
            memcpy(e.ssid, "net", 3);
            e.bssid[5] = static_cast<uint8_t>(i);
        }
    }

    QON_INFO_T* pqon = get_pqon(0);
    // Runs on across add_channel calls, so channels share the scan list without overwriting each
    // other's entries.
    int next_entry = 0;
};

// Usability 500 comes first, the tied 300s keep their list order, and channels 36 (100) and 52 (0)
// fall to the limit of three. Each remaining channel keeps two of its four APs, so the length is 3
// * 4 + 6 * 41 = 258 bytes.
TEST_F(ranked, limits_cut_channels_and_ap_records)
{
    add_channel(36, 100, 4);
    add_channel(40, 500, 4);
    add_channel(44, 300, 4);
    add_channel(48, 300, 4);
    add_channel(52, 0, 4);
    pqon->max_channels = 3;
    pqon->max_aps_per_channel = 2;
    uint8_t* buf = nullptr;
    int count = 0;
    uint32_t len = 0;
    ASSERT_EQ(qon_prepare_channelinfo(pqon, QON_BAND_5G, &buf, &count, &len), 1);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(len, 3u * 4 + 6u * 41);
    // Decoded from the wire layout: 4-byte headers, 41-byte AP records.
    const uint8_t* p = buf;
    const int order[] = {40, 44, 48};
    for (int want : order) {
        EXPECT_EQ(p[0], want);
        ASSERT_EQ(p[3], 2);
        p += 4;
        EXPECT_EQ(static_cast<int8_t>(p[39]), -40);   // strongest first
        EXPECT_EQ(static_cast<int8_t>(p[41 + 39]), -41);
        EXPECT_EQ(p[0], 3);
        EXPECT_EQ(memcmp(p + 1, "net", 3), 0);
        p += 2 * 41;
    }
    // Usability sits little-endian after the channel number: 500 is 0xF4 then 0x01.
    EXPECT_EQ(buf[1] | buf[2] << 8, 500);
    // The call hands over the buffer, and the caller releases it with free.
    free(buf);
}

// The AP count byte and the length must follow the records written, not num_obss, or a reader
// would step past the end. Both limits are still zero from SetUp, and zero does not cut anything.
TEST_F(ranked, an_entry_counts_the_records_it_holds)
{
    add_channel(36, 100, 2);
    pqon->band_info[QON_BAND_5G].chlist.ch[0].num_obss = 5;   // more than the scan list holds
    uint8_t* buf = nullptr;
    int count = 0;
    uint32_t len = 0;
    ASSERT_EQ(qon_prepare_channelinfo(pqon, QON_BAND_5G, &buf, &count, &len), 1);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(buf[3], 2);
    EXPECT_EQ(len, 4u + 2 * 41);
    free(buf);
}

// The refusal is a zero return plus a line on stdout, which is why the output is captured here.
TEST_F(ranked, only_the_two_lower_bands_are_ranked)
{
    uint8_t* buf = nullptr;
    int count = 0;
    uint32_t len = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(qon_prepare_channelinfo(pqon, QON_BAND_6G, &buf, &count, &len), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Band 2 not supported"), std::string::npos) << out;
}

}  // namespace
