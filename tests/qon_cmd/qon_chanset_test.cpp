// CHANNEL_SET requests end to end in-process: the handler, the job queues
// and the radio's channel-set thread, replying over a UDP server on
// loopback. The driver's answers (interface up, AP mode) come from an
// in-process ioctl stand-in and the VAPs' parents from a sysfs tree of the
// test's own; time for the 18 s expiry comes from a clock the test moves.
#include <net/if.h>
#include <linux/wireless.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "cmd_fixture.h"
#include "qon_chanset.h"
#include "qon_sys_ioctl.h"
#include "qon_utils.h"
#include "test_support.h"

using namespace cmd_test;

namespace {

// What the stand-in driver says of each VAP.
struct vap_state {
    bool up;
    bool ap;
    bool broken;   // every query of it fails
};

std::mutex vaps_lock;
std::map<std::string, vap_state> vaps;

int fake_ioctl(int /*fd*/, unsigned long request, void* arg)
{
    auto* ifr = static_cast<ifreq*>(arg);
    std::lock_guard<std::mutex> hold(vaps_lock);
    auto it = vaps.find(ifr->ifr_name);
    if (it == vaps.end() || it->second.broken) {
        errno = ENODEV;
        return -1;
    }
    if (request == SIOCGIFFLAGS) {
        ifr->ifr_flags = it->second.up ? IFF_UP : 0;
        return 0;
    }
    if (request == SIOCGIWMODE) {
        static_cast<iwreq*>(arg)->u.mode = it->second.ap ? IW_MODE_MASTER : IW_MODE_INFRA;
        return 0;
    }
    errno = EOPNOTSUPP;
    return -1;
}

std::atomic<uint64_t> fake_now{1000000};

uint64_t fake_clock()
{
    return fake_now.load();
}

class chanset : public ::testing::Test {
protected:
    test_support::temp_dir dir;
    server_fixture srv{1};
    QON_INFO_T* radio0 = nullptr;
    QON_INFO_T* radio1 = nullptr;

    void SetUp() override
    {
        setenv("WIFISIM_DIR", dir.path().c_str(), 1);
        qon_sys_ioctl_set_handler(fake_ioctl);
        qon_set_clock(fake_clock);
        add_radio(srv.dev(), QON_BAND_2_4G, {1, 6, 11});
        add_radio(srv.dev(), QON_BAND_5G, {36, 40, 44, 48});
        radio0 = &srv.dev()->radio[0];
        radio1 = &srv.dev()->radio[1];
        radio0->radio_ifname = const_cast<char*>("wifi0");
        radio1->radio_ifname = const_cast<char*>("wifi1");
        qon_strlcpy(radio1->dev_ifname, "wlan1", sizeof(radio1->dev_ifname));
        vap("wlan0", "wifi0", {true, true, false});
        vap("wlan1", "wifi1", {true, true, false});
        vap("wlan10", "wifi10", {true, true, false});
        vap("wlan2", "wifi1", {true, false, false});
        vap("wlan3", "wifi1", {false, true, false});
        vap("wlan4", "wifi1", {true, true, true});
        ::testing::internal::CaptureStdout();
    }

    void TearDown() override
    {
        // The thread ends once every job is answered; nothing stays queued.
        EXPECT_TRUE(test_support::eventually([&] { return !qon_chanset_running(radio1); }, 30000));
        EXPECT_EQ(radio1->chanset_jobs.head, nullptr);
        EXPECT_EQ(radio1->chanset_deferred.head, nullptr);
        log = ::testing::internal::GetCapturedStdout();
        if (HasFailure()) {
            // What the daemon and the failed checks printed.
            fprintf(stderr, "%s", log.c_str());
        }
        qon_set_clock(nullptr);
        qon_sys_ioctl_set_handler(nullptr);
        unsetenv("WIFISIM_DIR");
    }

    std::string log;

    void vap(const std::string& name, const std::string& parent, vap_state state)
    {
        dir.write_file("sys/class/net/" + name + "/parent", parent + "\n");
        std::lock_guard<std::mutex> hold(vaps_lock);
        vaps[name] = state;
    }

    void set_up(const std::string& name, bool up)
    {
        std::lock_guard<std::mutex> hold(vaps_lock);
        vaps[name].up = up;
    }

    static bytes chanset_req(uint8_t tid, uint8_t band, const std::string& vap_name)
    {
        bytes body(18, 0);
        body[0] = band;
        memcpy(&body[2], vap_name.data(), std::min<size_t>(vap_name.size(), 16));
        return request(12, tid, 22, body);
    }

    // Sends the request from `client` and lets the main side handle it.
    void submit(int client, const bytes& req)
    {
        ASSERT_EQ(send(client, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
        ASSERT_EQ(srv.serve_once(), 0);
    }

    decoded_reply next_reply(int client, int timeout_ms = 5000)
    {
        auto got = srv.read_reply(client, timeout_ms);
        if (!got) {
            ADD_FAILURE() << "no CHANNEL_SET_RSP";
            return {};
        }
        decoded_reply r = decode_reply(*got);
        EXPECT_TRUE(r.well_formed);
        EXPECT_EQ(r.type, 13);
        return r;
    }
};

// Requests the handler refuses at once, without a job.
struct refusal_case {
    const char* name;
    uint8_t band;
    const char* vap;
    uint16_t msg_len;
};

const refusal_case refusal_cases[] = {
    {"not_a_vap_name", 1, "eth0", 22},
    {"radio_name", 1, "wifi1", 22},
    {"band_without_radio", 2, "wlan1", 22},
    {"length_21", 1, "wlan1", 21},
    {"fifteenth_character_counts", 1, "wlan1234567890x1", 22},
};

class chanset_refusal : public chanset, public ::testing::WithParamInterface<refusal_case> {};

TEST_P(chanset_refusal, replies_3_and_queues_nothing)
{
    const refusal_case& c = GetParam();
    int client = srv.connect_client();
    bytes req = chanset_req(0x21, c.band, c.vap);
    req[2] = static_cast<uint8_t>(c.msg_len);
    submit(client, req);
    decoded_reply r = next_reply(client, 2000);
    EXPECT_EQ(r.transaction_id, 0x21);
    EXPECT_EQ(r.status, 3);
    EXPECT_FALSE(qon_chanset_running(radio1));
    EXPECT_STREQ(radio1->dev_ifname, "wlan1");
}

INSTANTIATE_TEST_SUITE_P(table, chanset_refusal, ::testing::ValuesIn(refusal_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// Jobs the thread decides, one each.
struct job_case {
    const char* name;
    const char* vap;
    uint8_t status;
    const char* says;
};

const job_case job_cases[] = {
    {"vap_of_another_radio", "wlan0", 3, "deviceName wlan0 sent by peer does not fall under radio wifi1"},
    {"parent_name_must_match_whole", "wlan10", 3, "does not fall under radio wifi1"},
    {"not_in_ap_mode", "wlan2", 3, "deviceName wlan2 sent by peer is not in AP mode"},
    // No wireless tools in the test's directory: the move fails and is
    // answered 255, never reported done. (The move itself is shown by the
    // daemon test against the simulator.)
    {"driver_refuses_the_move", "wlan1", 255, "Could not set channel and mode"},
};

class chanset_job : public chanset, public ::testing::WithParamInterface<job_case> {};

TEST_P(chanset_job, answered_once_with_its_status)
{
    const job_case& c = GetParam();
    int client = srv.connect_client();
    submit(client, chanset_req(0x5C, 1, c.vap));
    decoded_reply r = next_reply(client);
    EXPECT_EQ(r.transaction_id, 0x5C);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(test_support::eventually([&] { return !qon_chanset_running(radio1); }, 5000));
    EXPECT_TRUE(srv.nothing_pending(client));
    EXPECT_STREQ(radio1->dev_ifname, "wlan1") << "the job keeps its own name";
    std::string out = ::testing::internal::GetCapturedStdout();
    ::testing::internal::CaptureStdout();
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(table, chanset_job, ::testing::ValuesIn(job_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(chanset, vap_that_stays_down_expires_after_18_seconds)
{
    int client = srv.connect_client();
    submit(client, chanset_req(0x33, 1, "wlan3"));
    // Passes go by while the clock stands: the job waits.
    EXPECT_FALSE(srv.read_reply(client, 1000));
    fake_now += QON_CHANSET_EXPIRY_MS;   // exactly at the expiry: not yet
    EXPECT_FALSE(srv.read_reply(client, 700));
    fake_now += 1;
    decoded_reply r = next_reply(client);
    EXPECT_EQ(r.transaction_id, 0x33);
    EXPECT_EQ(r.status, 255);
}

TEST_F(chanset, vap_coming_up_before_expiry_is_handled)
{
    int client = srv.connect_client();
    submit(client, chanset_req(0x34, 1, "wlan3"));
    EXPECT_FALSE(srv.read_reply(client, 700));
    vap("wlan3", "wifi1", {true, false, false});
    decoded_reply r = next_reply(client);
    EXPECT_EQ(r.transaction_id, 0x34);
    EXPECT_EQ(r.status, 3);   // up now, but not an AP
}

// Until the radio's selection has written its result there is no channel
// to apply: the job waits as for a VAP that is down, then expires.
TEST_F(chanset, job_waits_while_the_radio_has_no_channel_selected)
{
    struct Case {
        bool selection_ends;
        const char* says;
    };
    for (const Case& c : {Case{true, "Could not set channel and mode"},
                          Case{false, "expired since radio wifi1 has not selected its channel yet"}}) {
        __atomic_store_n(&radio1->selection_pending, 1, __ATOMIC_RELEASE);
        int client = srv.connect_client();
        submit(client, chanset_req(0x35, 1, "wlan1"));
        EXPECT_FALSE(srv.read_reply(client, 700));
        if (c.selection_ends) {
            __atomic_store_n(&radio1->selection_pending, 0, __ATOMIC_RELEASE);
        } else {
            fake_now += QON_CHANSET_EXPIRY_MS + 1;
        }
        decoded_reply r = next_reply(client);
        EXPECT_EQ(r.transaction_id, 0x35);
        EXPECT_EQ(r.status, 255);   // no tools here: the move itself fails
        EXPECT_TRUE(test_support::eventually([&] { return !qon_chanset_running(radio1); }, 5000));
        std::string out = ::testing::internal::GetCapturedStdout();
        ::testing::internal::CaptureStdout();
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        __atomic_store_n(&radio1->selection_pending, 0, __ATOMIC_RELEASE);
    }
}

TEST_F(chanset, failed_up_query_answers_every_queued_job_with_255)
{
    int client = srv.connect_client();
    // Queued together before the first pass: wlan3 (down, deferred), then
    // wlan4, whose query fails and stops the thread.
    submit(client, chanset_req(1, 1, "wlan3"));
    submit(client, chanset_req(2, 1, "wlan4"));
    std::set<uint8_t> answered;
    for (int i = 0; i < 2; i++) {
        decoded_reply r = next_reply(client);
        EXPECT_EQ(r.status, 255);
        answered.insert(r.transaction_id);
    }
    EXPECT_EQ(answered, (std::set<uint8_t>{1, 2}));
}

TEST_F(chanset, jobs_are_answered_in_queueing_order_with_waiting_ones_last)
{
    int client = srv.connect_client();
    submit(client, chanset_req(1, 1, "wlan3"));   // waits for its VAP
    submit(client, chanset_req(2, 1, "wlan0"));
    submit(client, chanset_req(3, 1, "wlan2"));
    EXPECT_EQ(next_reply(client).transaction_id, 2);
    EXPECT_EQ(next_reply(client).transaction_id, 3);
    set_up("wlan3", true);
    EXPECT_EQ(next_reply(client).transaction_id, 1);
}

TEST_F(chanset, many_requests_from_two_clients_each_answered_once_to_its_sender)
{
    int a = srv.connect_client();
    int b = srv.connect_client();
    const char* names[] = {"wlan0", "wlan1", "wlan2", "wlan10"};
    for (uint8_t tid = 0; tid < 50; tid++) {
        submit(tid % 2 ? b : a, chanset_req(tid, 1, names[tid % 4]));
    }
    std::multiset<uint8_t> got_a, got_b;
    for (int i = 0; i < 25; i++) {
        got_a.insert(next_reply(a).transaction_id);
        got_b.insert(next_reply(b).transaction_id);
    }
    for (uint8_t tid = 0; tid < 50; tid++) {
        EXPECT_EQ((tid % 2 ? got_b : got_a).count(tid), 1u) << "tid " << int(tid);
    }
    EXPECT_TRUE(test_support::eventually([&] { return !qon_chanset_running(radio1); }, 5000));
    EXPECT_TRUE(srv.nothing_pending(a));
    EXPECT_TRUE(srv.nothing_pending(b));
}

// ------------------------------------------------------------ the queue

TEST(chanset_queue, first_in_first_out_and_empty_take_gives_none)
{
    QON_INFO_T* pqon = &qon_get_pdev()->radio[0];
    pthread_mutex_init(&pqon->chanset_mutex, nullptr);
    QON_CHANSET_JOB_T jobs[3] = {};
    EXPECT_EQ(qon_chanset_queue_take(pqon, &pqon->chanset_jobs), nullptr);
    qon_chanset_queue_insert(pqon, nullptr, &jobs[0]);
    qon_chanset_queue_insert(pqon, &pqon->chanset_jobs, nullptr);
    for (QON_CHANSET_JOB_T& j : jobs) {
        qon_chanset_queue_insert(pqon, &pqon->chanset_jobs, &j);
    }
    for (QON_CHANSET_JOB_T& j : jobs) {
        EXPECT_EQ(qon_chanset_queue_take(pqon, &pqon->chanset_jobs), &j);
    }
    EXPECT_EQ(qon_chanset_queue_take(pqon, &pqon->chanset_jobs), nullptr);
    EXPECT_EQ(pqon->chanset_jobs.head, nullptr);
}

}  // namespace
