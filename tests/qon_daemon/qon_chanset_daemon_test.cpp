// Channel-set requests against qon as a process on the simulator, on both
// driver interfaces: a job waits for its VAP to come up (and, on nl80211,
// for the radio's first selection), then moves the radio to the channel
// chosen; what the driver says of the VAP decides the refusals.
#include <gtest/gtest.h>
#include <linux/wireless.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "daemon_fixture.h"

namespace {

using nlohmann::json;

constexpr int NL80211_GET_INTERFACE = 5;

TEST_F(daemon_test, cfg_driver_channel_set_waits_for_the_vap_and_the_selection_and_moves_the_radio)
{
    // The driver's scan after the capability event takes long enough for
    // the job to be queued before the radio has chosen its channel.
    start_sim(wifisim_client::scene_variant(tmp_.path(), "home", [](json& s) { s["scan_duration_ms"] = 3000; }));
    start_qon({"-c", "cfg", "-v", "-x", "0", "-u", "45"});
    ASSERT_TRUE(test_support::eventually([&] {
        drain_output();
        return count_in_output("Received Capability information\n") == 2;
    }, 15000)) << qon_->output();
    ASSERT_EQ(sim_ctl(dir(), {"vap", "orv1", "down"}).exit_status, 0);
    ASSERT_TRUE(qon_says("VAP orv1 ifindex 103 is Destroyed.\n")) << qon_->output();

    qon_client a(SOCK_DGRAM);
    a.send_bytes(channel_set_request(9, "orv1"));
    ASSERT_TRUE(qon_says("About to start processing requested channel set jobs on radio wifi1\n")) << qon_->output();
    EXPECT_TRUE(reply_draining(a, 1000).empty()) << "answered while orv1 is down";
    ASSERT_EQ(sim_ctl(dir(), {"vap", "orv1", "up"}).exit_status, 0);
    std::vector<uint8_t> r = reply_draining(a, 15000);
    ASSERT_EQ(r.size(), 5u) << qon_->output();
    EXPECT_EQ(r[0], 13);
    EXPECT_EQ(r[1], 9);
    EXPECT_EQ(r[4], 0);
    ASSERT_TRUE(qon_says("Completed all queued channel set jobs on radio wifi1\n")) << qon_->output();

    // The start-up selection and the job both put orv1 on the channel chosen.
    int best5 = best_channel_logged(qon_->output(), "QON_BAND_5G");
    ASSERT_GT(best5, 0) << qon_->output();
    std::vector<json> moves = sim_requests(dir(), [](const json& j) {
        return j.contains("set_channel") && j.value("ifname", "") == "orv1";
    });
    ASSERT_EQ(moves.size(), 2u);
    for (const json& m : moves) {
        EXPECT_EQ(m["set_channel"]["pri_freq"], 5000 + 5 * best5) << m.dump();
    }
    EXPECT_EQ(sim_radio_channel(dir(), "wifi1"), best5);
    // Up state from the interface flags, AP mode from the interface type.
    EXPECT_FALSE(sim_requests(dir(), [](const json& j) {
                     return j.value("kind", "") == "ioctl" && j.value("ioctl", 0) == SIOCGIFFLAGS &&
                            j.value("ifname", "") == "orv1";
                 }).empty());
    EXPECT_FALSE(sim_requests(dir(), [](const json& j) {
                     return j.value("kind", "") == "nl80211" && j.value("command", -1) == NL80211_GET_INTERFACE &&
                            j.value("ifname", "") == "orv1";
                 }).empty());
    EXPECT_EQ(stop_qon(), 0);
}

// Requests fired without waiting from two clients: one channel-set thread at
// a time works through them, every transaction id is answered exactly once
// and to its own sender, and nothing stays queued.
TEST_F(daemon_test, fifty_quick_channel_sets_from_two_clients_are_each_answered_once_to_their_sender)
{
    start_sim();
    start_qon({"-v"});
    ASSERT_TRUE(qon_says("server mode             : enabled\n")) << qon_->output();
    qon_client a(SOCK_DGRAM);
    qon_client b(SOCK_DGRAM);
    // orv1 moves (0), orv0 is the other radio's (3 from the thread), eth0 is
    // no VAP (3 from the handler).
    const char* vaps[] = {"orv1", "orv0", "eth0"};
    const uint8_t status_of[] = {0, 3, 3};
    for (uint8_t tid = 0; tid < 50; tid++) {
        (tid % 2 ? b : a).send_bytes(channel_set_request(tid, vaps[tid % 3]));
    }
    std::map<const qon_client*, std::multiset<uint8_t>> got;
    for (const qon_client* c : {&a, &b}) {
        for (int i = 0; i < 25; i++) {
            std::vector<uint8_t> r = reply_draining(*c, 20000);
            ASSERT_EQ(r.size(), 5u) << "reply " << i << qon_->output();
            EXPECT_EQ(r[0], 13);
            EXPECT_EQ(r[4], status_of[r[1] % 3]) << "tid " << int(r[1]);
            got[c].insert(r[1]);
        }
    }
    for (uint8_t tid = 0; tid < 50; tid++) {
        EXPECT_EQ(got[tid % 2 ? &b : &a].count(tid), 1u) << "tid " << int(tid);
    }
    // Nothing more comes, and the thread ended with both queues empty.
    EXPECT_TRUE(reply_draining(a, 700).empty());
    EXPECT_TRUE(reply_draining(b, 10).empty());
    ASSERT_TRUE(test_support::eventually([&] {
        drain_output();
        return count_in_output("About to start processing requested channel set jobs on radio wifi1\n") ==
               count_in_output("Completed all queued channel set jobs on radio wifi1\n");
    }, 5000)) << qon_->output();
    // Each start follows the end of the thread before it.
    const std::string start = "About to start processing requested channel set jobs on radio wifi1\n";
    const std::string end = "Completed all queued channel set jobs on radio wifi1\n";
    const std::string& out = qon_->output();
    for (size_t at = out.find(start); at != std::string::npos;) {
        size_t done = out.find(end, at);
        ASSERT_NE(done, std::string::npos);
        size_t next = out.find(start, at + 1);
        EXPECT_TRUE(next == std::string::npos || next > done) << "two channel-set threads at once";
        at = next;
    }
    EXPECT_EQ(stop_qon(), 0);
}

// On the nl80211 interface the daemon moves each radio on its own once the
// scan its capability event starts is done: true when `radios` moves were
// made or refused.
class chanset_daemon_test : public daemon_test {
protected:
    bool startup_moves_tried(int radios)
    {
        return test_support::eventually([&] {
            drain_output();
            return count_in_output("Successfully set channel ") + count_in_output("Could not set width/channel") ==
                   radios;
        }, 15000);
    }
};

// `qonctl chanset --band 1 --vap orv1` puts home.json's 5 GHz radio on the
// channel the daemon selected, with either driver interface.
class chanset_by_qonctl;

struct qonctl_case {
    const char* name;
    std::vector<std::string> qon_args;
    // Brings the daemon to a selection of band 1; gives its channel or -1.
    int (chanset_by_qonctl::*select)();
    bool vendor_set_channel;   // the nl80211 interface moves the radio by a vendor request
};

class chanset_by_qonctl : public chanset_daemon_test, public ::testing::WithParamInterface<qonctl_case> {
public:
    // qonctl run to its end while the daemon's output is read.
    test_support::run_result qonctl(const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {QONCTL_BIN, "--timeout", "40"};
        argv.insert(argv.end(), args.begin(), args.end());
        test_support::child_process c(argv);
        test_support::run_result r;
        test_support::eventually([&] {
            drain_output();
            return c.wait(50, &r);
        }, 45000);
        return r;
    }

    int ranked_first_channel()
    {
        test_support::run_result r = qonctl({"--json", "--band", "1", "ranked", "orv1"});
        json j = json::parse(r.out, nullptr, false);
        return r.exit_status == 0 && !j.is_discarded() && !j["channels"].empty() ? j["channels"][0].value("channel", -1)
                                                                                 : -1;
    }

    int startup_selection()
    {
        startup_moves_tried(2);
        return best_channel_logged(qon_->output(), "QON_BAND_5G");
    }
};

const qonctl_case qonctl_cases[] = {
    // Server mode on the ioctl interface selects when a client asks.
    {"ioctl", {"-v"}, &chanset_by_qonctl::ranked_first_channel, false},
    // On nl80211 the driver's scan after its capability event brings it.
    {"cfg", {"-c", "cfg", "-v", "-x", "0", "-u", "45"}, &chanset_by_qonctl::startup_selection, true},
};

TEST_P(chanset_by_qonctl, moves_the_5ghz_radio_to_the_selected_channel)
{
    const qonctl_case& c = GetParam();
    start_sim();
    start_qon(c.qon_args);
    ASSERT_TRUE(qon_says("server mode             : enabled\n")) << qon_->output();
    int selected = (this->*c.select)();
    ASSERT_GT(selected, 0) << qon_->output();
    size_t moves = set_channel_requests(dir()).size();
    test_support::run_result r = qonctl({"chanset", "--band", "1", "--vap", "orv1"});
    EXPECT_EQ(r.exit_status, 0) << r.err << qon_->output();
    EXPECT_EQ(r.out, "success\n");
    EXPECT_EQ(sim_radio_channel(dir(), "wifi1"), selected);
    if (c.vendor_set_channel) {
        EXPECT_EQ(set_channel_requests(dir()).size(), moves + 1) << "the job's vendor set-channel";
    }
    EXPECT_EQ(stop_qon(), 0);
}

INSTANTIATE_TEST_SUITE_P(driver, chanset_by_qonctl, ::testing::ValuesIn(qonctl_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// A capability event that comes while a job waits sets the radio up anew
// but keeps the job: it is carried out once its VAP is up and the new
// selection is made.
TEST_F(chanset_daemon_test, cfg_driver_job_queued_before_a_capability_event_is_still_answered)
{
    start_sim();
    start_qon({"-c", "cfg", "-v", "-x", "0", "-u", "45"});
    ASSERT_TRUE(startup_moves_tried(2)) << qon_->output();
    ASSERT_EQ(sim_ctl(dir(), {"vap", "orv1", "down"}).exit_status, 0);
    ASSERT_TRUE(qon_says("VAP orv1 ifindex 103 is Destroyed.\n")) << qon_->output();
    qon_client a(SOCK_DGRAM);
    a.send_bytes(channel_set_request(21, "orv1"));
    ASSERT_TRUE(qon_says("About to start processing requested channel set jobs on radio wifi1\n")) << qon_->output();

    ASSERT_EQ(sim_ctl(dir(), {"event", "capability", "wifi1"}).exit_status, 0);
    ASSERT_TRUE(test_support::eventually([&] {
        drain_output();
        return count_in_output("Received Capability information\n") == 3;
    }, 10000)) << qon_->output();
    ASSERT_EQ(sim_ctl(dir(), {"vap", "orv1", "up"}).exit_status, 0);
    std::vector<uint8_t> r = reply_draining(a, 15000);
    ASSERT_EQ(r.size(), 5u) << qon_->output();
    EXPECT_EQ(r[1], 21);
    EXPECT_EQ(r[4], 0);
    EXPECT_TRUE(reply_draining(a, 700).empty()) << "answered twice";
    // orv1 moved at start-up, after the new capability's scan, and by the job.
    std::vector<json> moves = sim_requests(dir(), [](const json& j) {
        return j.contains("set_channel") && j.value("ifname", "") == "orv1";
    });
    EXPECT_EQ(moves.size(), 3u);
    EXPECT_EQ(stop_qon(), 0);
}

// What the simulator says of the named VAP decides a job, on either driver
// interface: a station VAP of the radio and a VAP of the other radio get 3
// in the pass that takes them; a VAP that stays down waits behind them and
// expires with 255 once its 18 s are over. The daemon runs on the real
// monotonic clock, so those 18 s are waited here (a clock of the test's
// own moves them in the in-process tests).
struct refusal_case {
    const char* name;
    std::vector<std::string> qon_args;
    // The AP-mode query the driver interface makes of a VAP.
    const char* ap_query_kind;
    const char* ap_query_key;
    int ap_query_code;
    // Radio moves the daemon makes on its own before it serves jobs.
    int startup_moves;
};

class chanset_by_vap_state : public chanset_daemon_test, public ::testing::WithParamInterface<refusal_case> {};

const refusal_case refusal_cases[] = {
    {"ioctl", {"-v"}, "ioctl", "ioctl", SIOCGIWMODE, 0},
    {"cfg", {"-c", "cfg", "-v", "-x", "0", "-u", "45"}, "nl80211", "command", NL80211_GET_INTERFACE, 2},
};

TEST_P(chanset_by_vap_state, station_and_foreign_vaps_get_3_and_a_vap_that_stays_down_255)
{
    const refusal_case& c = GetParam();
    start_sim(wifisim_client::scene_variant(tmp_.path(), "home", [](json& s) {
        s["radios"][1]["vaps"].push_back(
            {{"name", "orv2"}, {"mode", "sta"}, {"macaddr", "02:11:22:33:55:02"}, {"ssid", ""}, {"up", true}});
    }));
    start_qon(c.qon_args);
    ASSERT_TRUE(qon_says("server mode             : enabled\n")) << qon_->output();
    ASSERT_TRUE(startup_moves_tried(c.startup_moves)) << qon_->output();
    ASSERT_EQ(sim_ctl(dir(), {"vap", "orv1", "down"}).exit_status, 0);
    ASSERT_TRUE(qon_says("VAP orv1 ifindex 103 is Destroyed.\n")) << qon_->output();

    qon_client a(SOCK_DGRAM);
    auto sent = std::chrono::steady_clock::now();
    a.send_bytes(channel_set_request(1, "orv1"));
    a.send_bytes(channel_set_request(2, "orv2"));
    a.send_bytes(channel_set_request(3, "orv0"));
    for (uint8_t tid : {2, 3}) {
        std::vector<uint8_t> r = reply_draining(a, 5000);
        ASSERT_EQ(r.size(), 5u) << "tid " << int(tid) << qon_->output();
        EXPECT_EQ(r[0], 13);
        EXPECT_EQ(r[1], tid);
        EXPECT_EQ(r[4], 3);
    }
    EXPECT_TRUE(qon_says("deviceName orv2 sent by peer is not in AP mode\n")) << qon_->output();
    EXPECT_TRUE(qon_says("deviceName orv0 sent by peer does not fall under radio wifi1\n")) << qon_->output();

    std::vector<uint8_t> r = reply_draining(a, 30000);
    auto waited = std::chrono::steady_clock::now() - sent;
    ASSERT_EQ(r.size(), 5u) << qon_->output();
    EXPECT_EQ(r[1], 1);
    EXPECT_EQ(r[4], 255);
    EXPECT_GE(waited, std::chrono::milliseconds(18000));
    EXPECT_TRUE(qon_says("Channel set request transactionId 1 expired since the AP interface orv1 is not yet up\n"))
        << qon_->output();
    EXPECT_TRUE(qon_says("Completed all queued channel set jobs on radio wifi1\n")) << qon_->output();

    // Up state from the interface flags, AP mode by the interface's own query.
    EXPECT_FALSE(sim_requests(dir(), [](const json& j) {
                     return j.value("kind", "") == "ioctl" && j.value("ioctl", 0) == SIOCGIFFLAGS &&
                            j.value("ifname", "") == "orv1";
                 }).empty());
    EXPECT_FALSE(sim_requests(dir(), [&](const json& j) {
                     return j.value("kind", "") == c.ap_query_kind && j.value(c.ap_query_key, -1) == c.ap_query_code &&
                            j.value("ifname", "") == "orv2";
                 }).empty());
    EXPECT_EQ(stop_qon(), 0);
}

INSTANTIATE_TEST_SUITE_P(driver, chanset_by_vap_state, ::testing::ValuesIn(refusal_cases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
