// The requests about scans: ranked channels, exclude, penalise by SSID and
// cancel, over a UDP server on loopback, with two radios prepared directly
// (2.4 GHz wifi0 with wlan0, 5 GHz wifi1 with wlan1) and a sysfs tree of
// the test's own for the VAP tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "cmd_fixture.h"
#include "qon_loop.h"
#include "qon_scan_job.h"
#include "qon_sys_ioctl.h"
#include "test_support.h"

using namespace cmd_test;

namespace {

// Each test gets its own server, sysfs tree and pair of radios, so what one request leaves on a
// radio is seen only by later requests of the same test. Tests change the starting world by
// editing r5 directly before they ask.
class scan_requests : public ::testing::Test {
protected:
    test_support::temp_dir dir;
    server_fixture srv{1};
    QON_INFO_T* r24 = nullptr;
    QON_INFO_T* r5 = nullptr;

    void SetUp() override
    {
        // The two parent files written next tie wlan0 to wifi0 and wlan1 to wifi1. That link is
        // what makes wlan0 a wrong VAP in a request for band 1.
        setenv("WIFISIM_DIR", dir.path().c_str(), 1);
        dir.write_file("sys/class/net/wlan0/parent", "wifi0\n");
        dir.write_file("sys/class/net/wlan1/parent", "wifi1\n");
        // The order of the two calls decides which radio becomes radio[0] and which radio[1]
        // below. Position in the list counts too: 40 comes second at 5 GHz, so the ranking test
        // reaches it as ch[1].
        add_radio(srv.dev(), QON_BAND_2_4G, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
        add_radio(srv.dev(), QON_BAND_5G, {36, 40, 44, 48, 149});
        srv.dev()->loop_running = 1;
        r24 = &srv.dev()->radio[0];
        r5 = &srv.dev()->radio[1];
        // The field is a plain char pointer, but it now points at a string literal, so nothing may
        // write through it or free it.
        r24->radio_ifname = const_cast<char*>("wifi0");
        r5->radio_ifname = const_cast<char*>("wifi1");
        r24->phy_spec = QON_PHY_SPEC_11AXG;
        r5->phy_spec = QON_PHY_SPEC_11AXA;
        strcpy(r5->dev_ifname, "wlan1");
        // Without valid results exclude and penalise answer 255, as their no_scan_results rows
        // show, so both radios start with the flag set.
        r24->scan_results_valid = 1;
        r5->scan_results_valid = 1;
        // "home" sits on two listed channels so that one penalise request has two to cap. "homex"
        // shares its first four bytes and differs only in length, which catches a match made on
        // the prefix alone.
        bss(r5, 0, "home", 4, 36);
        bss(r5, 1, "home", 4, 44);
        bss(r5, 2, "cafe", 4, 165);   // a channel outside the radio's list
        bss(r5, 3, "homex", 5, 40);
        ::testing::internal::CaptureStdout();
    }

    void TearDown() override
    {
        // Ends the capture begun in SetUp. A test that takes the output itself must start a new
        // capture, or this call has none to end.
        log = ::testing::internal::GetCapturedStdout();
        if (HasFailure()) {
            // What the daemon and the failed checks printed.
            fprintf(stderr, "%s", log.c_str());
        }
        unsetenv("WIFISIM_DIR");
    }

    std::string log;

    // Clears the whole SSID field first, so a shorter name leaves no tail of an older one. The
    // bytes are copied without a terminator, len must fit the field, and rssi keeps whatever value
    // it had.
    static void bss(QON_INFO_T* r, int i, const char* ssid, uint8_t len, int32_t channel)
    {
        QON_SCAN_ENTRY_T& e = r->slist.elem[i];
        memset(e.ssid, 0, sizeof(e.ssid));
        memcpy(e.ssid, ssid, len);
        e.ssid_length = len;
        e.channel = channel;
        e.is_valid = 1;
    }

};

// ------------------------------------------------------------- ranked

bytes ranked_req(uint8_t band, uint8_t width, const char* vap, uint8_t scan_type)
{
    // Offsets here are 4 lower than in the finished message, because the header comes first:
    // body[19], the channel limit, is byte 23 of the request. The VAP field takes 16 bytes,
    // body[2] to body[17], and a name that fills it has no terminator.
    bytes body(21, 0);
    body[0] = band;
    body[1] = width;
    memcpy(&body[2], vap, strnlen(vap, 16));
    body[18] = scan_type;
    body[19] = 3;
    body[20] = 2;
    return request(2, 0x61, 25, body);
}

// One row of the refusal table. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits and underscores.
struct ranked_case {
    const char* name;
    bytes req;
    // Changes the radio after SetUp and before the request; nullptr leaves it as prepared.
    std::function<void(QON_INFO_T* r5)> world;
    uint8_t status;
};

// Rows with status 3 ask for something that does not fit the radios, while a job already running
// gives 1. Width 4 is refused at once on band 0, but on band 1 only after the row has lowered the
// radio to 11n.
const ranked_case ranked_cases[] = {
    {"vap_of_another_radio", ranked_req(1, 0, "wlan0", 1), nullptr, 3},
    {"unknown_vap", ranked_req(1, 0, "wlan7", 1), nullptr, 3},
    {"band_without_radio", ranked_req(2, 0, "wlan1", 1), nullptr, 3},
    {"scan_type_4", ranked_req(1, 0, "wlan1", 4), nullptr, 3},
    {"width_80_on_2_4_ghz", ranked_req(0, 4, "wlan0", 1), nullptr, 3},
    {"width_80_on_an_11n_radio", ranked_req(1, 4, "wlan1", 1),
     [](QON_INFO_T* r) { r->phy_spec = QON_PHY_SPEC_11NA; }, 3},
    {"scan_already_running", ranked_req(1, 0, "wlan1", 1), [](QON_INFO_T* r) { r->scan_running = 1; }, 1},
};

class ranked_refusal : public scan_requests, public ::testing::WithParamInterface<ranked_case> {};

TEST_P(ranked_refusal, replies_with_no_entries_and_changes_nothing)
{
    const ranked_case& c = GetParam();
    if (c.world) {
        c.world(r5);
    }
    // A marker that differs from the 0x61 in the request, so a refusal that stored the new id
    // before checking would show up below.
    r5->scan_transaction_id = 9;
    decoded_reply r = srv.ask(c.req);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.num_channels, 0);
    // Four header bytes, the status and a channel count of 0: the shortest ranked reply.
    EXPECT_EQ(r.msg_len, 6);
    EXPECT_STREQ(r5->dev_ifname, "wlan1");
    EXPECT_EQ(r5->scan_transaction_id, 9);
}

INSTANTIATE_TEST_SUITE_P(table, ranked_refusal, ::testing::ValuesIn(ranked_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// The scanner thread answers the requester once the job ends, and tells
// the main loop through the event pipe.
struct ranked_job : scan_requests {
    // Starts at a value other than the expected event, so a read that stores nothing cannot pass
    // for a finished job.
    int32_t done_code = -1;

    // The base SetUp has to be called by name, since this one overrides it, and the pipe must be
    // open before a job can report through it.
    void SetUp() override
    {
        scan_requests::SetUp();
        ASSERT_EQ(qon_event_pipe_open(srv.dev(), QON_EVENT_PIPE) >= 0, true);
    }

    // Sends one request and sees its job through to the end. Waiting for the running flag to drop
    // matters to tests that ask twice, because a second request during a job is refused with 1.
    // Taking one event per run leaves the next run to read its own.
    decoded_reply run(const bytes& req)
    {
        decoded_reply r = srv.ask(req);
        EXPECT_TRUE(test_support::eventually([&] { return !qon_get_scan_running(r5); }, 10000));
        EXPECT_EQ(qon_event_pipe_read(srv.dev(), QON_EVENT_PIPE, &done_code), 1);
        EXPECT_EQ(done_code, QON_EVENT_SCAN_JOB_DONE);
        return r;
    }
};

TEST_F(ranked_job, ranks_the_last_scan_in_decreasing_usability_within_the_limits)
{
    // Scan type 0: the selection runs on the data as it is; the driver
    // only takes the end-of-selection indication.
    qon_sys_ioctl_set_handler([](int, unsigned long, void*) { return 0; });
    srv.dev()->pconf.chanload_enab = 0;   // no survey: no load cap
    bss(r5, 3, "homex", 5, 40);
    // The three APs on 40 get -50, -30 and -80, neither sorted nor reversed, so the expected -30,
    // -50 needs both a sort and a cut at two.
    r5->slist.elem[3].rssi = -50;
    bss(r5, 4, "near", 4, 40);
    r5->slist.elem[4].rssi = -30;
    bss(r5, 5, "far", 3, 40);
    r5->slist.elem[5].rssi = -80;
    // Neighbours on 40 make it and the channels it overlaps less usable.
    QON_CHANNEL_T& busy = r5->band_info[1].chlist.ch[1];
    busy.num_obss = 3;
    busy.wpf_sum = 3;
    bytes req = ranked_req(1, 0, "wlan1", 0);
    req[23] = 0;   // every channel
    decoded_reply all = run(req);
    ASSERT_EQ(all.status, 0);
    ASSERT_TRUE(all.well_formed);
    // All five listed channels come back, including those without an AP; 165 is in the scan but
    // not in the radio's list, so it does not count.
    ASSERT_EQ(all.num_channels, 5);
    // Proves that the ranking has a real spread. If all channels tied, the loop below would pass
    // on channel order alone.
    EXPECT_GT(all.channels.front().usability, all.channels.back().usability);
    // Compares neighbours only, which is enough to prove the whole order: higher usability first,
    // and on a tie the lower channel number.
    for (size_t i = 1; i < all.channels.size(); i++) {
        const channel_entry& a = all.channels[i - 1];
        const channel_entry& b = all.channels[i];
        EXPECT_TRUE(a.usability > b.usability || (a.usability == b.usability && a.channel < b.channel))
            << int(a.channel) << " before " << int(b.channel);
    }
    for (const channel_entry& e : all.channels) {
        EXPECT_LE(e.aps.size(), 2u) << "maxAPsPerChannel 2";
        if (e.channel == 40) {
            ASSERT_EQ(e.aps.size(), 2u);
            EXPECT_EQ(e.aps[0].rssi, -30) << "strongest first";
            EXPECT_EQ(e.aps[1].rssi, -50);
        }
    }
    // Same data and same request apart from the limit, so the three entries must be the head of
    // the full list and not some other choice.
    req[23] = 3;
    decoded_reply top = run(req);
    ASSERT_EQ(top.num_channels, 3) << "maxChannels 3";
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(top.channels[i].channel, all.channels[i].channel);
    }
    EXPECT_STREQ(r5->dev_ifname, "wlan1");
    // The handler outlives the test object, and the failed-scan test relies on no driver
    // answering.
    qon_sys_ioctl_set_handler(nullptr);
}

// The request passes the checks and a job does start: run() also expects its done event. The 255
// therefore comes from the scanner thread, and must still carry the id of the request.
TEST_F(ranked_job, failed_scan_answers_255_to_the_requester)
{
    // No driver answers here: the selector's preparation fails.
    decoded_reply r = run(ranked_req(1, 4, "wlan1", 3));
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.num_channels, 0);
    EXPECT_EQ(r.transaction_id, 0x61);
}

TEST_F(ranked_job, second_start_while_a_job_runs_makes_no_thread)
{
    // The flag as the starter sets it: a second start makes no thread.
    r5->scan_running = 1;
    EXPECT_EQ(qon_start_scan_job(r5), 0);
    // No thread exists to clear the flag, so the test does it.
    r5->scan_running = 0;
}

TEST_F(scan_requests, ranked_vap_list_unreadable_is_a_failure)
{
    // The request itself is valid, so only the missing tree can make it fail. An unreadable VAP
    // list gives 255, where an unknown VAP gives 3.
    setenv("WIFISIM_DIR", (dir.path() + "/nowhere").c_str(), 1);
    EXPECT_EQ(srv.ask(ranked_req(1, 0, "wlan1", 1)).status, 255);
}

// ---------------------------------------------------------- exclude

bytes exclude_req(uint8_t band, const bytes& channels)
{
    // Band, a zero byte, the count, then one byte per channel. With the 4-byte header the length
    // is 7 plus the count, so {36, 149} makes a message of 9.
    bytes body(3 + channels.size());
    body[0] = band;
    body[2] = static_cast<uint8_t>(channels.size());
    std::copy(channels.begin(), channels.end(), body.begin() + 3);
    return request(4, 0x44, static_cast<uint16_t>(7 + channels.size()), body);
}

TEST_F(scan_requests, exclude_marks_every_listed_channel_and_they_add_up)
{
    EXPECT_EQ(srv.ask(exclude_req(1, {36, 149})).status, 0);
    EXPECT_EQ(srv.ask(exclude_req(1, {44})).status, 0);
    // Indexed by channel number, unlike chlist.ch, which goes by position in the list.
    const QON_CHAN_CTRL_T* ctrl = r5->band_info[1].chan_ctrl;
    EXPECT_EQ(ctrl[36].excluded, 1);
    EXPECT_EQ(ctrl[44].excluded, 1);
    EXPECT_EQ(ctrl[149].excluded, 1);
    EXPECT_EQ(ctrl[40].excluded, 0);
    EXPECT_EQ(r5->scan_type, 0) << "the selection reruns without a new scan";
}

struct exclude_case {
    const char* name;
    bytes req;
    std::function<void(QON_INFO_T* r5)> world;
    uint8_t status;
};

// In the first row the unlisted 52 stands between two good channels, so the whole list must be
// checked before 36 is marked.
const exclude_case exclude_cases[] = {
    {"one_unlisted_channel_marks_none", exclude_req(1, {36, 52, 44}), nullptr, 3},
    {"no_channels", exclude_req(1, {}), nullptr, 3},
    {"scan_running", exclude_req(1, {36}), [](QON_INFO_T* r) { r->scan_running = 1; }, 1},
    {"no_scan_results", exclude_req(1, {36}), [](QON_INFO_T* r) { r->scan_results_valid = 0; }, 255},
    {"band_without_radio", exclude_req(2, {37}), nullptr, 3},
};

class exclude_refusal : public scan_requests, public ::testing::WithParamInterface<exclude_case> {};

TEST_P(exclude_refusal, marks_nothing)
{
    const exclude_case& c = GetParam();
    if (c.world) {
        c.world(r5);
    }
    EXPECT_EQ(srv.ask(c.req).status, c.status);
    // Walks the whole array and not just the listed channels, so a mark set for 52 would be found
    // as well.
    for (const QON_CHAN_CTRL_T& ctrl : r5->band_info[1].chan_ctrl) {
        ASSERT_EQ(ctrl.excluded, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(table, exclude_refusal, ::testing::ValuesIn(exclude_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(scan_requests, exclude_and_penalise_are_for_2_4_and_5_ghz_only)
{
    // The third radio has a channel list, valid results and a matching BSS, so the band alone is
    // left as the ground for 255. Without a radio on band 2 the same requests give 3.
    add_radio(srv.dev(), QON_BAND_6G, {1, 5, 37});
    QON_INFO_T* r6 = &srv.dev()->radio[2];
    r6->scan_results_valid = 1;
    bss(r6, 0, "home", 4, 5);
    EXPECT_EQ(srv.ask(exclude_req(2, {5})).status, 255);
    EXPECT_EQ(r6->band_info[2].chan_ctrl[5].excluded, 0);
    bytes body(37, 0);
    body[0] = 2;
    body[2] = 4;
    memcpy(&body[3], "home", 4);
    EXPECT_EQ(srv.ask(request(6, 0x66, 41, body)).status, 255);
}

// ---------------------------------------------------------- penalise

bytes penalize_req(uint8_t band, const bytes& ssid32, uint8_t len, uint16_t baseline)
{
    // Band, a zero byte, the SSID length, 32 SSID bytes at 3 to 34, then the baseline with its low
    // byte first: 0x1234 goes out as 34 12. The SSID passed in must be 32 bytes long to fill its
    // field exactly.
    bytes body(37, 0);
    body[0] = band;
    body[2] = len;
    std::copy(ssid32.begin(), ssid32.end(), body.begin() + 3);
    body[35] = static_cast<uint8_t>(baseline);
    body[36] = static_cast<uint8_t>(baseline >> 8);
    return request(6, 0x66, 41, body);
}

// Zero-fills the SSID to the 32 bytes of the message field; a longer name would overrun the
// buffer.
bytes padded(const char* ssid)
{
    bytes b(32, 0);
    memcpy(b.data(), ssid, strlen(ssid));
    return b;
}

TEST_F(scan_requests, penalise_caps_every_listed_channel_of_the_ssid)
{
    EXPECT_EQ(srv.ask(penalize_req(1, padded("home"), 4, 0x1234)).status, 0);
    const QON_CHAN_CTRL_T* ctrl = r5->band_info[1].chan_ctrl;
    EXPECT_EQ(ctrl[36].baseline_usability, 0x1234);
    EXPECT_EQ(ctrl[44].baseline_usability, 0x1234);
    EXPECT_EQ(ctrl[40].baseline_usability, 0xFFFF) << "homex is another SSID";
}

struct penalize_case {
    const char* name;
    bytes req;
    std::function<void(QON_INFO_T* r5)> world;
    uint8_t status;
};

// Status 5 means that no scan entry has this SSID with this length: "home" with length 3 is "hom".
// Status 3 covers "cafe", which was seen only on the unlisted 165, a stray byte after the four
// that count, and a length above the 32-byte field.
const penalize_case penalize_cases[] = {
    {"ssid_not_in_the_scan", penalize_req(1, padded("away"), 4, 1), nullptr, 5},
    {"length_decides_the_match", penalize_req(1, padded("home"), 3, 1), nullptr, 5},
    {"unpadded_ssid_matches_no_channel",
     penalize_req(1, [] { bytes b = padded("home"); b[20] = 'x'; return b; }(), 4, 1), nullptr, 3},
    {"ssid_only_on_unlisted_channels", penalize_req(1, padded("cafe"), 4, 1), nullptr, 3},
    {"ssid_len_33", penalize_req(1, padded("home"), 33, 1), nullptr, 3},
    {"scan_running", penalize_req(1, padded("home"), 4, 1), [](QON_INFO_T* r) { r->scan_running = 1; }, 1},
    {"no_scan_results", penalize_req(1, padded("home"), 4, 1),
     [](QON_INFO_T* r) { r->scan_results_valid = 0; }, 255},
    {"band_without_radio", penalize_req(2, padded("home"), 4, 1), nullptr, 3},
};

class penalize_refusal : public scan_requests, public ::testing::WithParamInterface<penalize_case> {};

TEST_P(penalize_refusal, caps_nothing)
{
    const penalize_case& c = GetParam();
    if (c.world) {
        c.world(r5);
    }
    EXPECT_EQ(srv.ask(c.req).status, c.status);
    // Every row sends a baseline of 1, so a cap set by mistake would differ from the untouched
    // 0xFFFF.
    for (int chan : {36, 40, 44, 48, 149}) {
        ASSERT_EQ(r5->band_info[1].chan_ctrl[chan].baseline_usability, 0xFFFF) << chan;
    }
}

INSTANTIATE_TEST_SUITE_P(table, penalize_refusal, ::testing::ValuesIn(penalize_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(scan_requests, penalise_logs_the_ssid_escaped_and_as_hex)
{
    srv.dev()->pconf.debug_level = 1;
    srv.dev()->pconf.debug_module_bitmap = 0xFF;
    bytes ssid = padded("a\x1b[");
    srv.ask(penalize_req(1, ssid, 3, 7));
    // Reading the output ends the capture, so a new one is started at once for TearDown to
    // collect.
    std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    EXPECT_NE(out.find("ssidLen = 3\n"), std::string::npos) << out;
    // The zeros after the third byte show that the log prints the padding too, beyond ssidLen.
    EXPECT_NE(out.find("): a\\x1b[\\0\\0"), std::string::npos) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "a control byte reached the log";
    EXPECT_NE(out.find("ssid hexdump: 61 1B 5B 00 "), std::string::npos) << out;
    EXPECT_NE(out.find("baselineUsability = 7\n"), std::string::npos) << out;
}

// ------------------------------------------------------------ cancel

bytes cancel_req(uint8_t band)
{
    return request(10, 0x10, 6, {band, 0});
}

TEST_F(scan_requests, cancel_asks_a_running_job_to_stop)
{
    // No thread is behind the flag, so nothing consumes scan_cancel before it is checked.
    r5->scan_running = 1;
    EXPECT_EQ(srv.ask(cancel_req(1)).status, 0);
    EXPECT_EQ(r5->scan_cancel, 1);
}

TEST_F(scan_requests, cancel_after_the_scan_completed_or_without_a_job_fails)
{
    EXPECT_EQ(srv.ask(cancel_req(1)).status, 255);
    // A job that still runs but has finished its scan is too late to cancel, and the request must
    // not leave scan_cancel set.
    r5->scan_running = 1;
    r5->scan_done = 1;
    EXPECT_EQ(srv.ask(cancel_req(1)).status, 255);
    EXPECT_EQ(r5->scan_cancel, 0);
    EXPECT_EQ(srv.ask(cancel_req(2)).status, 3);
}

}  // namespace
