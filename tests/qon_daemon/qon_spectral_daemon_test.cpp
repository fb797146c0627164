// qon's 2.4 GHz spectral sweep end to end against wifisim scenes with and
// without interferers, through both driver interfaces: what the classifier
// marks, the channel chosen, the tools run, how long each channel is dwelt
// on, and the driver's spectral parameters afterwards. A sweep of the
// eligible channels 1, 6 and 11 takes 24 s of real time (4 s, 10 s, 10 s);
// tests that need no more keep channels 1 to 6 (1 and 6 eligible: 14 s) or
// 1 and 2 (1 eligible: 4 s).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "daemon_fixture.h"
#include "test_support.h"
#include "wifisim_client.h"

namespace {

using json = nlohmann::json;
using clock_type = std::chrono::steady_clock;

// A whole sweep and the selection after it, with room.
constexpr int SWEEP_MS = 60000;
const std::vector<int> ALL_CHANNELS = {};
const std::vector<int> CHANNELS_1_2 = {2412, 2417};
const std::vector<int> CHANNELS_1_TO_6 = {2412, 2417, 2422, 2427, 2432, 2437};

const char* const BEST_24 = "Band QON_BAND_2_4G: Best primary channel is ";

// The fixture's modules, the Selector dumps at Default and the Spectral
// lines.
const std::vector<std::string> LOGGING = {"-u", "109", "-q", "2"};

// A channel's own row of the last 2.4 GHz selection table, by the second
// line of the column header ("CW", "MWO", "FHSS", "Code", ...), or empty.
std::map<std::string, std::string> table_row(const std::string& out, int channel)
{
    std::map<std::string, std::string> found;
    size_t table = out.rfind("Band          : 2.4 GHz");
    if (table == std::string::npos) {
        return found;
    }
    std::istringstream in(out.substr(table));
    std::string line;
    std::map<std::string, size_t> column;
    while (std::getline(in, line) && line.find("Best primary channel") == std::string::npos) {
        std::vector<std::string> cells;
        std::istringstream cut(line.substr(line.find(':') + 1));
        std::string cell;
        while (std::getline(cut, cell, '|')) {
            size_t a = cell.find_first_not_of(' ');
            size_t b = cell.find_last_not_of(' ');
            cells.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
        }
        if (cells.size() > 2 && cells[1] == "Reltd") {
            for (size_t i = 0; i < cells.size(); i++) {
                column[cells[i]] = i;
            }
        } else if (!column.empty() && cells.size() >= column.size() && cells[0] == std::to_string(channel) &&
                   cells[2] == "Self") {
            for (const auto& [name, at] : column) {
                found[name] = cells[at];
            }
        }
    }
    return found;
}

// The spectral verdicts of a channel's row: {"CW" -> "T"|"F", "MWO" -> ...,
// "FHSS" -> ...}.
std::map<std::string, std::string> verdicts(const std::string& out, int channel)
{
    std::map<std::string, std::string> row = table_row(out, channel);
    std::map<std::string, std::string> found;
    for (const char* name : {"CW", "MWO", "FHSS"}) {
        if (row.count(name) != 0) {
            found[name] = row[name];
        }
    }
    return found;
}

const std::map<std::string, std::string> NOTHING = {{"CW", "F"}, {"MWO", "F"}, {"FHSS", "F"}};
const std::map<std::string, std::string> OVEN = {{"CW", "F"}, {"MWO", "T"}, {"FHSS", "F"}};

// What the simulator showed of wifi0 at one moment of a sweep.
struct sample {
    double at_s;
    int channel;
    bool active;
    json params;
};

json wifi0_of(const json& state)
{
    if (state.is_object() && state.contains("radios")) {
        for (const json& r : state["radios"]) {
            if (r.value("name", "") == "wifi0") {
                return r;
            }
        }
    }
    return json::object();
}

// Seconds from the first moment the driver scanned on channel `from` to
// the first moment the radio showed channel `to` (to 0: stopped scanning
// for good after `from`), or -1.
double dwell_s(const std::vector<sample>& line, int from, int to)
{
    size_t start = 0;
    while (start < line.size() && !(line[start].active && line[start].channel == from)) {
        start++;
    }
    for (size_t i = start; i < line.size(); i++) {
        bool ended = to == 0 ? !line[i].active : line[i].channel == to;
        if (ended) {
            return line[i].at_s - line[start].at_s;
        }
    }
    return -1;
}

class spectral_daemon_test : public daemon_test {
protected:
    // A scene of sim/scenes with wifi1 removed, wifi0 on no channel (so qon
    // moves it) and its channel list cut to `freqs` when given (a 2.4 GHz
    // list is kept whole from channel 1 up), and a change of the test's.
    std::string scene(const std::string& name, const std::vector<int>& freqs,
                      const std::function<void(json&)>& change = nullptr)
    {
        return wifisim_client::scene_variant(tmp_.path(), name, [&](json& s) {
            s["radios"].erase(1);
            s.erase("cfr");   // wifi1's
            json replies = json::array();
            for (const json& r : s["vendor_replies"]) {
                if (r.value("ifname", "") != "wifi1") {
                    replies.push_back(r);
                }
            }
            s["vendor_replies"] = replies;
            s["radios"][0]["channel"] = 0;
            json kept = json::array();
            for (const json& c : s["radios"][0]["channels"]) {
                if (freqs.empty() || std::find(freqs.begin(), freqs.end(), c["freq"].get<int>()) != freqs.end()) {
                    kept.push_back(c);
                }
            }
            s["radios"][0]["channels"] = kept;
            if (change) {
                change(s);
            }
        });
    }

    json driver_params() { return wifi0_of(sim_state(dir()))["spectral_params"]; }

    // The wireless tools qon ran, in order.
    std::vector<json> tool_runs() const
    {
        std::vector<json> out;
        for (const json& j : sim_requests(dir(), [](const json& r) { return r.value("kind", "") == "tool"; })) {
            if (j["argv"][0] == "iwconfig" || j["argv"][0] == "iwlist") {
                out.push_back(j["argv"]);
            }
        }
        return out;
    }

    // qon outside server mode with this backend until it chose wifi0's
    // channel, watching the simulator's radio meanwhile: the choice, or -1.
    int run_until_chosen(const std::string& backend, std::vector<sample>* line = nullptr)
    {
        std::vector<std::string> args = {"-c", backend};
        args.insert(args.end(), LOGGING.begin(), LOGGING.end());
        start_qon(args);
        const clock_type::time_point t0 = clock_type::now();
        auto look = [&] {
            json radio = wifi0_of(sim_state(dir()));
            if (line != nullptr && radio.contains("channel")) {
                double at = std::chrono::duration<double>(clock_type::now() - t0).count();
                line->push_back({at, radio["channel"].get<int>(), radio["spectral_active"].get<bool>(),
                                 radio["spectral_params"]});
            }
        };
        bool chosen = false;
        while (!chosen && clock_type::now() - t0 < std::chrono::milliseconds(SWEEP_MS)) {
            look();
            chosen = qon_says(BEST_24, 50);
        }
        // The sweep has ended by now, though perhaps since the last look.
        look();
        EXPECT_TRUE(chosen) << qon_->output();
        return best_channel_logged(qon_->output(), "QON_BAND_2_4G");
    }

    // On the kitchen scene (the oven heard on 8-11): the oven's channel is
    // marked, the choice avoids it, the sweep visits 1, 6 and 11 with the
    // tools and dwells 4 s, 10 s and 10 s, and the driver's parameters are
    // the daemon's only while it scans.
    void expect_kitchen_sweep(const std::string& backend)
    {
        start_sim(scene("kitchen", ALL_CHANNELS));
        const json before = driver_params();
        ASSERT_TRUE(before.is_array()) << sim_state(dir()).dump();
        std::vector<sample> line;
        EXPECT_EQ(run_until_chosen(backend, &line), 6);
        const std::string& out = qon_->output();
        EXPECT_EQ(verdicts(out, 1), NOTHING) << out;
        EXPECT_EQ(verdicts(out, 6), NOTHING) << out;
        EXPECT_EQ(verdicts(out, 11), OVEN) << out;

        const std::vector<json> runs = tool_runs();
        ASSERT_GE(runs.size(), 6u);
        EXPECT_EQ(std::vector<json>(runs.begin(), runs.begin() + 6),
                  (std::vector<json>{{"iwconfig", "orv0", "channel", "1"}, {"iwlist", "orv0", "channel"},
                                     {"iwconfig", "orv0", "channel", "6"}, {"iwlist", "orv0", "channel"},
                                     {"iwconfig", "orv0", "channel", "11"}, {"iwlist", "orv0", "channel"}}));

        const std::vector<std::pair<double, double>> dwells = {
            {dwell_s(line, 1, 6), 4}, {dwell_s(line, 6, 11), 10}, {dwell_s(line, 11, 0), 10}};
        for (const auto& [measured, wanted] : dwells) {
            EXPECT_GE(measured, wanted - 0.5) << wanted;
            EXPECT_LE(measured, wanted + 1.5) << wanted;
        }
        // priority (field 6) is the daemon's 1 while the driver scans.
        bool changed_while_scanning = false;
        for (const sample& s : line) {
            changed_while_scanning = changed_while_scanning || (s.active && s.params[6] == 1);
        }
        EXPECT_TRUE(changed_while_scanning);
        EXPECT_EQ(driver_params(), before);
        EXPECT_EQ(stop_qon(), 0);
        EXPECT_EQ(driver_params(), before);
    }
};

TEST_F(spectral_daemon_test, kitchen_oven_is_heard_and_avoided_through_the_cfg_interface)
{
    expect_kitchen_sweep("cfg");
}

TEST_F(spectral_daemon_test, kitchen_oven_is_heard_and_avoided_through_the_ioctl_interface)
{
    expect_kitchen_sweep("ioctl");
}

// The same kitchen with the oven off: nothing is marked, and the radio
// goes to channel 11, which the oven took from it.
TEST_F(spectral_daemon_test, without_an_interferer_nothing_is_marked)
{
    start_sim(scene("kitchen", ALL_CHANNELS, [](json& s) { s["interferers"][0]["on"] = false; }));
    EXPECT_EQ(run_until_chosen("cfg"), 11);
    for (int channel : {1, 6, 11}) {
        EXPECT_EQ(verdicts(qon_->output(), channel), NOTHING) << channel << qon_->output();
    }
}

// The tone marks channel 1, which the selection then refuses.
TEST_F(spectral_daemon_test, a_continuous_wave_tone_marks_channel_1)
{
    start_sim(scene("cw-tone", CHANNELS_1_TO_6));
    EXPECT_EQ(run_until_chosen("cfg"), 6);
    const std::map<std::string, std::string> on_1 = table_row(qon_->output(), 1);
    EXPECT_EQ(on_1.count("CW") ? on_1.at("CW") : "", "T") << qon_->output();
    EXPECT_EQ(on_1.count("Code") ? on_1.at("Code") : "", "PriCW") << qon_->output();
    EXPECT_EQ(verdicts(qon_->output(), 6), NOTHING) << qon_->output();
}

// A ranked-channels request with the sweep, in server mode: an iwconfig
// that fails for the first sweep channel ends the sweep before it starts,
// the request fails, and the next request sweeps and ranks. Both put the
// radio back on its home channel and leave the driver's parameters as they
// were.
TEST_F(spectral_daemon_test, a_failing_iwconfig_ends_the_sweep_cleanly_and_the_next_request_works)
{
    // Channels 1 (swept) and 2 (the radio's).
    start_sim(scene("kitchen", CHANNELS_1_2, [](json& s) { s["radios"][0]["channel"] = 2; }));
    const json before = driver_params();
    const std::string bin = dir() + "/bin/";
    ASSERT_EQ(rename((bin + "iwconfig").c_str(), (bin + "iwconfig.real").c_str()), 0);
    std::ofstream(bin + "iwconfig") << "#!/bin/sh\n[ \"$3\" = 1 ] && exit 1\nexec \"" << bin
                                    << "iwconfig.real\" \"$@\"\n";
    ASSERT_EQ(chmod((bin + "iwconfig").c_str(), 0755), 0);

    std::vector<std::string> args = {"-v", "-c", "ioctl"};
    args.insert(args.end(), LOGGING.begin(), LOGGING.end());
    start_qon(args);
    ASSERT_TRUE(qon_says("server mode             : enabled\n")) << qon_->output();
    qon_client udp(SOCK_DGRAM);
    ASSERT_TRUE(udp.connected());

    udp.send_ranked(0, 0, "orv0", 4, 0, 21, 3);
    int status = -1;
    decode_ranked(udp.reply(SWEEP_MS), &status);
    EXPECT_NE(status, 0) << qon_->output();
    EXPECT_TRUE(qon_says("Cannot start spectral scan...\n")) << qon_->output();
    // The failing iwconfig's own run is not recorded; the return home is.
    const std::vector<json> back_home = {{"iwconfig", "orv0", "channel", "2"}};
    EXPECT_EQ(tool_runs(), back_home) << qon_->output();
    EXPECT_FALSE(wifi0_of(sim_state(dir()))["spectral_active"].get<bool>());
    EXPECT_EQ(driver_params(), before);

    ASSERT_EQ(rename((bin + "iwconfig.real").c_str(), (bin + "iwconfig").c_str()), 0);
    udp.send_ranked(0, 0, "orv0", 4, 0, 22, 3);
    std::vector<ranked_entry> ranked = decode_ranked(udp.reply(SWEEP_MS), &status);
    EXPECT_EQ(status, 0) << qon_->output();
    EXPECT_FALSE(ranked.empty()) << qon_->output();
    EXPECT_TRUE(qon_says("Received Spectral Scan Done event\n")) << qon_->output();
    EXPECT_EQ(tool_runs(), (std::vector<json>{back_home[0], {"iwconfig", "orv0", "channel", "1"},
                                              {"iwlist", "orv0", "channel"}, back_home[0]}));
    EXPECT_EQ(sim_radio_channel(dir(), "wifi0"), 2);
    EXPECT_EQ(driver_params(), before);
    EXPECT_EQ(stop_qon(), 0);
}

// Outside a sweep a spectral message names its radio by address; one for
// an address the daemon does not know (here the radio's, while the cfg
// interface knows the radio by its VAP's) is logged and dropped, and the
// daemon goes on serving.
TEST_F(spectral_daemon_test, a_message_for_an_unknown_radio_is_dropped_and_the_daemon_serves_on)
{
    start_sim(scene("kitchen", CHANNELS_1_TO_6,
                    [](json& s) { s["radios"][0]["vaps"][0]["macaddr"] = "02:11:22:33:44:99"; }));
    std::vector<std::string> args = {"-v", "-c", "cfg"};
    args.insert(args.end(), LOGGING.begin(), LOGGING.end());
    start_qon_with_errors(args);
    ASSERT_TRUE(qon_says("Received Spectral Scan Done event\n", SWEEP_MS)) << qon_->output();
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(sim_ctl(dir(), {"spectral", "wifi0", "indication", "1", "1"}).exit_status, 0);
    }
    EXPECT_TRUE(qon_says("Received spectral message for unidentified interface\n")) << qon_->output();
    qon_client udp(SOCK_DGRAM);
    ASSERT_TRUE(udp.connected());
    EXPECT_EQ(udp.get_state(0).first, 0) << qon_->output();
    EXPECT_EQ(stop_qon(), 0);
}

}  // namespace
