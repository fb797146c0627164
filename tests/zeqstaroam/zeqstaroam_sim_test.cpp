// zeqstaroam as a process against the simulator: its station interfaces are
// the simulator's, the programs it runs are fakes that log their arguments,
// its settings come from a UCI directory of the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_commands.h"
#include "skip.h"
#include "test_support.h"
#include "wifisim_client.h"

namespace {

using json = nlohmann::json;

// An upper limit and not a delay: the waits end as soon as their condition holds.
constexpr int TICK_WAIT_MS = 15000;

class ZeqstaroamSimTest : public ::testing::Test {
protected:
    void SetUp() override { QON_SKIP_WITHOUT_USERSOCK(); }

protected:
    // SIGTERM has to end the daemon within 5 s with status 0, which is thus checked after each
    // test that started one. daemon_ is null when the test was skipped or works without it.
    void TearDown() override
    {
        if (daemon_ != nullptr) {
            daemon_->send_signal(SIGTERM);
            test_support::run_result r;
            EXPECT_TRUE(daemon_->wait(5000, &r));
            EXPECT_EQ(r.exit_status, 0);
        }
    }

    // The change edits the "roaming" scene before the simulator starts. An ASSERT in here leaves
    // only this method, so the test itself goes on after a failure.
    void start_sim(const std::function<void(json&)>& change = [](json&) {})
    {
        std::string scene = wifisim_client::scene_variant(tmp_.path(), "roaming", change);
        ASSERT_FALSE(scene.empty());
        std::string error;
        ASSERT_TRUE(sim_.start(sim_dir(), scene, &error)) << error;
    }

    std::string sim_dir() const { return tmp_.path() + "/sim"; }

    void configure(const std::string& sta0_options) const
    {
        tmp_.write_file("config/wireless", "config wifi-iface 'sta0'\n" + sta0_options);
    }

    // The daemon with the test's simulator, fake programs and settings.
    void start_daemon()
    {
        setenv("WIFISIM_DIR", sim_dir().c_str(), 1);
        setenv("UCI_CONFIG_DIR", (tmp_.path() + "/config").c_str(), 1);
        // The child inherits the environment when it is created, so these calls must come before
        // daemon_ is made. The directory of the fakes stands first in PATH, which makes them win
        // over real programs of the same name.
        setenv("PATH", (commands_.bin() + ":" + getenv("PATH")).c_str(), 1);
        // Waits go to the same log as the fake commands, so one list shows both in their order.
        setenv("STAROAM_SLEEP_LOG", commands_.log_path().c_str(), 1);
        daemon_ = std::make_unique<test_support::child_process>(std::vector<std::string>{ZEQSTAROAM_RECORDED_WAITS});
    }

    // Waits for the log to hold `count` lines and returns those after `from`.
    log_lines wait_for_lines(size_t from, size_t count) const
    {
        EXPECT_TRUE(test_support::eventually([&] { return commands_.lines().size() >= count; }, TICK_WAIT_MS))
            << "the log holds only " << commands_.lines().size() << " lines";
        log_lines all = commands_.lines();
        // Reached even when the wait failed, hence the min(): a log shorter than `from` gives an
        // empty list and not a range past the end. Lines beyond `count` are returned too and make
        // a comparison fail.
        return log_lines(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
    }

    void ctl(const std::vector<std::string>& words) const
    {
        std::vector<std::string> argv = {wifisim_client::wifisim_path(), "ctl", sim_dir()};
        argv.insert(argv.end(), words.begin(), words.end());
        test_support::run_result r = test_support::run_program(argv);
        ASSERT_EQ(r.exit_status, 0) << r.err;
    }

    test_support::temp_dir tmp_;
    // Needs tmp_ to be constructed first, so it must stay declared after it.
    fake_commands commands_{tmp_.path()};
    wifisim_client::simulator sim_;
    // Declared last and so destroyed first, while the simulator and the directory still exist.
    std::unique_ptr<test_support::child_process> daemon_;
};

TEST_F(ZeqstaroamSimTest, FallingSignalBringsARoamingScanAndTheNewAccessPoint)
{
    start_sim();
    configure("\toption ifname 'sta0'\n\toption r_r '-70'\n\toption s_s1 '11'\n\toption r_s1 '7'\n");
    // Given in descending order on purpose: the expected scan asks for 2412,2462.
    commands_.set_bss_output("2462\n2412\n");
    // The supplicant (here: its stand-in) moves to the second access point
    // when asked for a roaming scan.
    commands_.set_wpa_cli_hook("case \"$*\" in *freq=*) '" + wifisim_client::wifisim_path() + "' ctl '" + sim_dir() +
                               "' station sta0 roam 02:10:00:00:00:02 >/dev/null;; esac\n");
    start_daemon();

    log_lines first = bss_run("sta0", "Uplink") + wpa_cli_run("sta0", {"scan", "ssid=Uplink"}) + slept(4) +
                      led_runs("on", "on", "on") + wpa_cli_run("sta0", {"bss_expiration_age", "180"});
    EXPECT_EQ(wait_for_lines(0, first.size()), first);

    // r_r -70 gives a threshold of -60, so -72 is weak enough for a roaming scan. It also turns
    // the third LED off, while the second stays on down to -74.
    ctl({"station", "sta0", "signal", "-72"});
    // The hook acts only on a scan with freq=, so the initial scan does not move the station. Here
    // it changes the access point during the roaming scan, which adds the r_s1 wait of 7 after the
    // scan's 11.
    log_lines second = bss_run("sta0", "Uplink") + led_runs("on", "on", "off") +
                       wpa_cli_run("sta0", {"scan", "ssid=Uplink", "freq=2412,2462"}) + slept(11) + slept(7);
    EXPECT_EQ(wait_for_lines(first.size(), first.size() + second.size()), second);

    test_support::run_result state =
        test_support::run_program({wifisim_client::wifisim_path(), "ctl", sim_dir(), "state"});
    EXPECT_EQ(json::parse(state.out)["stations"][0]["bssid"], "02:10:00:00:00:02");
}

TEST_F(ZeqstaroamSimTest, ShellMetacharactersReachTheCommandsUnchanged)
{
    const std::string ifname = "s;t|a$(x)`";
    const std::string ssid = "Up; $(id) `id` |&>* 'q' \"d\"";
    // The interface name has to be the same in the radio's VAP list and in the station entry. The
    // SSID belongs to the neighbour.
    start_sim([&](json& s) {
        s["radios"][0]["vaps"][0]["name"] = ifname;
        s["stations"][0]["ifname"] = ifname;
        s["neighbours"][0]["ssid"] = ssid;
    });
    configure("\toption ifname '" + ifname + "'\n");
    commands_.set_bss_output("2412\n");
    start_daemon();

    // Without r_r the threshold is -40. All LEDs on and a roaming scan together mean a signal from
    // -59 to -41.
    log_lines first = bss_run(ifname, ssid) + wpa_cli_run(ifname, {"scan", "ssid=" + ssid}) + slept(4) +
                      led_runs("on", "on", "on") + wpa_cli_run(ifname, {"scan", "ssid=" + ssid, "freq=2412"}) +
                      slept(10) + wpa_cli_run(ifname, {"bss_expiration_age", "180"});
    EXPECT_EQ(wait_for_lines(0, first.size()), first);
}

TEST_F(ZeqstaroamSimTest, StationTheDriverDoesNotHaveIsAnError)
{
    start_sim();
    configure("\toption ifname 'wlan7'\n");
    start_daemon();
    // The age is set although the interface does not exist, and nothing else is run for it.
    log_lines first = wpa_cli_run("wlan7", {"bss_expiration_age", "180"});
    EXPECT_EQ(wait_for_lines(0, first.size()), first);
    EXPECT_TRUE(daemon_->wait_for_output("error\n", TICK_WAIT_MS));
}

struct option_case {
    std::vector<std::string> args;
    const char* stderr_text;
};

TEST(ZeqstaroamOptions, AnythingButALogLevelEndsTheProgram)
{
    // The first two texts come from getopt and are matched in part, since the rest of the message
    // is its own.
    const option_case cases[] = {
        {{"-x"}, "invalid option"},
        {{"-l"}, "requires an argument"},
        {{"-l", "loud"}, "zeqstaroam: -l needs a number\n"},
    };
    for (const option_case& c : cases) {
        std::vector<std::string> argv = {ZEQSTAROAM_BIN};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        test_support::run_result r = test_support::run_program(argv);
        // The system keeps the low 8 bits of an exit status, so a -1 arrives as 255.
        EXPECT_EQ(r.exit_status, 255) << c.args[0];
        EXPECT_NE(r.err.find(c.stderr_text), std::string::npos) << r.err;
    }
}

}  // namespace
