// qonctl explain on the dump qon writes on the simulator: rows of the 2.4 GHz
// and 5 GHz selector scenario tables built as simulator scenes (the row's
// neighbours, a flat survey, a domain without automatic exclusions, no
// radar channels), selected by a ranked request to qon in server mode with
// its dump on (and an EXCLUDE where the row excludes a channel), then every
// candidate's reason and the winner read back by the qonctl program.
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "daemon_fixture.h"

namespace {

using nlohmann::json;
using test_support::run_result;

// A 20 MHz neighbour, or a 40 MHz one with its secondary above or below.
struct neighbour {
    int chan;
    const char* secondary = "none";
};

struct explain_row {
    const char* name;    // the selector table's row it reproduces
    const char* band;    // qonctl's --band
    const char* vap;
    const char* width;   // qonctl's --width
    std::vector<neighbour> neighbours;
    int excluded;        // 0: none; else excluded (EXCLUDE) after the ranking
    int winner;          // 0: none chosen
    const char* why;
    std::map<int, std::string> rejected;   // short reason; every other candidate "NotRej"
    std::map<int, int> blamed = {};        // candidate, the related channel its reason names
};

void PrintTo(const explain_row& r, std::ostream* os)
{
    *os << r.name;
}

std::map<int, std::string> all_with(const std::vector<int>& chans, const std::string& code,
                                    std::map<int, std::string> more = {})
{
    for (int c : chans) {
        more.emplace(c, code);
    }
    return more;
}

const std::vector<int> upper_of_pairs_5g = {40, 48, 56, 64, 104, 112, 120, 128, 136, 144, 153, 161, 165};

const explain_row rows[] = {
    // From the 2.4 GHz table.
    {"ap_on_3_lowers_1_and_6_not_11", "2.4", "orv0", "20", {{3}}, 0, 11, "higher_usability", {}},
    // The OBSS whose secondary 20 MHz is channel 6 has its primary on 2.
    {"secondary_20_of_an_obss_rejects", "2.4", "orv0", "20", {{2, "above"}, {1}}, 0, 11, "higher_usability",
     {{6, "PriOnSec20"}}},
    {"plus_ap_on_extension_and_overlap", "2.4", "orv0", "40+", {{5}}, 0, 0, "none",
     {{1, "BndOnPri20"}, {6, "OvlOnPri20"}}, {{1, 5}, {6, 5}}},
    {"minus_excluded_extension", "2.4", "orv0", "40-", {}, 2, 11, "only_usable", {{6, "BndExcl"}}, {{6, 2}}},

    // From the 5 GHz table.
    {"w40plus_obss_primary_on_the_secondary", "5", "orv1", "40+", {{40}}, 0, 52, "tie_first_in_order",
     all_with(upper_of_pairs_5g, "PriIncap", {{36, "BndOnPri20"}}), {{36, 40}}},
    {"w80_excluded_bonding_channel", "5", "orv1", "80", {}, 48, 52, "tie_first_in_order",
     {{36, "BndExcl"}, {40, "BndExcl"}, {44, "BndExcl"}, {48, "PriExcl"}, {165, "PriIncap"}},
     {{36, 48}, {40, 48}, {44, 48}}},
};

int freq_of(const std::string& band, int chan)
{
    return (band == "2.4" ? 2407 : 5000) + 5 * chan;
}

json neighbour_json(const std::string& band, const neighbour& n, int i)
{
    char bssid[18];
    snprintf(bssid, sizeof(bssid), "02:00:00:00:00:%02x", i + 1);
    return {{"bssid", bssid},
            {"ssid", "Row-" + std::to_string(i + 1)},
            {"freq", freq_of(band, n.chan)},
            {"signal", -60},
            {"capability", 1057},
            {"elements", {{"ht", {{"secondary", n.secondary}}}}}};
}

// The home scene with the row's neighbours alone; every channel as quiet as
// the next, in a domain whose 5 GHz channels the daemon excludes none of on
// its own, without radar channels.
std::string scene_of(const std::string& dir, const explain_row& r)
{
    return wifisim_client::scene_variant(dir, "home", [&r](json& s) {
        s["scan_duration_ms"] = 200;
        s["regulatory"] = {{"country", "JP"}, {"dfs_region", 1}};
        s["interferers"] = json::array();
        for (json& radio : s["radios"]) {
            for (json& c : radio["channels"]) {
                c.erase("flagext");
            }
            for (json& survey : radio["survey"]) {
                survey.update({{"noise", -96}, {"busy", 0}, {"tx", 0}, {"rx", 0}});
            }
        }
        json ns = json::array();
        for (size_t i = 0; i < r.neighbours.size(); i++) {
            ns.push_back(neighbour_json(r.band, r.neighbours[i], static_cast<int>(i)));
        }
        s["neighbours"] = ns;
    });
}

bool under_tmp(const std::string& path)
{
    return path.rfind("/tmp/", 0) == 0;
}

// qon writes its dump to the one fixed file /tmp/qonseldebug.csv: this test
// program gets a /tmp of its own, a tmpfs in a mount namespace of its own
// (where the programs it runs must not live themselves).
bool enter_private_tmp()
{
    for (const std::string& path : {std::string(QON_BIN), std::string(QONCTL_BIN), wifisim_client::wifisim_path(),
                                    wifisim_client::scene_path("home")}) {
        if (under_tmp(path)) {
            return false;
        }
    }
    return geteuid() == 0 && unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") == 0;
}

class ExplainOnTheSimulator : public daemon_test, public ::testing::WithParamInterface<explain_row> {
public:
    // Before any fixture exists, so every test's files are in the new /tmp.
    static void SetUpTestSuite() { private_tmp = enter_private_tmp(); }

protected:
    void SetUp() override
    {
        if (!private_tmp) {
            GTEST_SKIP() << "qon's fixed dump file needs root and a /tmp of this test's own";
        }
        daemon_test::SetUp();
    }

    run_result qonctl(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {QONCTL_BIN, "--timeout", "10"});
        return test_support::run_program(args, {"WIFISIM_DIR=" + dir()});
    }

    static bool private_tmp;
};

bool ExplainOnTheSimulator::private_tmp = false;

TEST_P(ExplainOnTheSimulator, NamesEveryCandidatesReasonAndTheWinner)
{
    const explain_row& r = GetParam();
    start_sim(scene_of(tmp_.path(), r));
    start_qon({"-v", "-i"});
    ASSERT_TRUE(qon_says("server mode             : enabled\n")) << qon_->output();

    run_result ranked = qonctl({"ranked", r.vap, "--band", r.band, "--width", r.width});
    ASSERT_EQ(ranked.exit_status, 0) << ranked.err;
    if (r.excluded) {
        run_result excluded = qonctl({"exclude", std::to_string(r.excluded), "--band", r.band, "--width", r.width});
        ASSERT_EQ(excluded.out, "success\n") << excluded.err;
    }

    run_result explained = qonctl({"--band", r.band, "explain", "--json"});
    ASSERT_EQ(explained.exit_status, 0) << explained.err;
    json e = json::parse(explained.out, nullptr, false);
    ASSERT_FALSE(e.is_discarded()) << explained.out;
    EXPECT_EQ(e.value("record_set", 0), r.excluded ? 2 : 1);
    EXPECT_EQ(e.value("width", ""), r.width);
    size_t candidates = std::string(r.band) == "5" ? 25u : std::string(r.width) == "20" ? 3u : 2u;
    ASSERT_EQ(e["candidates"].size(), candidates) << explained.out;
    for (const json& c : e["candidates"]) {
        int chan = c.value("channel", 0);
        auto want = r.rejected.find(chan);
        EXPECT_EQ(c.value("reason_code", ""), want == r.rejected.end() ? "NotRej" : want->second) << "channel " << chan;
        auto blamed = r.blamed.find(chan);
        EXPECT_EQ(c["reason_channel"], blamed == r.blamed.end() ? json() : json(blamed->second)) << "channel " << chan;
    }
    const json& w = e["winner"];
    EXPECT_EQ(w["channel"], r.winner ? json(r.winner) : json()) << w.dump();
    EXPECT_EQ(w.value("why", ""), r.why) << w.dump();
    EXPECT_EQ(stop_qon(), 0);
}

INSTANTIATE_TEST_SUITE_P(SelectorRows, ExplainOnTheSimulator, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<explain_row>& i) { return std::string(i.param.name); });

}  // namespace
