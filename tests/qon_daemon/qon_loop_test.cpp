// The main loop's pieces in-process: link-notification batches, the event
// pipes, and the preferred-list fallback of the select-and-configure step.
#include "qon_loop.h"

#include <gtest/gtest.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <cstring>
#include <string>
#include <vector>

#include "qon_config.h"

namespace {

// Feeds hand-built netlink batches to qon_parse_link_batch, passes codes through the event pipes,
// and runs qon_cfg_select_channel with nothing but a preferred-channel list to choose from. The
// link test builds its bytes with batch and counts callback calls in this variable, which it
// zeroes before each row. The pipe and list tests work on the shared device and context, so their
// fixtures set a known state first and close or clear it afterwards.
int rediscoveries = 0;

// Passed to the parser as its rediscovery callback, so a batch can be checked by the number of
// calls without any real interfaces.
int count_rediscovery(QON_DEV_T* /*pdev*/)
{
    rediscoveries++;
    return 1;
}

// Builds a batch of netlink messages.
struct batch {
    std::vector<uint8_t> bytes;

    // A link message; name nullptr leaves IFLA_IFNAME out.
    batch& link(int index, unsigned flags, const char* name)
    {
        std::vector<uint8_t> body(sizeof(ifinfomsg), 0);
        ifinfomsg ifi{};
        ifi.ifi_index = index;
        ifi.ifi_flags = flags;
        memcpy(body.data(), &ifi, sizeof(ifi));
        if (name != nullptr) {
            // Counts the terminating NUL. For "orv3" n is 5, so rta_len is 4 + 5 = 9, while
            // RTA_SPACE pads the stored attribute to 12 bytes.
            size_t n = strlen(name) + 1;
            rtattr a{};
            a.rta_len = static_cast<unsigned short>(RTA_LENGTH(n));
            a.rta_type = IFLA_IFNAME;
            std::vector<uint8_t> attr(RTA_SPACE(n), 0);
            memcpy(attr.data(), &a, sizeof(a));
            memcpy(attr.data() + RTA_LENGTH(0), name, n);
            body.insert(body.end(), attr.begin(), attr.end());
        }
        return message(RTM_NEWLINK, body);
    }
    // len_delta falsifies only the length in the header; the bytes appended stay the same. A
    // 4-byte body has a true length of 20, so a delta of 1000 claims more than the batch holds and
    // -20 claims 0, less than the 16-byte header.
    batch& message(uint16_t type, const std::vector<uint8_t>& body, int len_delta = 0)
    {
        nlmsghdr h{};
        h.nlmsg_len = static_cast<uint32_t>(NLMSG_LENGTH(body.size()) + len_delta);
        h.nlmsg_type = type;
        size_t at = bytes.size();
        // Reserves the padded size so that the next header starts on a 4-byte boundary; nlmsg_len
        // itself leaves the padding out.
        bytes.resize(at + NLMSG_SPACE(body.size()), 0);
        memcpy(bytes.data() + at, &h, sizeof(h));
        if (!body.empty()) {
            memcpy(bytes.data() + at + NLMSG_HDRLEN, body.data(), body.size());
        }
        return *this;
    }
    // Appends zeros without a header. Sixteen of them are as long as a header but claim length 0,
    // and fifteen cannot hold one; either way the walk ends there.
    batch& raw(size_t n)
    {
        bytes.resize(bytes.size() + n, 0);
        return *this;
    }
};

TEST(link_batch, every_whole_link_message_rediscovers_and_bad_ones_end_the_walk)
{
    // Shorter than an ifinfomsg, so the message is well formed as netlink but holds no link
    // record. It is skipped without a rediscovery, and the message after it is still handled.
    const std::vector<uint8_t> short_body(4, 0);
    // An empty log matches whatever was printed, since find("") returns 0. Only the NLMSG_ERROR
    // row gives -1; a damaged or cut-off batch still returns 1 and keeps the rediscoveries made
    // before the damage.
    const struct {
        const char* what;
        batch b;
        int result;
        int rediscoveries;
        const char* log;
    } rows[] = {
        {"up and running", batch().link(7, IFF_UP | IFF_RUNNING, "orv3"), 1, 1,
         "VAP orv3 ifindex 7 is Created. Status: UP Running\n"},
        {"up only", batch().link(7, IFF_UP, "orv3"), 1, 1, "VAP orv3 ifindex 7 is Created. Status: Down Not Running\n"},
        {"down", batch().link(7, 0, "orv3"), 1, 1, "VAP orv3 ifindex 7 is Destroyed.\n"},
        {"no name", batch().link(9, 0, nullptr), 1, 1, "VAP unknown ifindex 9 is Destroyed.\n"},
        {"two messages", batch().link(7, 0, "orv3").link(8, IFF_UP | IFF_RUNNING, "orv4"), 1, 2,
         "VAP orv4 ifindex 8 is Created"},
        {"done in the middle", batch().link(7, 0, "orv3").message(NLMSG_DONE, {}).link(8, 0, "orv4"), 1, 1, ""},
        {"error", batch().message(NLMSG_ERROR, std::vector<uint8_t>(20, 0)).link(8, 0, "orv4"), -1, 0, ""},
        {"a 16-byte tail", batch().link(7, 0, "orv3").raw(16), 1, 1, ""},
        {"a short tail", batch().link(7, 0, "orv3").raw(15), 1, 1, ""},
        {"truncated length", batch().message(RTM_NEWLINK, short_body, 1000), 1, 0, ""},
        {"length below the header", batch().message(RTM_NEWLINK, short_body, -20), 1, 0, ""},
        {"no whole link record", batch().message(RTM_NEWLINK, short_body).link(8, 0, "orv4"), 1, 1,
         "VAP orv4 ifindex 8"},
        {"empty", batch(), 1, 0, ""},
    };
    QON_DEV_T* pdev = qon_get_pdev();
    qon_config_set_defaults(&pdev->pconf);
    // The debug settings belong to the shared device, so the defaults are put back after the loop.
    pdev->pconf.debug_module_bitmap = 0xff;
    pdev->pconf.debug_level = 1;
    for (const auto& r : rows) {
        rediscoveries = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(qon_parse_link_batch(pdev, r.b.bytes.data(), r.b.bytes.size(), count_rediscovery), r.result)
            << r.what;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rediscoveries, r.rediscoveries) << r.what;
        EXPECT_NE(out.find(r.log), std::string::npos) << r.what << ": " << out;
    }
    qon_config_set_defaults(&pdev->pconf);
}

class event_pipes : public ::testing::Test {
protected:
    // Gives a known closed state before anything is opened, on which the first post of the test
    // relies.
    void SetUp() override { qon_mark_descriptors_closed(pdev); }
    void TearDown() override
    {
        qon_event_pipe_close(pdev, QON_EVENT_PIPE);
        qon_event_pipe_close(pdev, QON_SPECTRAL_PIPE);
    }
    QON_DEV_T* pdev = qon_get_pdev();
};

TEST_F(event_pipes, codes_travel_in_order_and_bad_ones_are_refused)
{
    EXPECT_EQ(qon_event_pipe_post(pdev, QON_EVENT_PIPE, 2), 1);   // closed: nothing to do
    ASSERT_GE(qon_event_pipe_open(pdev, QON_EVENT_PIPE), 0);
    EXPECT_EQ(qon_event_pipe_post(pdev, QON_EVENT_PIPE, 1), 1);
    EXPECT_EQ(qon_event_pipe_post(pdev, QON_EVENT_PIPE, 2), 1);
    // Codes 1 and 2 are accepted, while 3 and -1 are refused with 0, as is the pipe index 2 below.
    // Refused posts must write nothing, or the third read would not find the pipe empty.
    EXPECT_EQ(qon_event_pipe_post(pdev, QON_EVENT_PIPE, 3), 0);
    EXPECT_EQ(qon_event_pipe_post(pdev, QON_EVENT_PIPE, -1), 0);
    EXPECT_EQ(qon_event_pipe_post(pdev, 2, 1), 0);
    int32_t code = -1;
    EXPECT_EQ(qon_event_pipe_read(pdev, QON_EVENT_PIPE, &code), 1);
    EXPECT_EQ(code, 1);
    EXPECT_EQ(qon_event_pipe_read(pdev, QON_EVENT_PIPE, &code), 1);
    EXPECT_EQ(code, 2);
    EXPECT_EQ(qon_event_pipe_read(pdev, QON_EVENT_PIPE, &code), 0);   // empty: the read end never blocks
    // A failed open gives -1, whereas a refused post gives 0, so callers need a different check
    // for each.
    EXPECT_EQ(qon_event_pipe_open(nullptr, QON_EVENT_PIPE), -1);
    EXPECT_EQ(qon_event_pipe_open(pdev, 5), -1);
    EXPECT_EQ(qon_event_pipe_close(pdev, QON_EVENT_PIPE), 1);
    // Both ends are reset to -1, so the close in TearDown meets a pipe already marked closed.
    EXPECT_EQ(pdev->event_pipe[0], -1);
    EXPECT_EQ(pdev->event_pipe[1], -1);
}

class pcl_fallback : public ::testing::Test {
protected:
    void SetUp() override
    {
        qon_config_set_defaults(&pdev->pconf);
        memset(pqon, 0, sizeof(*pqon));
        strcpy(pqon->dev_ifname, "orv0");
        pqon->channel_width = QON_CH_BW_20;
        // Preset so that a test can tell results left alone (1 and QON_CH_BW_80) from results
        // overwritten by the fallback.
        pqon->best_band = 1;
        pqon->best_width = QON_CH_BW_80;
    }
    void TearDown() override { memset(pqon, 0, sizeof(*pqon)); }

    // The select step without candidates, so only the list can answer.
    int run(QON_PCL_T* pcl, std::string* out)
    {
        pqon->pcl = pcl;
        testing::internal::CaptureStdout();
        int r = qon_cfg_select_channel(pqon, 0);
        *out = testing::internal::GetCapturedStdout();
        // The list and its arrays are locals of the calling test, so the context must not keep
        // pointing at them.
        pqon->pcl = nullptr;
        return r;
    }

    QON_DEV_T* pdev = qon_get_pdev();
    QON_INFO_T* pqon = get_pqon(0);
};

TEST_F(pcl_fallback, the_heaviest_mandatory_entry_wins_and_ties_keep_the_first)
{
    // 7777 has the largest weight but is no channel, so it is passed over. 5200 and 2437 tie at 50
    // and the earlier one wins: (5200 - 5000) / 5 = channel 40. The width comes from the
    // configured 20 MHz, not the preset 80.
    uint32_t freqs[] = {5180, 5200, 2437, 7777, 5220};
    uint8_t weights[] = {10, 50, 50, 200, 0};
    QON_PCL_T pcl = {5, QON_PCL_MANDATORY, freqs, weights};
    std::string out;
    EXPECT_EQ(run(&pcl, &out), 0);
    EXPECT_EQ(pqon->best_channel, 40);
    EXPECT_EQ(pqon->best_band, QON_BAND_5G);
    EXPECT_EQ(pqon->best_width, QON_CH_BW_20);
    EXPECT_NE(out.find("Failed to find best channel. Selecting from PCL now\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Selecting best channel 40 based on PCL weightage: 50\n"), std::string::npos) << out;
}

TEST_F(pcl_fallback, weights_of_zero_find_nothing)
{
    uint32_t freqs[] = {5180, 5200};
    uint8_t weights[] = {0, 0};
    QON_PCL_T pcl = {2, QON_PCL_MANDATORY, freqs, weights};
    std::string out;
    // The result is 0 here just as it is when a channel is found, so it does not tell the two
    // apart; the best_* fields do.
    EXPECT_EQ(run(&pcl, &out), 0);
    EXPECT_EQ(pqon->best_band, QON_BAND_INVALID);
    EXPECT_EQ(pqon->best_channel, 0);
    EXPECT_EQ(pqon->best_width, QON_CH_BW_INVALID);
    EXPECT_NE(out.find("best channel is not found in PCL\n"), std::string::npos) << out;
}

TEST_F(pcl_fallback, a_preferred_list_is_never_a_fallback)
{
    uint32_t freqs[] = {5180};
    uint8_t weights[] = {100};
    // The same entry would be eligible in a mandatory list. As a preferred one it is not
    // consulted, and the preset band and width survive.
    QON_PCL_T pcl = {1, QON_PCL_PREFERRED, freqs, weights};
    std::string out;
    EXPECT_EQ(run(&pcl, &out), 0);
    EXPECT_EQ(pqon->best_channel, 0);
    EXPECT_EQ(pqon->best_band, 1);
    EXPECT_EQ(pqon->best_width, QON_CH_BW_80);
    EXPECT_EQ(out.find("PCL"), std::string::npos) << out;
}

}  // namespace
