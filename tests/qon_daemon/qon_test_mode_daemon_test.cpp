// qon -t on the shipped home scene: the test sequence on each radio, then
// the shutdown; the module bitmap decides which of its lines appear.
#include <gtest/gtest.h>
#include <linux/wireless.h>

#include <sstream>
#include <string>
#include <vector>

#include "daemon_fixture.h"

namespace {

// The Test lines of one radio's sequence, in their order.
const std::vector<std::string> sequence = {
    "qon: TEST : qon features\n",
    "qon: TEST : Clear recorded channel characteristics\n",
    "qon: TEST : Channel characteristics\n",
    "qon: TEST : Listing detail channel info\n",
    "qon: TEST : Generic Scan\n",
    "qon: Channel\t\tNum of Wireless nw\n",
    "qon: TEST : Spectral Scan over the band\n",
};

// The driver requests of the steps, on the radio or on its VAP.
struct driver_request {
    const char* step;
    unsigned code;
    bool on_radio;
};

const driver_request driver_requests[] = {
    {"channel characteristics (extended request)", 0x89F8, true},
    {"IEEE channel information", 0x8BE7, false},
    {"scan start", SIOCSIWSCAN, false},
    {"scan results", SIOCGIWSCAN, false},
    {"spectral scan", 0x89F5, true},
};

struct bitmap_case {
    const char* name;
    const char* modules;
    bool test_lines;
};

class test_mode : public daemon_test, public ::testing::WithParamInterface<bitmap_case> {
protected:
    // qon -t run to its end (a 2.4 GHz sweep of three channels dwells 24 s).
    test_support::run_result run_test_mode(const char* modules)
    {
        test_support::child_process qon({QON_BIN, "-t", "-u", modules}, {"WIFISIM_DIR=" + dir()});
        test_support::run_result r;
        EXPECT_TRUE(qon.wait(120000, &r)) << qon.output();
        return r;
    }
};

const bitmap_case bitmap_cases[] = {
    {"test_bit", "16", true},
    // Neither Test nor Utilities: only the lines no bitmap filters.
    {"no_bits", "0", false},
};

TEST_P(test_mode, runs_the_sequence_on_each_radio_of_the_home_scene_and_exits_0)
{
    const bitmap_case& c = GetParam();
    start_sim();
    test_support::run_result r = run_test_mode(c.modules);
    EXPECT_EQ(r.exit_status, 0) << r.out;
    size_t at = 0;
    for (const char* radio : {"wifi0", "wifi1"}) {
        for (const std::string& step : sequence) {
            size_t found = r.out.find(step, at);
            EXPECT_EQ(found != std::string::npos, c.test_lines) << radio << ": " << step << r.out;
            at = found != std::string::npos ? found + step.size() : at;
        }
    }
    // Each radio's steps reached the driver.
    for (const driver_request& d : driver_requests) {
        for (const char* ifname : {d.on_radio ? "wifi0" : "orv0", d.on_radio ? "wifi1" : "orv1"}) {
            EXPECT_FALSE(sim_requests(dir(), [&](const nlohmann::json& j) {
                             return j.value("kind", "") == "ioctl" && j.value("ioctl", 0u) == d.code &&
                                    j.value("ifname", "") == ifname;
                         }).empty())
                << d.step << " on " << ifname;
        }
    }
    // wifi0's sweep visited its channels with the wireless tools.
    EXPECT_FALSE(sim_requests(dir(), [](const nlohmann::json& j) {
                     return j.value("kind", "") == "tool" && j["argv"] == nlohmann::json({"iwlist", "orv0", "channel"});
                 }).empty());
    if (c.test_lines) {
        return;
    }
    // Every line of qon's own is one that no bitmap filters: the missing
    // configuration file, or an error line with its function and line.
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("qon", 0) == 0) {
            EXPECT_TRUE(line.rfind("qon : ", 0) == 0 || line.rfind("qon: cannot open config file ", 0) == 0)
                << line;
        }
        EXPECT_EQ(line.find("TEST"), std::string::npos) << line;
        EXPECT_NE(line, std::string(59, '-'));
    }
}

INSTANTIATE_TEST_SUITE_P(modules, test_mode, ::testing::ValuesIn(bitmap_cases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
