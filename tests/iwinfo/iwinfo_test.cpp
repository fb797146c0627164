// The station view read over nl80211, against the simulator's station
// interfaces, and the control commands that move them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_netlink_peer.h"
#include "iwinfo.h"
#include "skip.h"
#include "test_support.h"
#include "wifisim_client.h"

namespace {

using json = nlohmann::json;

constexpr const char* HOME_AP = "02:10:00:00:00:01";
constexpr const char* FAR_AP = "02:10:00:00:00:03";
constexpr const char* ZERO_BSSID = "00:00:00:00:00:00";

struct station_view {
    std::string bssid;
    int freq = 0;
    std::string ssid;
    int signal = 0;
};

// Gives each test a directory and a simulator of its own. A test calls start() first; the control
// commands and the iwinfo calls then reach that simulator through dir() and WIFISIM_DIR.
class IwinfoTest : public ::testing::Test {
protected:
    void SetUp() override { QON_SKIP_WITHOUT_USERSOCK(); }

    // Starts the simulator on the roaming scene, changed as the test needs.
    void start(const std::function<void(json&)>& change = [](json&) {})
    {
        // The scene is written as a changed copy in the temporary directory; an empty path means
        // that this failed.
        std::string scene = wifisim_client::scene_variant(tmp_.path(), "roaming", change);
        ASSERT_FALSE(scene.empty());
        std::string error;
        ASSERT_TRUE(sim_.start(dir(), scene, &error)) << error;
        // Set before a test opens a handle, since the environment is how iwinfo_open finds the
        // simulator. The 1 replaces a value left by an earlier test.
        setenv("WIFISIM_DIR", dir().c_str(), 1);
    }

    std::string dir() const { return tmp_.path() + "/sim"; }

    // Runs `wifisim ctl DIR words...` and hands back exit status and output unchecked, for the
    // tests that expect a refusal.
    test_support::run_result ctl(const std::vector<std::string>& words) const
    {
        std::vector<std::string> argv = {wifisim_client::wifisim_path(), "ctl", dir()};
        argv.insert(argv.end(), words.begin(), words.end());
        return test_support::run_program(argv);
    }

    // Returns void because the ASSERT macros leave the function with a plain return. The program's
    // error output goes into the failure message.
    void ctl_ok(const std::vector<std::string>& words) const
    {
        test_support::run_result r = ctl(words);
        ASSERT_EQ(r.exit_status, 0) << r.err;
    }

    // Every read of an associated station; a failed read fails the test.
    static station_view read_all(const char* ifname)
    {
        // EXPECT is used here because the function returns a value, which rules out ASSERT. After
        // a failed open the view keeps its empty defaults, so the caller's comparisons fail too
        // rather than use a null handle.
        station_view v;
        iwinfo_ptr h(iwinfo_open(ifname));
        EXPECT_NE(h, nullptr) << ifname;
        if (h != nullptr) {
            EXPECT_EQ(iwinfo_bssid(h.get(), &v.bssid), 0);
            EXPECT_EQ(iwinfo_frequency(h.get(), &v.freq), 0);
            EXPECT_EQ(iwinfo_ssid(h.get(), &v.ssid), 0);
            EXPECT_EQ(iwinfo_signal(h.get(), &v.signal), 0);
        }
        return v;
    }

    // Declared before the simulator, so it is destroyed after it: the simulator ends while its
    // directory still exists.
    test_support::temp_dir tmp_;
    wifisim_client::simulator sim_;
};

TEST_F(IwinfoTest, AssociatedStationReportsItsAccessPoint)
{
    start();
    station_view v = read_all("sta0");
    EXPECT_EQ(v.bssid, HOME_AP);
    EXPECT_EQ(v.freq, 2412);
    EXPECT_EQ(v.ssid, "Uplink");
    EXPECT_EQ(v.signal, -50);
}

// -128 and 0 are the ends of the range the control command takes; 3 and -129 are refused in
// StationCommandsRefuseWhatTheSceneDoesNotHave.
TEST_F(IwinfoTest, SignalFollowsTheControlCommand)
{
    start();
    for (int dbm : {-72, -89, -128, 0, -41}) {
        ctl_ok({"station", "sta0", "signal", std::to_string(dbm)});
        iwinfo_ptr h(iwinfo_open("sta0"));
        ASSERT_NE(h, nullptr);
        // 1 is not among the levels set, so a read that returns 0 without writing the value is
        // noticed.
        int signal = 1;
        ASSERT_EQ(iwinfo_signal(h.get(), &signal), 0);
        EXPECT_EQ(signal, dbm);
    }
}

TEST_F(IwinfoTest, RoamingMovesTheStationToTheNewAccessPoint)
{
    start();
    // Opened before the station roams, so that the reads below go through a handle older than the
    // change.
    iwinfo_ptr h(iwinfo_open("sta0"));
    ASSERT_NE(h, nullptr);
    ctl_ok({"station", "sta0", "roam", FAR_AP});
    // An open handle sees the change: every read asks the driver afresh.
    station_view v;
    ASSERT_EQ(iwinfo_bssid(h.get(), &v.bssid), 0);
    ASSERT_EQ(iwinfo_frequency(h.get(), &v.freq), 0);
    ASSERT_EQ(iwinfo_signal(h.get(), &v.signal), 0);
    EXPECT_EQ(v.bssid, FAR_AP);
    EXPECT_EQ(v.freq, 5180);
    EXPECT_EQ(v.signal, -55);   // the new neighbour as the scene hears it
}

// Roaming to "-" takes the access point from sta0; sta1 has none in the scene from the start. Both
// must look the same: the BSSID read succeeds with zeros, while frequency, SSID and signal return
// -1.
TEST_F(IwinfoTest, StationWithoutAccessPointHasOnlyAZeroBssid)
{
    start();
    ctl_ok({"station", "sta0", "roam", "-"});
    for (const char* ifname : {"sta0", "sta1"}) {
        iwinfo_ptr h(iwinfo_open(ifname));
        ASSERT_NE(h, nullptr) << ifname;
        std::string bssid;
        std::string ssid;
        int value = 0;
        EXPECT_EQ(iwinfo_bssid(h.get(), &bssid), 0);
        EXPECT_EQ(bssid, ZERO_BSSID);
        EXPECT_EQ(iwinfo_frequency(h.get(), &value), -1);
        EXPECT_EQ(iwinfo_ssid(h.get(), &ssid), -1);
        EXPECT_EQ(iwinfo_signal(h.get(), &value), -1);
    }
}

TEST_F(IwinfoTest, SsidBytesArriveUnchanged)
{
    // Scene files are JSON, so the SSID is UTF-8 text here; the layer itself
    // copies whatever bytes the driver sends.
    const std::string odd = "a b;$(id)`x`|&\x01\u00e9";
    // The first neighbour is the access point sta0 is associated with, so its SSID is what the
    // station reports. The text mixes shell characters, the control byte 0x01 and a character of
    // two UTF-8 bytes.
    start([&](json& s) { s["neighbours"][0]["ssid"] = odd; });
    EXPECT_EQ(read_all("sta0").ssid, odd);
}

TEST_F(IwinfoTest, OpenFailsForWhatIsNoStationOfTheDriver)
{
    start();
    // The last name has 16 characters, one more than an interface name can have beside its
    // terminator. The empty name and the one with a slash matter because names are looked up as
    // directories under sys/class/net.
    for (const char* name : {"wlan9", "wifi0", "", "a/b", "sta 0", "abcdefghijklmnop"}) {
        EXPECT_EQ(iwinfo_open(name), nullptr) << name;
    }
    EXPECT_EQ(iwinfo_open(nullptr), nullptr);
}

TEST_F(IwinfoTest, OpenFailsWithoutTheNl80211Family)
{
    // A null family gives a simulator that runs but does not offer nl80211, so the open fails
    // although sta0 is in the scene.
    start([](json& s) { s["family"] = nullptr; });
    EXPECT_EQ(iwinfo_open("sta0"), nullptr);
}

TEST_F(IwinfoTest, ReadsFailOnceTheDriverIsGone)
{
    start();
    iwinfo_ptr h(iwinfo_open("sta0"));
    ASSERT_NE(h, nullptr);
    // The handle is opened while the driver still answers. Stopping it must turn later reads into
    // -1, not leave them with earlier values, and a new open must fail as well.
    sim_.stop();
    std::string bssid;
    int value = 0;
    EXPECT_EQ(iwinfo_bssid(h.get(), &bssid), -1);
    EXPECT_EQ(iwinfo_signal(h.get(), &value), -1);
    EXPECT_EQ(iwinfo_open("sta0"), nullptr);
}

TEST(IwinfoSilentDriver, OpenGivesUpOnADriverThatDoesNotAnswer)
{
    QON_SKIP_WITHOUT_USERSOCK();
    test_support::temp_dir dir;
    // The peer comes first because the port file has to hold its port number. Together with the
    // ifindex file this is enough for the open to get as far as its interface request.
    fake_netlink::peer peer(fake_netlink::controller_only);
    dir.write_file("port", std::to_string(peer.port()) + "\n");
    dir.write_file("sys/class/net/sta0/ifindex", "9\n");
    setenv("WIFISIM_DIR", dir.path().c_str(), 1);
    EXPECT_EQ(iwinfo_open("sta0"), nullptr);
    // The family was named, then the interface request went unanswered.
    EXPECT_EQ(peer.requests(), 2);
    // The directory goes away with this test, so the variable must not keep pointing at it.
    unsetenv("WIFISIM_DIR");
}

// ------------------------------------------------- the simulator's station view

struct ctl_case {
    const char* name;
    std::vector<std::string> words;
    int status;
};

// Status 1 means that a well-formed command found no such station or access point, and "near"
// falls under that too. Status 2 means the command itself is wrong: a bad verb, a missing value,
// or a signal that is no number or outside -128 to 0.
TEST_F(IwinfoTest, StationCommandsRefuseWhatTheSceneDoesNotHave)
{
    start();
    const ctl_case cases[] = {
        {"unknown station", {"station", "wlan9", "signal", "-70"}, 1},
        {"unknown BSSID", {"station", "sta0", "roam", "02:99:00:00:00:01"}, 1},
        {"no MAC address", {"station", "sta0", "roam", "near"}, 1},
        {"signal not a number", {"station", "sta0", "signal", "weak"}, 2},
        {"signal above 0 dBm", {"station", "sta0", "signal", "3"}, 2},
        {"signal below -128 dBm", {"station", "sta0", "signal", "-129"}, 2},
        {"unknown station verb", {"station", "sta0", "jump", "1"}, 2},
        {"missing value", {"station", "sta0", "signal"}, 2},
    };
    for (const ctl_case& c : cases) {
        EXPECT_EQ(ctl(c.words).exit_status, c.status) << c.name;
    }
    // None of the refused commands may have moved the station.
    EXPECT_EQ(read_all("sta0").bssid, HOME_AP);
}

TEST_F(IwinfoTest, StateShowsTheStations)
{
    start();
    ctl_ok({"station", "sta0", "signal", "-77"});
    json state = json::parse(ctl({"state"}).out);
    ASSERT_EQ(state["stations"].size(), 2u);
    // The whole object is compared, so an extra or missing key fails as well as a wrong value.
    EXPECT_EQ(state["stations"][0], json({{"ifname", "sta0"}, {"bssid", HOME_AP}, {"signal", -77}}));
    // A station without an access point shows an empty string here, while iwinfo_bssid gives the
    // zero address for the same state.
    EXPECT_EQ(state["stations"][1]["bssid"], "");
}

// `change` spoils the scene in one place; `error` is the path of the spoiled element, which the
// simulator's error output must contain.
struct scene_case {
    const char* name;
    std::function<void(json&)> change;
    const char* error;
};

TEST_F(IwinfoTest, SceneRefusesStationViewsThatNameNothing)
{
    // In the case "twice" the second entry is blamed, as the first use of sta0 is valid. For an
    // unknown key the path ends at the station that holds it.
    const scene_case cases[] = {
        {"an AP VAP", [](json& s) { s["radios"][0]["vaps"][0]["mode"] = "ap"; }, "stations[0].ifname"},
        {"no such VAP", [](json& s) { s["stations"][1]["ifname"] = "sta7"; }, "stations[1].ifname"},
        {"twice", [](json& s) { s["stations"][1]["ifname"] = "sta0"; }, "stations[1].ifname"},
        {"unknown BSSID", [](json& s) { s["stations"][0]["bssid"] = "02:99:00:00:00:01"; }, "stations[0].bssid"},
        {"signal too high", [](json& s) { s["stations"][0]["signal"] = 5; }, "stations[0].signal"},
        {"unknown key", [](json& s) { s["stations"][0]["ssid"] = "x"; }, "stations[0]"},
    };
    for (const scene_case& c : cases) {
        std::string scene = wifisim_client::scene_variant(tmp_.path(), "roaming", c.change);
        // Run directly instead of through sim_.start(), because the exit status and error output
        // of a simulator that refuses its scene are what is checked.
        test_support::run_result r = test_support::run_program({wifisim_client::wifisim_path(), "run", dir(), scene});
        EXPECT_EQ(r.exit_status, 2) << c.name;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.name << ": " << r.err;
    }
}

}  // namespace
