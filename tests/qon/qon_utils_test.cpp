/*
 * Checks the conversion, naming, string and dump helpers against literal results, largely as
 * tables of inputs and expected values walked in one loop. Tests that need radio state share the
 * device's static record for radio 3, which fresh_radio zeroes before use. The dump tests also
 * depend on the global configuration: their fixture loads the defaults, opens the debug filter for
 * one module and puts the defaults back afterwards. Printed text is captured around the call under
 * test, so the capture has to start before the call and be collected before the checks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qon_config.h"
#include "qon_log.h"
#include "qon_utils.h"
#include "test_support.h"

namespace {

TEST(freq_to_chan, boundaries)
{
    // Rows sit on both sides of each change of rule. In the 5 GHz range a channel is 5 MHz: 5180
    // gives (5180 - 5000) / 5 = 36; the 6 GHz rows count from 5950, so 7115 gives 1165 / 5 = 233.
    // 4940 counts from 4000 and gives 188, while just above it each MHz is worth two: 4945 gives
    // 10 and 4989 gives 98, with 4942 giving 5, not 4.
    const struct {
        uint32_t freq;
        int chan;
    } rows[] = {
        {0, 0},       {2412, 1},    {2472, 13},   {2484, 14},   {2407, 0},    {2400, 0},
        {2512, 15},   {2532, 16},   {4900, 134},  {4901, 180},  {4940, 188},  {4941, 2},  
        {4942, 5},    {4945, 10},   {4989, 98},   {4990, 198},  {4999, 199},  {5000, 0},
        {5005, 1},    {5180, 36},   {5825, 165},  {5925, 185},  {5935, 2},    {5936, 0},
        {5949, 0},    {5950, 0},    {5955, 1},    {6415, 93},   {7115, 233},  {7230, 0},  // channel 256 is no channel
        {2485, 0},    {2511, 0},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(qon_freq_to_chan(r.freq), r.chan) << r.freq;
    }
}

TEST(chan_to_freq, per_band)
{
    // The band is needed because numbers repeat: channel 1 is 2412 or 5955 MHz. The reverse
    // mapping is narrower than qon_freq_to_chan, which turns 2512 into 15 although 15 gives 0
    // here. Channel 2 on 6 GHz is 5935, outside the 5 MHz raster that starts at 5955.
    const struct {
        uint32_t chan;
        int32_t band;
        uint32_t freq;
    } rows[] = {
        {14, QON_BAND_2_4G, 2484}, {15, QON_BAND_2_4G, 0},    {1, QON_BAND_2_4G, 2412},
        {13, QON_BAND_2_4G, 2472}, {36, QON_BAND_5G, 5180},   {165, QON_BAND_5G, 5825},
        {2, QON_BAND_6G, 5935},    {1, QON_BAND_6G, 5955},    {233, QON_BAND_6G, 7115},
        {36, QON_BAND_INVALID, 0}, {36, -1, 0},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(qon_chan_to_freq(r.chan, r.band), r.freq) << r.chan << "/" << r.band;
    }
}

TEST(freq_to_band, range_edges)
{
    // Both ends of each band are inclusive, and the gap from 5921 to 5934 belongs to no band.
    const struct {
        uint32_t freq;
        int32_t band;
    } rows[] = {
        {2411, QON_BAND_INVALID}, {2412, QON_BAND_2_4G}, {2484, QON_BAND_2_4G}, {2485, QON_BAND_INVALID},
        {5179, QON_BAND_INVALID}, {5180, QON_BAND_5G},   {5920, QON_BAND_5G},   {5921, QON_BAND_INVALID},
        {5934, QON_BAND_INVALID}, {5935, QON_BAND_6G},   {7115, QON_BAND_6G},   {7116, QON_BAND_INVALID},
        {0, QON_BAND_INVALID},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(qon_freq_to_band(r.freq), r.band) << r.freq;
    }
}

TEST(width_tables, driver_code_and_mhz)
{
    // The two lookups fail differently: an unknown width gives the code 255 but falls back to 20
    // MHz. 80+80 has a code of its own, 4, yet also reports 20 MHz. The three 40 MHz variants
    // share code 1.
    const struct {
        int32_t width;
        uint8_t code;
        uint32_t mhz;
    } rows[] = {
        {QON_CH_BW_20, 0, 20},       {QON_CH_BW_40MINUS, 1, 40}, {QON_CH_BW_40PLUS, 1, 40},
        {QON_CH_BW_40, 1, 40},       {QON_CH_BW_80, 2, 80},      {QON_CH_BW_160, 3, 160},
        {QON_CH_BW_80_PLUS_80, 4, 20}, {QON_CH_BW_320, 5, 320},  {QON_CH_BW_INVALID, 255, 20},
        {-1, 255, 20},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(qon_width_to_drv_code(r.width), r.code) << r.width;
        EXPECT_EQ(qon_width_to_mhz(r.width), r.mhz) << r.width;
    }
}

TEST(enum_names, known_and_invalid)
{
    EXPECT_STREQ(qon_band_name(QON_BAND_2_4G), "QON_BAND_2_4G");
    EXPECT_STREQ(qon_band_name(QON_BAND_6G), "QON_BAND_6G");
    // Out-of-range values on both sides, 3 and -1, have to give a name and not index a table.
    EXPECT_STREQ(qon_band_name(3), "QON_BAND_INVALID");
    EXPECT_STREQ(qon_band_name(-1), "QON_BAND_INVALID");
    EXPECT_STREQ(qon_ch_bw_name(QON_CH_BW_40MINUS), "QON_CH_BW_40MINUS");
    EXPECT_STREQ(qon_ch_bw_name(QON_CH_BW_80_PLUS_80), "QON_CH_BW_80_PLUS_80");
    EXPECT_STREQ(qon_ch_bw_name(8), "QON_CH_BW_INVALID");
    EXPECT_STREQ(qon_phy_spec_name(QON_PHY_SPEC_11AXA), "QON_PHY_SPEC_11AXA");
    EXPECT_STREQ(qon_phy_spec_name(QON_PHY_SPEC_ANY), "QON_PHY_SPEC_ANY");
    EXPECT_STREQ(qon_phy_spec_name(14), "QON_PHY_SPEC_INVALID");
    EXPECT_STREQ(qon_pwr_mode_name(1), "SP");
    EXPECT_STREQ(qon_pwr_mode_name(3), "none");
    EXPECT_STREQ(qon_pcl_policy_name(0), "PCL_PREFERRED");
    EXPECT_STREQ(qon_pcl_policy_name(1), "PCL_MANDATORY");
    EXPECT_STREQ(qon_pcl_policy_name(2), "Invalid/No Policy");
}

TEST(short_names, buffers_and_values)
{
    char buf[16];
    // "TURBO A" is seven characters plus the terminator, so 8 is just enough.
    EXPECT_EQ(qon_get_phy_spec_str(QON_PHY_SPEC_TURBO_A, buf, 8), 1);
    EXPECT_STREQ(buf, "TURBO A");
    EXPECT_EQ(qon_get_phy_spec_str(14, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "none");
    strcpy(buf, "untouched");
    // A size below 8 is refused before anything is written, whereas an unknown value with enough
    // room writes "none". Both return 0, so the return value alone does not tell whether the
    // buffer was filled.
    EXPECT_EQ(qon_get_phy_spec_str(0, buf, 7), 0);
    EXPECT_STREQ(buf, "untouched");
    EXPECT_EQ(qon_get_phy_spec_str(0, nullptr, 8), 0);

    // Power modes need 4 bytes, "VLP" and its terminator; the size of 3 below is refused.
    EXPECT_EQ(qon_get_pwr_mode_str(2, buf, 4), 1);
    EXPECT_STREQ(buf, "VLP");
    EXPECT_EQ(qon_get_pwr_mode_str(5, buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "none");
    EXPECT_EQ(qon_get_pwr_mode_str(0, buf, 3), 0);

    EXPECT_EQ(qon_get_width_str(QON_CH_BW_40MINUS, buf, 8), 1);
    EXPECT_STREQ(buf, "40MINUS");
    EXPECT_EQ(qon_get_width_str(QON_CH_BW_80_PLUS_80, buf, 8), 1);
    EXPECT_STREQ(buf, "80+80");
    EXPECT_EQ(qon_get_width_str(8, buf, 8), 0);
    EXPECT_STREQ(buf, "none");
}

TEST(strlcpy, truncates_and_terminates)
{
    char buf[5];
    // Filling the buffer first means that a terminator found later was written by the call.
    memset(buf, 'x', sizeof(buf));
    // The result is the source length, not the copied length: 8 for a copy cut to "abcd". A caller
    // detects truncation by comparing it with the buffer size.
    EXPECT_EQ(qon_strlcpy(buf, "abcdefgh", sizeof(buf)), 8u);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(qon_strlcpy(buf, "ab", sizeof(buf)), 2u);
    EXPECT_STREQ(buf, "ab");
    buf[0] = 'q';
    // Size 0 must not write even a terminator, which the 'q' proves; size 1 leaves room for the
    // terminator alone.
    EXPECT_EQ(qon_strlcpy(buf, "abc", 0), 3u);
    EXPECT_EQ(buf[0], 'q');
    EXPECT_EQ(qon_strlcpy(buf, "abc", 1), 3u);
    EXPECT_STREQ(buf, "");
}

TEST(mac_to_str, formats_lower_case)
{
    const uint8_t mac[6] = {0x00, 0x13, 0x74, 0xab, 0xCD, 0xff};
    EXPECT_STREQ(qon_mac_to_str(mac), "00:13:74:ab:cd:ff");
}

struct phymode_case {
    int32_t phy;
    int32_t width;
    const char* text;  // nullptr: no string
    const char* log;   // expected unfiltered line (after the header), or ""
};

TEST(compose_phymode, table)
{
    // The value just past each known range is refused with a message: PHY 14 and width 8. One
    // further, PHY 15 gives an empty string and width 9 drops the width part, both silently. PHY 0
    // ignores its width, so 0 with 7 is plain "11A".
    const phymode_case rows[] = {
        {8, 6, "11ACVHT80_80", ""},
        {12, 7, "11AEHT320", ""},
        {7, 2, "11NGHT40PLUS", ""},
        {6, 0, "11NAHT20", ""},
        {9, 5, "11AHE160", ""},
        {0, 7, "11A", ""},
        {4, 3, "TA", ""},
        {13, 3, "ANY40", ""},
        {6, 4, nullptr, "qon_compose_phymode_str: Invalid PHY spec enumeration 6 with width 80 MHz\n"},
        {10, 5, nullptr, "qon_compose_phymode_str: Invalid PHY spec enumeration 10 with width 160 MHz\n"},
        {12, 6, nullptr, "qon_compose_phymode_str: Invalid PHY spec enumeration 12 with width 80+80 MHz\n"},
        {9, 7, nullptr, "qon_compose_phymode_str: Invalid PHY spec enumeration 9 with width 320 MHz\n"},
        {8, 8, nullptr, "qon_compose_phymode_str: Invalid width enumeration 8\n"},
        {8, 9, "11ACVHT", ""},
        {14, 0, nullptr, "qon_compose_phymode_str: Invalid PHY spec enumeration 14\n"},
        {15, 0, "", ""},
    };
    for (const auto& r : rows) {
        // Fifteen bytes is the smallest size accepted; buffer_checks shows 14 refused for the same
        // input as the first row.
        char buf[15];
        ::testing::internal::CaptureStdout();
        char* got = qon_compose_phymode_str(r.phy, r.width, buf, sizeof(buf));
        std::string out = ::testing::internal::GetCapturedStdout();
        if (r.text == nullptr) {
            EXPECT_EQ(got, nullptr) << r.phy << "/" << r.width;
        } else {
            ASSERT_EQ(got, buf);
            EXPECT_STREQ(got, r.text);
        }
        if (*r.log) {
            EXPECT_NE(out.find(r.log), std::string::npos) << out;
            // rfind with position 0 matches at the start only, so the header has to open the
            // output.
            EXPECT_EQ(out.rfind("qon : qon_compose_phymode_str ", 0), 0u) << out;
        } else {
            EXPECT_EQ(out, "");
        }
    }
}

TEST(compose_phymode, buffer_checks)
{
    char buf[14];
    ::testing::internal::CaptureStdout();
    // "11ACVHT80_80" with its terminator needs 13 bytes, so 14 would hold it. The limit is a fixed
    // minimum and not the length of the composed text.
    EXPECT_EQ(qon_compose_phymode_str(8, 6, buf, 14), nullptr);
    EXPECT_EQ(qon_compose_phymode_str(8, 6, nullptr, 20), nullptr);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Insufficient char buffer length 14\n"), std::string::npos);
    EXPECT_NE(out.find("NULL char buffer passed\n"), std::string::npos);
}

// Returns the device's own record, not a copy, so it must not be freed and changes stay until the
// next call. Zeroing it drops what an earlier test left there.
QON_INFO_T* fresh_radio()
{
    QON_INFO_T* pqon = get_pqon(3);
    memset(pqon, 0, sizeof(*pqon));
    return pqon;
}

TEST(candidate_bands, count_single_and_set)
{
    QON_INFO_T* pqon = fresh_radio();
    EXPECT_EQ(qon_get_num_candidate_bands(pqon), 0);
    EXPECT_EQ(qon_get_single_candidate_band(pqon), QON_BAND_INVALID);
    pqon->band_info[QON_BAND_5G].is_candidate = 1;
    EXPECT_EQ(qon_get_single_candidate_band(pqon), QON_BAND_5G);
    pqon->band_info[QON_BAND_6G].is_candidate = 1;
    EXPECT_EQ(qon_get_num_candidate_bands(pqon), 2);
    EXPECT_EQ(qon_get_single_candidate_band(pqon), QON_BAND_INVALID);

    // A refused band leaves the candidates as they were, two here. An accepted one replaces the
    // whole set: after 2.4 GHz is set, the single-band query answers, so 5 and 6 GHz were cleared.
    EXPECT_EQ(qon_set_single_candidate_band(pqon, 3), -1);
    EXPECT_EQ(qon_get_num_candidate_bands(pqon), 2);
    EXPECT_EQ(qon_set_single_candidate_band(pqon, QON_BAND_2_4G), 0);
    EXPECT_EQ(qon_get_single_candidate_band(pqon), QON_BAND_2_4G);
    EXPECT_EQ(qon_set_single_candidate_band(pqon, -1), -1);
}

TEST(get_pqon, last_valid_index)
{
    EXPECT_EQ(get_pqon(3), &qon_get_pdev()->radio[3]);
}

TEST(get_pqon_death, index_4_is_a_programming_error)
{
    // The call runs in a child process that has to die. The pattern is a regular expression
    // matched against its stderr, hence the escaped parentheses.
    EXPECT_DEATH(get_pqon(4), "devid < \\(4\\)");
}

TEST(free_mem, reads_memfree_line)
{
    test_support::temp_dir dir;
    size_t bytes = 0;
    std::string good = dir.write_file("meminfo", "MemTotal:  1000 kB\nMemFree:    2048 kB\nBuffers: 1 kB\n");
    EXPECT_EQ(qon_get_free_mem_from(good.c_str(), &bytes), 0);
    // The line counts in kB, so 2048 becomes 2048 * 1024 = 2097152 bytes.
    EXPECT_EQ(bytes, 2048u * 1024u);

    std::string none = dir.write_file("nomem", "MemTotal:  1000 kB\n");
    // The 7 is a marker: on failure the output argument must stay untouched.
    bytes = 7;
    EXPECT_EQ(qon_get_free_mem_from(none.c_str(), &bytes), -1);
    EXPECT_EQ(bytes, 7u);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(qon_get_free_mem_from((dir.path() + "/absent").c_str(), &bytes), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind("fopen: ", 0), 0u);
}

TEST(free_mem, proc_meminfo_answers)
{
    size_t bytes = 0;
    EXPECT_EQ(qon_get_free_mem(&bytes), 0);
    EXPECT_GT(bytes, 0u);
}

TEST(chan_idx, first_match_among_valid_entries)
{
    static QON_CHANNEL_LIST_T list{};
    list.count = 3;
    list.ch[0].chan_num = 36;
    list.ch[1].chan_num = 40;
    list.ch[2].chan_num = 40;
    list.ch[3].chan_num = 44;  // beyond count
    EXPECT_EQ(qon_get_chan_idx(&list, 40), 1);
    EXPECT_EQ(qon_get_chan_idx(&list, 44), -1);
    // The old entries are still in the table; an empty count has to hide them.
    list.count = 0;
    EXPECT_EQ(qon_get_chan_idx(&list, 36), -1);
    list.count = 100000;  // a corrupt count never reads past the table
    EXPECT_EQ(qon_get_chan_idx(&list, 12345), -1);
}

TEST(unii3, channels_and_flag)
{
    for (int chan : {149, 153, 157, 161, 165}) {
        EXPECT_EQ(qon_is_unii3_chan(chan, 1), 1) << chan;
        EXPECT_EQ(qon_is_unii3_chan(chan, 0), 0) << chan;
    }
    // 151 lies between two channels of the group, 144 and 169 just outside it, so a plain range
    // test would not pass.
    for (int chan : {144, 151, 169, 36}) {
        EXPECT_EQ(qon_is_unii3_chan(chan, 1), 0) << chan;
    }
}

uint64_t fixed_clock()
{
    return 123456;
}

TEST(clock, monotonic_and_replaceable)
{
    uint64_t a = qon_now_ms();
    uint64_t b = qon_now_ms();
    EXPECT_LE(a, b);
    qon_set_clock(fixed_clock);
    EXPECT_EQ(qon_now_ms(), 123456u);
    // Null brings the real clock back. The clock is global, so leaving fixed_clock in place would
    // freeze time for later tests in this process.
    qon_set_clock(nullptr);
    EXPECT_GE(qon_now_ms(), b);
}

// ------------------------------------------------------------------- dumps

struct dump_fixture : ::testing::Test {
    QON_INFO_T* pqon = nullptr;
    void SetUp() override
    {
        // Defaults go first, since loading them after the next line could overwrite the module
        // filter.
        qon_config_set_defaults(&qon_get_pdev()->pconf);
        qon_get_pdev()->pconf.debug_module_bitmap = QON_MOD_UTILS;
        pqon = fresh_radio();
    }
    void TearDown() override { qon_config_set_defaults(&qon_get_pdev()->pconf); }
};

TEST_F(dump_fixture, chaninfo_lines)
{
    QON_CHANNEL_LIST_T& list = pqon->band_info[QON_BAND_2_4G].chlist;
    list.count = 1;
    QON_CHANNEL_T& ch = list.ch[0];
    ch.chan_num = 6;
    ch.freq = 2437.0;
    ch.num_sec20 = 1;
    ch.intf_flags = QON_INTF_MWO | QON_INTF_FHSS;
    ch.flags = (1ull << 7) | (1ull << 16) | (1ull << 9);
    ch.flagext = 1u << 1;
    pqon->slist.elem[5].is_valid = 1;
    pqon->slist.elem[5].channel = 6;

    ::testing::internal::CaptureStdout();
    qon_print_chaninfo(pqon, QON_BAND_2_4G);
    std::string out = ::testing::internal::GetCapturedStdout();
    // The whole output is compared, so the order, spacing and spelling of the lines are all fixed.
    EXPECT_EQ(out,
              "qon: \nSupported 2.4 GHz Channels\n"
              "-----------------------------------------------------------\n"
              "qon: total number of channels = 1\n"
              "qon: \nchannel : 6 : Freq = 2437 MHz\n"
              "qon: \t- Is extension channel 20 MHz : Yes\n"
              "qon: \t- Is secondary 40 MHz of 160/80+80 MHz BSS : No\n"
              "qon: \t- Number of WNW 1\n"
              "qon: \t- MWO Interfernce detected\n"
              "qon: \t- FHSS Interfernce detected\n"
              "qon: \t11ng\n"
              "qon: \tControl capable\n"
              "qon: \tDFS\n"
              "qon: \tPassive\n"
              "qon: \n");
}

TEST_F(dump_fixture, scan_list_escapes_ssid)
{
    QON_SCAN_ENTRY_T& e = pqon->slist.elem[2];
    e.is_valid = 1;
    e.channel = QON_SCAN_INVALID_CHANNEL;
    e.freq = 5180;
    const uint8_t bssid[6] = {1, 2, 3, 4, 5, 6};
    memcpy(e.bssid, bssid, 6);
    // The name holds a newline and an escape character, which would split the line or drive a
    // terminal if printed raw. They have to appear as \x0a and \x1b.
    const char ssid[] = "ab\ncd\x1b[2J";
    memcpy(e.ssid, ssid, sizeof(ssid) - 1);
    // An SSID is counted, not terminated, so the literal's final zero is left out of both the copy
    // and the length.
    e.ssid_length = sizeof(ssid) - 1;

    ::testing::internal::CaptureStdout();
    qon_print_scan_list(pqon);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("qon: Entry No    : 2\n"), std::string::npos);
    EXPECT_NE(out.find("qon: \tBSSID     : 01:02:03:04:05:06\n"), std::string::npos);
    EXPECT_NE(out.find("qon: \tSSID      : ab\\x0acd\\x1b[2J\n"), std::string::npos) << out;
    EXPECT_NE(out.find("qon: \tChannel   : -2  Invalid\n"), std::string::npos);
    EXPECT_NE(out.find("qon: \tFrequency : 5180\n"), std::string::npos);
}

TEST_F(dump_fixture, dumps_are_filtered_by_module)
{
    qon_get_pdev()->pconf.debug_module_bitmap = QON_MOD_MAIN;
    // Gives the channel dump something to print, so that the empty output below comes from the
    // filter.
    pqon->band_info[QON_BAND_5G].chlist.count = 1;
    ::testing::internal::CaptureStdout();
    qon_print_band_chaninfo(pqon);
    qon_print_chan_props(pqon, QON_BAND_5G);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(dump_fixture, chan_props_line_per_channel)
{
    pqon->band_info[QON_BAND_5G].chan_stats[36].noise_floor = -95;
    pqon->band_info[QON_BAND_5G].chan_stats[36].free_time = 40000;
    ::testing::internal::CaptureStdout();
    qon_print_chan_props(pqon, QON_BAND_5G);
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("qon: band=1, chan idx=36 cycle count=0 free time=40000 per=0 nf=-95\n"), std::string::npos);
    size_t lines = 0;
    for (char c : out) {
        lines += c == '\n';
    }
    // Each of the 256 entries gets a line, including those still zero; nothing is skipped for
    // being unused.
    EXPECT_EQ(lines, 256u);
}

}  // namespace
