// The ioctl backend's requests as the driver receives them: parameter
// numbers (radio parameters with the 0x1000 bit), the range record's
// version check, the private ioctl's data and the current channel.
#include "qon_wal_ioctl.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <linux/wireless.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "qon_config.h"
#include "qon_sys_ioctl.h"

namespace {

// One request as it stood on entry to the driver, copied at once because the answer may overwrite
// the same union.
struct seen_request {
    unsigned long request;
    std::string ifname;
    int words[2];
};
std::vector<seen_request> seen;
// What the next range answer claims about itself. The range test changes both, and they must be
// back at the full length and version 22 when it ends, since SetUp does not reset them.
uint16_t range_length = sizeof(iw_range);
uint8_t range_version = 22;

// Stands in for the driver: it logs each request, fills in an answer for three request codes and
// reports success for all others without touching their data.
int recording_driver(int /*fd*/, unsigned long request, void* arg)
{
    auto* iwr = static_cast<iwreq*>(arg);
    seen_request s{request, iwr->ifr_name, {}};
    // The union's first eight bytes are the parameter number and its value in the parameter
    // requests; in requests that carry a pointer these words are not meaningful.
    memcpy(s.words, iwr->u.name, sizeof(s.words));
    seen.push_back(s);
    if (request == QON_IOCTL_GETPARAM) {
        // The answer replaces the number in the first word, so a test can tell from the value
        // which number was asked: 316 reads back as 317.
        int words[2] = {s.words[0] + 1, 0};   // the value: the number plus one
        memcpy(iwr->u.name, words, sizeof(words));
    } else if (request == SIOCGIWRANGE) {
        iw_range r{};
        r.we_version_compiled = range_version;
        memcpy(iwr->u.data.pointer, &r, sizeof(r));
        iwr->u.data.length = range_length;
    } else if (request == SIOCGIWFREQ) {
        // Mantissa 518000000 with exponent 1 is 5180000000 Hz, that is 5180 MHz, or channel 36 by
        // (5180 - 5000) / 5.
        iwr->u.freq.m = 5180 * 100000;
        iwr->u.freq.e = 1;
    }
    return 0;
}

class wal_ioctl : public ::testing::Test {
protected:
    void SetUp() override
    {
        seen.clear();
        qon_config_set_defaults(&qon_get_pdev()->pconf);
        memset(pqon, 0, sizeof(*pqon));
        pqon->radio_ifname = radio;
        strcpy(pqon->dev_ifname, "orv0");
        qon_sys_ioctl_set_handler(recording_driver);
    }
    void TearDown() override
    {
        // The handler is process-wide, so it is taken out again before another test runs.
        qon_sys_ioctl_set_handler(nullptr);
        memset(pqon, 0, sizeof(*pqon));
    }
    QON_DEV_T* pdev = qon_get_pdev();
    QON_INFO_T* pqon = get_pqon(0);
    char radio[17] = "wifi0";
};

TEST_F(wal_ioctl, radio_parameters_carry_the_radio_bit_and_vap_parameters_do_not)
{
    int value = 0;
    EXPECT_EQ(qon_wal_ioctl_set_qon_active(pqon, 1), 1);
    EXPECT_EQ(qon_wal_ioctl_clear_chan_properties(pqon), 1);
    EXPECT_EQ(qon_wal_ioctl_get_radio_param(pdev, "wifi0", 114, &value), 0);
    // 4096 + 114 + 1 = 4211: the radio bit was part of the number the driver saw.
    EXPECT_EQ(value, 0x1000 + 114 + 1);
    EXPECT_EQ(qon_wal_ioctl_get_nominal_noisefloor(pqon), 0x1000 + 358 + 1);
    EXPECT_EQ(qon_wal_ioctl_get_vap_param(pdev, "orv0", 316), 317);
    EXPECT_EQ(qon_wal_ioctl_set_vap_param(pdev, "orv0", 401, 1), 0);
    // The result conventions differ: this call returns 0 on success and the DFS one below returns
    // 1, and both store their answer in the record.
    EXPECT_EQ(qon_wal_ioctl_get_reg_domain(pqon), 0);
    EXPECT_EQ(pqon->regdomain, 8193);   // 8192 travels without the radio bit
    EXPECT_EQ(qon_wal_ioctl_get_dfs_domain(pqon), 1);
    EXPECT_EQ(pqon->dfs_domain, 314);
    // The requests in the order of the calls above. The value word of a get must arrive as 0, so
    // the request has to be cleared before it is sent.
    const struct {
        unsigned long request;
        const char* ifname;
        int param;
        int value;
    } want[] = {
        {QON_IOCTL_SETPARAM, "wifi0", 0x1000 + 357, 1}, {QON_IOCTL_SETPARAM, "wifi0", 0x1000 + 359, 0},
        {QON_IOCTL_GETPARAM, "wifi0", 0x1000 + 114, 0}, {QON_IOCTL_GETPARAM, "wifi0", 0x1000 + 358, 0},
        {QON_IOCTL_GETPARAM, "orv0", 316, 0},           {QON_IOCTL_SETPARAM, "orv0", 401, 1},
        {QON_IOCTL_GETPARAM, "wifi0", 8192, 0},         {QON_IOCTL_GETPARAM, "orv0", 313, 0},
    };
    // Fatal on purpose: the loop below indexes want by the number of requests seen.
    ASSERT_EQ(seen.size(), sizeof(want) / sizeof(want[0]));
    for (size_t i = 0; i < seen.size(); i++) {
        EXPECT_EQ(seen[i].request, want[i].request) << i;
        EXPECT_EQ(seen[i].ifname, want[i].ifname) << i;
        EXPECT_EQ(seen[i].words[0], want[i].param) << i;
        EXPECT_EQ(seen[i].words[1], want[i].value) << i;
    }
}

TEST_F(wal_ioctl, the_range_record_must_be_whole_and_of_a_known_version)
{
    // Versions 16 and 22 are the accepted ends, 15 and 23 the first refused on either side. A
    // record of 300 bytes is shorter than iw_range and gets the too-old message even though its
    // version is 22.
    const struct {
        uint16_t length;
        uint8_t version;
        int result;
        const char* err;
    } rows[] = {
        {sizeof(iw_range), 22, 1, ""},
        {sizeof(iw_range), 16, 1, ""},
        {sizeof(iw_range), 23, 0, "orv0      Driver compiled for version 23. We can handle only upto version 22\n\n"},
        {sizeof(iw_range), 15, 0, "orv0      Driver compiled with too old a version of WIRELESS_EXT\n\n"},
        {300, 22, 0, "orv0      Driver compiled with too old a version of WIRELESS_EXT\n\n"},
    };
    for (const auto& r : rows) {
        range_length = r.length;
        range_version = r.version;
        iw_range out{};
        testing::internal::CaptureStderr();
        EXPECT_EQ(qon_wal_ioctl_get_range_info("orv0", &out), r.result) << int(r.version);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), r.err);
        // After a refusal the caller's record still holds its zeros, so nothing of the rejected
        // answer leaks into it.
        EXPECT_EQ(out.we_version_compiled, r.result ? r.version : 0);
    }
    // The last row leaves the length at 300 and the version at 22, so just the length needs
    // putting back.
    range_length = sizeof(iw_range);
    EXPECT_EQ(qon_wal_ioctl_get_range_info(nullptr, nullptr), 0);
}

TEST_F(wal_ioctl, private_ioctls_carry_short_data_in_place_and_long_data_by_address)
{
    iwreq iwr{};
    uint8_t small[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Eight bytes fit into the 16-byte name field of the union and travel there; the 100 bytes
    // below do not, so the request carries their address and length instead.
    EXPECT_EQ(qon_wal_ioctl_priv_ioctl(&iwr, "orv0", 0x8BE9, small, sizeof(small)), 0);
    EXPECT_EQ(memcmp(iwr.u.name, small, sizeof(small)), 0);
    std::vector<uint8_t> big(100);
    EXPECT_EQ(qon_wal_ioctl_priv_ioctl(&iwr, "orv0", 0x8BE7, big.data(), big.size()), 0);
    EXPECT_EQ(iwr.u.data.pointer, big.data());
    EXPECT_EQ(iwr.u.data.length, 100);
}

TEST_F(wal_ioctl, the_current_channel_comes_from_the_frequency)
{
    // The recording driver answers 5180 MHz whatever the interface; a null name gives -1.
    EXPECT_EQ(qon_wal_ioctl_get_current_channel("orv0"), 36);
    EXPECT_EQ(qon_wal_ioctl_get_current_channel(nullptr), -1);
}

int refusing(int, unsigned long, void*)
{
    errno = ENODEV;
    return -1;
}

TEST_F(wal_ioctl, refusals_name_the_request_that_failed)
{
    qon_sys_ioctl_set_handler(refusing);
    iwreq iwr{};
    // 0x8BE0 and 0x8BF2 have names of their own, 0x8BE7 is shown by its distance from
    // SIOCIWFIRSTPRIV (0x8BE0 + 7), and 0x8BF3 falls through to the unknown text.
    const struct {
        int op;
        const char* name;
    } rows[] = {
        {0x8BE0, "ioctl[IEEE80211_IOCTL_SETPARAM]: "},
        {0x8BE7, "ioctl[SIOCIWFIRSTPRIV+7]: "},
        {0x8BF2, "ioctl[IEEE80211_IOCTL_GETKEY]: "},
        {0x8BF3, "ioctl[unknown???]: "},
    };
    for (const auto& r : rows) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(qon_wal_ioctl_priv_ioctl(&iwr, "orv0", r.op, nullptr, 0), -1);
        // Position 0 means that the message begins with the request's name.
        EXPECT_EQ(testing::internal::GetCapturedStderr().find(r.name), 0u) << r.name;
    }
    testing::internal::CaptureStderr();
    // The setter turns the driver's -1 into 0, its own failure result, and adds a line with the
    // interface name padded to ten columns.
    EXPECT_EQ(qon_wal_ioctl_set_qon_active(pqon, 0), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("wifi0     Could not set qon active value 0\n\n"), std::string::npos) << err;
}

}  // namespace
