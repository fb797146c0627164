// qon as a process against wifisim: start-up, the served bands, link events,
// malformed datagrams and the shutdown that tells the driver. Each test runs
// in a network namespace of its own (the simulator's events are multicast,
// and port 8001 on loopback is then the test's own).
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "daemon_fixture.h"
#include "test_support.h"
#include "wifisim_client.h"

namespace {

using nlohmann::json;

TEST_F(daemon_test, serves_its_bands_follows_links_survives_garbage_and_stops_cleanly)
{
    start_sim();
    start_qon({"-v"});
    ASSERT_TRUE(qon_says("server mode             : enabled\n")) << qon_->output();
    EXPECT_TRUE(qon_says("No. of radio found 2\n")) << qon_->output();

    qon_client udp(SOCK_DGRAM);
    ASSERT_TRUE(udp.connected());
    EXPECT_EQ(udp.get_state(0), std::make_pair(0, 1));   // wifi0, 2.4 GHz: idle
    EXPECT_EQ(udp.get_state(1), std::make_pair(0, 1));   // wifi1, 5 GHz
    EXPECT_EQ(udp.get_state(2).first, 3);                // no radio serves 6 GHz

    ASSERT_EQ(test_support::run_program({wifisim_client::wifisim_path(), "ctl", dir(), "event", "link", "orv0"})
                  .exit_status,
              0);
    ASSERT_TRUE(qon_says("Updating Device information\n")) << qon_->output();
    EXPECT_TRUE(test_support::eventually([&] {
        drain_output();
        return count_in_output("No. of radio found 2\n") == 2;
    }, 10000)) << qon_->output();

    // Garbage of every short kind, then a real request still gets its answer.
    for (int i = 0; i < 10000; i++) {
        std::vector<uint8_t> junk(static_cast<size_t>(i % 9), static_cast<uint8_t>(i));
        if (junk.size() >= 4) {
            junk[0] = static_cast<uint8_t>(14 + i % 200);   // no such request
        }
        udp.send_bytes(junk);
        if (i % 200 == 0) {
            drain_output();
        }
    }
    EXPECT_EQ(udp.get_state(0, 99), std::make_pair(0, 1));

    EXPECT_EQ(stop_qon(), 0);
    expect_announced_and_withdrawn("wifi0", "orv0");
    expect_announced_and_withdrawn("wifi1", "orv1");
}

TEST_F(daemon_test, over_tcp_a_client_that_leaves_ends_the_daemon)
{
    start_sim();
    start_qon({"-v", "-s", "0"});
    ASSERT_TRUE(qon_says("server mode             : enabled\n")) << qon_->output();
    {
        // The server socket is open before the banner.
        qon_client tcp(SOCK_STREAM);
        ASSERT_TRUE(tcp.connected());
        EXPECT_EQ(tcp.get_state(0), std::make_pair(0, 1));
        EXPECT_EQ(tcp.get_state(2).first, 3);
    }
    test_support::run_result r;
    ASSERT_TRUE(qon_->wait(10000, &r));
    EXPECT_EQ(r.exit_status, 0);
    expect_announced_and_withdrawn("wifi0", "orv0");
}

TEST_F(daemon_test, a_radio_without_vaps_waits_for_the_link_event_that_brings_one)
{
    start_sim();
    namespace fs = std::filesystem;
    const std::string net = dir() + "/sys/class/net/";
    fs::rename(net + "orv1", net + "hidden.orv1");
    start_qon({"-v"});
    ASSERT_TRUE(qon_says("server mode             : enabled\n")) << qon_->output();
    qon_client udp(SOCK_DGRAM);
    EXPECT_EQ(udp.get_state(1).first, 3);   // wifi1 serves nothing yet
    EXPECT_LT(find_set(ioctl_sets(), "wifi1", RADIO_PARAM + 357, 1), 0);

    fs::rename(net + "hidden.orv1", net + "orv1");
    ASSERT_EQ(test_support::run_program({wifisim_client::wifisim_path(), "ctl", dir(), "event", "link", "orv1"})
                  .exit_status,
              0);
    ASSERT_TRUE(qon_says("Updating Device information\n")) << qon_->output();
    EXPECT_TRUE(test_support::eventually([&] { return find_set(ioctl_sets(), "wifi1", RADIO_PARAM + 357, 1) >= 0; },
                                         10000));
    EXPECT_EQ(stop_qon(), 0);
    expect_announced_and_withdrawn("wifi1", "orv1");
}

TEST_F(daemon_test, a_fifth_radio_is_logged_and_left_out)
{
    std::string scene = wifisim_client::scene_variant(tmp_.path(), "home", [](json& s) {
        json base = s["radios"][0];
        for (int i = 2; i < 5; i++) {
            json r = base;
            r["name"] = "wifi" + std::to_string(i);
            r["macaddr"] = "02:11:22:33:4" + std::to_string(i) + ":00";
            r["vaps"] = json::array({{{"name", "orv" + std::to_string(i)}, {"mode", "ap"}}});
            s["radios"].push_back(r);
        }
    });
    ASSERT_FALSE(scene.empty());
    start_sim(scene);
    start_qon({"-v"});
    ASSERT_TRUE(qon_says("server mode             : enabled\n")) << qon_->output();
    EXPECT_NE(qon_->output().find("No. of radio found 5\n"), std::string::npos) << qon_->output();
    EXPECT_NE(qon_->output().find("Invalid radio index 4, name = "), std::string::npos) << qon_->output();
    EXPECT_EQ(stop_qon(), 0);
    std::vector<json> sets = ioctl_sets();
    int announced = 0;
    for (int i = 0; i < 5; i++) {
        announced += find_set(sets, "wifi" + std::to_string(i), RADIO_PARAM + 357, 1) >= 0;
    }
    EXPECT_EQ(announced, 4);
}

TEST_F(daemon_test, opens_its_descriptors_in_start_up_order)
{
    start_sim();
    start_qon({"-v"});
    ASSERT_TRUE(qon_says("server mode             : enabled\n")) << qon_->output();
    // An answer comes from the main loop: the start-up is over.
    ASSERT_EQ(qon_client(SOCK_DGRAM).get_state(0).first, 0);
    // nl80211 (command and event handles), the ioctl socket, the link
    // socket, the server socket, then the spectral socket of the first radio.
    std::vector<std::string> order;
    for (const socket_info& s : sockets_of(qon_->pid())) {
        if (s.kind == "udp" && s.port == QON_PORT) {
            order.push_back("server");
        } else if (s.kind != "netlink") {
            order.push_back("ioctl");   // a datagram socket never bound
        } else if (s.groups == 1u << 4) {
            order.push_back("link");
        } else if (s.groups != 0) {
            order.push_back("nl80211 events");
        } else {
            order.push_back("netlink");
        }
    }
    const std::vector<std::string> want = {"netlink", "nl80211 events", "ioctl", "link", "server", "netlink"};
    EXPECT_EQ(order, want);
    EXPECT_EQ(stop_qon(), 0);
}

// CHANNEL_SET and GET_RANKED_CHANNELS are answered by the radio's worker
// threads: each answer reaches the client that asked, with its id; a
// channel set after a ranking moves the radio to the channel ranked first.
TEST_F(daemon_test, worker_answers_reach_the_client_that_asked)
{
    start_sim();
    start_qon({"-v"});
    ASSERT_TRUE(qon_says("server mode             : enabled\n")) << qon_->output();
    qon_client a(SOCK_DGRAM);
    qon_client b(SOCK_DGRAM);
    auto named = [](uint8_t code, uint8_t tid, uint8_t len, const char* vap, std::vector<uint8_t> tail) {
        std::vector<uint8_t> m = {code, tid, len, 0, 1, 0};   // band 1: wifi1
        m.resize(22, 0);
        memcpy(&m[6], vap, strlen(vap));
        m.insert(m.end(), tail.begin(), tail.end());
        return m;
    };
    // orv0 is wifi0's: the channel-set thread of wifi1 refuses it.
    a.send_bytes(named(12, 1, 22, "orv0", {}));
    b.send_bytes(named(12, 2, 22, "eth0", {}));   // no VAP name: refused at once
    std::vector<uint8_t> rb = b.reply();
    std::vector<uint8_t> ra = a.reply();
    ASSERT_EQ(rb.size(), 5u);
    EXPECT_EQ(rb[0], 13);
    EXPECT_EQ(rb[1], 2);
    EXPECT_EQ(rb[4], 3);
    ASSERT_EQ(ra.size(), 5u);
    EXPECT_EQ(ra[1], 1);
    EXPECT_EQ(ra[4], 3);
    EXPECT_TRUE(qon_says("deviceName orv0 sent by peer does not fall under radio wifi1\n")) << qon_->output();

    // A ranked request for wifi1's own VAP goes to its scanner thread; a
    // request from the other client meanwhile does not take its answer.
    b.send_bytes(named(2, 3, 25, "orv1", {1, 0, 0}));
    a.send_bytes({8, 4, 6, 0, 1, 0});
    std::vector<uint8_t> state = a.reply();
    ASSERT_EQ(state.size(), 6u);
    EXPECT_EQ(state[1], 4);
    std::vector<uint8_t> ranked = b.reply(35000);
    ASSERT_GE(ranked.size(), 7u);
    EXPECT_EQ(ranked[0], 3);
    EXPECT_EQ(ranked[1], 3);
    ASSERT_EQ(ranked[4], 0);
    ASSERT_GT(ranked[5], 0);
    EXPECT_TRUE(a.reply(200).empty());

    // Then a channel set moves wifi1 to the channel that ranked first.
    a.send_bytes(named(12, 5, 22, "orv1", {}));
    std::vector<uint8_t> set = a.reply();
    ASSERT_EQ(set.size(), 5u);
    EXPECT_EQ(set[1], 5);
    EXPECT_EQ(set[4], 0);
    json sim_state =
        json::parse(test_support::run_program({wifisim_client::wifisim_path(), "ctl", dir(), "state"}).out);
    bool seen = false;
    for (const json& r : sim_state["radios"]) {
        if (r["name"] == "wifi1") {
            EXPECT_EQ(r["channel"], ranked[6]);
            seen = true;
        }
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(stop_qon(), 0);
}

// A job for a VAP that is down waits in the deferred queue: it is carried
// out once the VAP comes up, and expires with 255 when it never does.
TEST_F(daemon_test, a_channel_set_waits_for_its_vap_to_come_up)
{
    start_sim();
    start_qon({"-v"});
    ASSERT_TRUE(qon_says("server mode             : enabled\n")) << qon_->output();
    auto vap = [this](const char* state) {
        return test_support::run_program({wifisim_client::wifisim_path(), "ctl", dir(), "vap", "orv1", state});
    };
    ASSERT_EQ(vap("down").exit_status, 0);
    ASSERT_TRUE(qon_says("VAP orv1 ifindex 103 is Destroyed.\n")) << qon_->output();
    qon_client a(SOCK_DGRAM);
    a.send_bytes(channel_set_request(1, "orv1"));
    ASSERT_TRUE(qon_says("About to start processing requested channel set jobs on radio wifi1\n"));
    EXPECT_TRUE(a.reply(1000).empty());
    ASSERT_EQ(vap("up").exit_status, 0);
    std::vector<uint8_t> r = a.reply();
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0], 13);
    EXPECT_EQ(r[1], 1);
    EXPECT_EQ(r[4], 0);
    EXPECT_TRUE(qon_says("Completed all queued channel set jobs on radio wifi1\n")) << qon_->output();
    EXPECT_EQ(stop_qon(), 0);
}

TEST_F(daemon_test, a_channel_set_for_a_vap_that_stays_down_expires)
{
    start_sim();
    start_qon({"-v"});
    ASSERT_TRUE(qon_says("server mode             : enabled\n")) << qon_->output();
    ASSERT_EQ(
        test_support::run_program({wifisim_client::wifisim_path(), "ctl", dir(), "vap", "orv1", "down"}).exit_status,
        0);
    ASSERT_TRUE(qon_says("VAP orv1 ifindex 103 is Destroyed.\n")) << qon_->output();
    qon_client a(SOCK_DGRAM);
    auto sent = std::chrono::steady_clock::now();
    a.send_bytes(channel_set_request(7, "orv1"));
    std::vector<uint8_t> r = a.reply(30000);
    auto waited = std::chrono::steady_clock::now() - sent;
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[1], 7);
    EXPECT_EQ(r[4], 255);
    // Never before its 18 s are over (the thread's passes are 300 ms apart).
    EXPECT_GE(waited, std::chrono::milliseconds(18000));
    EXPECT_TRUE(qon_says("Channel set request transactionId 7 expired since the AP interface orv1 is not yet up\n"))
        << qon_->output();
    EXPECT_TRUE(qon_says("Completed all queued channel set jobs on radio wifi1\n"));
    EXPECT_EQ(stop_qon(), 0);
}

// qon -t: the test sequence on each radio, then the shutdown.
TEST_F(daemon_test, test_mode_runs_the_sequence_on_each_radio_and_ends)
{
    // wifi0 sweeps its one channel (4 s); wifi1 has no spectral engine, so
    // its sweep cannot be configured.
    start_sim(wifisim_client::scene_variant(tmp_.path(), "home", [](json& s) {
        json& chans = s["radios"][0]["channels"];
        chans.erase(chans.begin() + 1, chans.end());
        s["radios"][0]["channel"] = 1;
        s["radios"][1]["capability"]["spectral"] = false;
    }));
    const std::vector<std::string> steps = {
        "qon: TEST : qon features\n",
        "qon: TEST : Clear recorded channel characteristics\n",
        "qon: TEST : Channel characteristics\n",
        "qon: TEST : Listing detail channel info\n",
        "qon: TEST : Generic Scan\n",
        "qon: Channel\t\tNum of Wireless nw\n",
        "qon: TEST : Spectral Scan over the band\n",
    };
    const std::string sweep_failed = "Cannot configure required Spectral Scan parameters...\n";
    auto tool_runs = [&] { return sim_requests(dir(), [](const json& j) { return j.value("kind", "") == "tool"; }); };
    struct Case {
        const char* modules;
        bool test_lines;
    };
    for (const Case& c : {Case{"16", true}, Case{"1", false}}) {
        test_support::child_process qon({QON_BIN, "-t", "-u", c.modules}, {"WIFISIM_DIR=" + dir()});
        test_support::run_result r;
        ASSERT_TRUE(qon.wait(60000, &r)) << qon.output();
        EXPECT_EQ(r.exit_status, 0) << r.out;
        size_t at = 0;
        for (int radio = 0; radio < 2; radio++) {
            for (const std::string& step : steps) {
                size_t found = r.out.find(step, at);
                EXPECT_EQ(found != std::string::npos, c.test_lines) << c.modules << ": " << step << r.out;
                at = found != std::string::npos ? found : at;
            }
        }
        // Only wifi1's sweep failed; wifi0's visited its channel.
        EXPECT_EQ(r.out.find(sweep_failed), r.out.rfind(sweep_failed)) << r.out;
        EXPECT_NE(r.out.find(sweep_failed), std::string::npos) << r.out;
        std::vector<json> runs = tool_runs();
        ASSERT_GE(runs.size(), 2u);
        EXPECT_EQ(runs[runs.size() - 2]["argv"], json({"iwconfig", "orv0", "channel", "1"}));
        EXPECT_EQ(runs.back()["argv"], json({"iwlist", "orv0", "channel"}));
        // The scan found home.json's 2.4 GHz neighbours on wifi0.
        EXPECT_EQ(r.out.find("qon:  1 \t\t ") != std::string::npos, c.test_lines) << r.out;
        EXPECT_EQ(r.out.find("TEST") == std::string::npos, !c.test_lines) << r.out;
    }
}

TEST_F(daemon_test, a_ranked_request_lists_channels_best_first_within_its_limits)
{
    start_sim();
    start_qon({"-v"});
    ASSERT_TRUE(qon_says("server mode             : enabled\n")) << qon_->output();
    qon_client udp(SOCK_DGRAM);
    udp.send_ranked(1, 4, "orv1", 0, 0);   // every channel and AP, 80 MHz
    int status = 0;
    std::vector<ranked_entry> all = decode_ranked(udp.reply(40000), &status);
    ASSERT_EQ(status, 0);
    ASSERT_GT(all.size(), 10u);
    size_t with_aps = 0;
    for (size_t i = 0; i < all.size(); i++) {
        if (i > 0) {
            EXPECT_TRUE(all[i - 1].usability > all[i].usability ||
                        (all[i - 1].usability == all[i].usability && all[i - 1].channel < all[i].channel))
                << "entry " << i;
        }
        EXPECT_TRUE(std::is_sorted(all[i].rssi.rbegin(), all[i].rssi.rend())) << all[i].channel;
        with_aps += !all[i].rssi.empty();
    }
    EXPECT_GT(with_aps, 0u);

    // The first job answers before it marks itself ended: until then a new
    // request hears that a scan is in progress.
    std::vector<ranked_entry> few;
    ASSERT_TRUE(test_support::eventually([&] {
        udp.send_ranked(1, 4, "orv1", 3, 1, 12);
        few = decode_ranked(udp.reply(40000), &status);
        return status != 1;
    }, 20000));
    ASSERT_EQ(status, 0);
    ASSERT_EQ(few.size(), 3u);
    for (size_t i = 0; i < few.size(); i++) {
        EXPECT_EQ(few[i].channel, all[i].channel);
        EXPECT_LE(few[i].rssi.size(), 1u);
    }
    EXPECT_EQ(stop_qon(), 0);
}

TEST_F(daemon_test, a_cancelled_scan_answers_4_and_puts_the_driver_settings_back)
{
    std::string scene = wifisim_client::scene_variant(tmp_.path(), "home", [](json& s) {
        s["scan_duration_ms"] = 20000;
    });
    start_sim(scene);
    start_qon({"-v", "-u", "43"});
    ASSERT_TRUE(qon_says("server mode             : enabled\n")) << qon_->output();
    qon_client udp(SOCK_DGRAM);
    udp.send_ranked(1, 4, "orv1", 0, 0, 21);
    ASSERT_TRUE(qon_says("About to start requested scan job on interface orv1")) << qon_->output();
    // The scan has begun once the additional IEs are on.
    ASSERT_TRUE(test_support::eventually([&] { return find_set(ioctl_sets(), "orv1", 317, 1) >= 0; }, 10000));
    qon_client second(SOCK_DGRAM);
    second.send_ranked(1, 4, "orv1", 0, 0, 22);
    int status = 0;
    decode_ranked(second.reply(), &status);
    EXPECT_EQ(status, 1) << qon_->output();   // a scan of that band is in progress

    second.send_bytes({10, 23, 6, 0, 1, 0});   // CANCEL_SCAN_REQ for 5 GHz
    std::vector<uint8_t> cancel = second.reply();
    ASSERT_EQ(cancel.size(), 5u);
    EXPECT_EQ(cancel[4], 0);
    decode_ranked(udp.reply(10000), &status);
    EXPECT_EQ(status, 4);

    std::vector<json> sets = ioctl_sets();
    int band_set = find_set(sets, "orv1", 246, 2);
    ASSERT_GE(band_set, 0);
    EXPECT_GE(find_set(sets, "orv1", 246, 0, band_set), 0) << "scan band not restored";
    int events_on = find_set(sets, "orv1", 314, 1);
    ASSERT_GE(events_on, 0);
    EXPECT_GE(find_set(sets, "orv1", 314, 0, events_on), 0) << "scan channel events not restored";
    EXPECT_GE(find_set(sets, "orv1", 317, 0, find_set(sets, "orv1", 317, 1)), 0) << "additional IEs not restored";
    EXPECT_EQ(stop_qon(), 0);
}

TEST_F(daemon_test, outside_server_mode_a_radio_without_a_channel_is_moved_and_the_other_kept)
{
    std::string scene = wifisim_client::scene_variant(tmp_.path(), "home", [](json& s) {
        s["radios"][1]["channel"] = 0;
    });
    start_sim(scene);
    // Without the spectral sweep, which would move wifi0 through its
    // channels.
    start_qon({"-u", "5", "-x", "0"});
    ASSERT_TRUE(qon_says("Band QON_BAND_5G: Best primary channel is ")) << qon_->output();
    const std::string& out = qon_->output();
    size_t at = out.find("Band QON_BAND_5G: Best primary channel is ") + 42;
    int best = std::stoi(out.substr(at));
    auto tool_runs = [&] { return sim_requests(dir(), [](const json& j) { return j.value("kind", "") == "tool"; }); };
    ASSERT_TRUE(test_support::eventually([&] { return tool_runs().size() >= 2; }, 10000));
    std::vector<json> runs = tool_runs();
    ASSERT_EQ(runs.size(), 2u) << "only the radio without a channel moves";
    EXPECT_EQ(runs[0]["argv"][0], "iwpriv");
    EXPECT_EQ(runs[0]["argv"][1], "orv1");
    EXPECT_EQ(runs[1]["argv"], json({"iwconfig", "orv1", "channel", std::to_string(best)}));
    json state = json::parse(test_support::run_program({wifisim_client::wifisim_path(), "ctl", dir(), "state"}).out);
    bool seen = false;
    for (const json& r : state["radios"]) {
        if (r["name"] == "wifi1") {
            EXPECT_EQ(r["channel"], best);
            seen = true;
        } else {
            EXPECT_EQ(r["channel"], 6);
        }
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(stop_qon(), 0);
}

// ------------------------------------------------------------ cfg driver

// With the nl80211 driver interface each radio comes up from its capability
// event, is scanned with the vendor scan, and is moved by the vendor
// set-channel request to the channel its selection chose.
TEST_F(daemon_test, cfg_driver_sets_each_radio_up_from_its_capability_event_scans_and_moves_it)
{
    std::string scene = wifisim_client::scene_variant(tmp_.path(), "home", [](json& s) {
        s["radios"][0]["channel"] = 0;
        s["radios"][1]["channel"] = 0;
    });
    start_sim(scene);
    // Without the spectral sweep the 2.4 GHz radio is moved by the vendor
    // request too (with it, the tools move it).
    start_qon({"-c", "cfg", "-x", "0", "-u", "45"});
    ASSERT_TRUE(test_support::eventually([&] {
        drain_output();
        return count_in_output("Successfully set channel ") == 2;
    }, 15000)) << qon_->output();
    const std::string out = qon_->output();
    EXPECT_EQ(count_in_output("Received Capability information\n"), 2);
    int best24 = best_channel_logged(out, "QON_BAND_2_4G");
    int best5 = best_channel_logged(out, "QON_BAND_5G");
    ASSERT_GT(best24, 0) << out;
    ASSERT_GT(best5, 0) << out;

    std::map<std::string, int> freq_of_vap;
    for (const json& r : set_channel_requests(dir())) {
        freq_of_vap[r.value("ifname", "")] = r["set_channel"]["pri_freq"];
    }
    EXPECT_EQ(freq_of_vap["orv0"], 2407 + 5 * best24);
    EXPECT_EQ(freq_of_vap["orv1"], 5000 + 5 * best5);
    json state = json::parse(test_support::run_program({wifisim_client::wifisim_path(), "ctl", dir(), "state"}).out);
    for (const json& r : state["radios"]) {
        EXPECT_EQ(r["channel"], r["name"] == "wifi0" ? best24 : best5) << r.dump();
    }
    EXPECT_EQ(stop_qon(), 0);
}

// A scan-done the daemon did not ask for (another cookie, no scan pending)
// changes nothing.
TEST_F(daemon_test, cfg_driver_ignores_a_foreign_scan_done)
{
    start_sim();
    start_qon({"-c", "cfg", "-x", "0", "-u", "45"});
    ASSERT_TRUE(test_support::eventually([&] {
        drain_output();
        return count_in_output("Successfully set channel ") == 2;
    }, 15000)) << qon_->output();
    size_t before = set_channel_requests(dir()).size();
    ASSERT_EQ(test_support::run_program({wifisim_client::wifisim_path(), "ctl", dir(), "event", "vendor", "107",
                                         "0c000700efbeadde0000000005000800" "00000000", "orv1"})
                  .exit_status,
              0);
    EXPECT_TRUE(test_support::eventually([&] {
        drain_output();
        return count_in_output("External scan. Ignore it!\n") == 1;
    }, 5000));
    EXPECT_EQ(set_channel_requests(dir()).size(), before);
    EXPECT_EQ(stop_qon(), 0);
}

// In server mode a ranked request on the nl80211 interface waits for the
// scan it triggered and ranks on its results; that scan moves no radio.
TEST_F(daemon_test, cfg_driver_ranks_on_the_scan_a_ranked_request_triggered)
{
    start_sim();
    start_qon({"-c", "cfg", "-v", "-x", "0", "-u", "45"});
    ASSERT_TRUE(test_support::eventually([&] {
        drain_output();
        // Both radios' start-up selections are over (the 2.4 GHz one may find
        // no channel in server mode, which tries no narrower width).
        return count_in_output("Successfully set channel ") + count_in_output("Could not set width/channel") == 2;
    }, 15000)) << qon_->output();
    size_t moves = set_channel_requests(dir()).size();
    qon_client udp(SOCK_DGRAM);
    ASSERT_TRUE(udp.connected());
    udp.send_ranked(1, 4, "orv1", 5, 3);
    std::vector<uint8_t> reply = udp.reply(40000);
    int status = -1;
    std::vector<ranked_entry> ranked = decode_ranked(reply, &status);
    EXPECT_EQ(status, 0) << qon_->output();
    EXPECT_FALSE(ranked.empty());
    EXPECT_LE(ranked.size(), 5u);
    for (size_t i = 1; i < ranked.size(); i++) {
        EXPECT_GE(ranked[i - 1].usability, ranked[i].usability);
    }
    EXPECT_EQ(set_channel_requests(dir()).size(), moves);
    EXPECT_EQ(stop_qon(), 0);
}

// A 6 GHz EHT radio among 320 MHz neighbours is moved at 320 MHz by the
// vendor request.
TEST_F(daemon_test, cfg_driver_moves_a_6ghz_radio_at_320_mhz)
{
    start_sim(wifisim_client::scene_path("sixg"));
    start_qon({"-c", "cfg", "-x", "0", "-u", "45"});
    ASSERT_TRUE(test_support::eventually([&] {
        drain_output();
        return qon_->output().find("Band QON_BAND_6G: Best primary channel is ") != std::string::npos &&
               qon_->output().find("mode 11AEHT320") != std::string::npos;
    }, 15000)) << qon_->output();
    int best6 = best_channel_logged(qon_->output(), "QON_BAND_6G");
    bool seen = false;
    for (const json& r : set_channel_requests(dir())) {
        if (r["set_channel"]["pri_freq"] == 5950 + 5 * best6) {
            EXPECT_EQ(r["set_channel"]["width"], 5);   // the driver's code of 320 MHz
            seen = true;
        }
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(stop_qon(), 0);
}

}  // namespace
