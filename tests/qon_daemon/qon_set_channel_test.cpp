// Moving a radio through the wireless tools (ioctl backend): which channel
// and mode, the commands as argument vectors, and where a failure stops.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "qon_config.h"
#include "qon_utils.h"
#include "qon_wal.h"
#include "test_support.h"

namespace {

// Replaces iwpriv and iwconfig with shell scripts that log their arguments, then checks which
// commands qon_wal_set_width_and_channel runs. SetUp writes the scripts and fills the context; a
// test adjusts channel, width or band, or plants an exit status, calls move() and compares runs().
// A move sets the mode first, then the second segment for 80+80, then the channel, and a failing
// command keeps the later ones from running.
class set_channel : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("WIFISIM_DIR", dir_.path().c_str(), 1);
        // Each tool appends its arguments, one run a line, and exits as
        // $DIR/<tool>.status says (0 when absent).
        for (const char* tool : {"iwpriv", "iwconfig"}) {
            // The script ends each argument with a bar, so two arguments merged into one would
            // show in the log.
            std::string path = dir_.write_file(std::string("bin/") + tool,
                                               "#!/bin/sh\n"
                                               "d=$(dirname \"$0\")/..\n"
                                               "printf '%s|' \"$(basename \"$0\")\" \"$@\" >>\"$d/runs\"\n"
                                               "echo >>\"$d/runs\"\n"
                                               "exit $(cat \"$d/$(basename \"$0\").status\" 2>/dev/null || echo 0)\n");
            chmod(path.c_str(), 0755);
        }
        qon_config_set_defaults(&qon_get_pdev()->pconf);
        memset(pqon, 0, sizeof(*pqon));
        pqon->radio_ifname = radio;
        pqon->phy_spec = QON_PHY_SPEC_11AC;
        pqon->channel_width = QON_CH_BW_80;
        pqon->home_channel = 36;
        qon_set_single_candidate_band(pqon, QON_BAND_5G);
    }
    void TearDown() override
    {
        // The directory goes away with the fixture, so the variable must not stay set for later
        // tests.
        unsetenv("WIFISIM_DIR");
        memset(pqon, 0, sizeof(*pqon));
    }

    // Gives an empty string when no tool has run, since the log does not exist yet. Runs of
    // several moves in one test add up.
    std::string runs() const
    {
        std::ifstream in(dir_.path() + "/runs");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    int move(const char* ifname, std::string* out)
    {
        testing::internal::CaptureStdout();
        int r = qon_wal_set_width_and_channel(pqon, ifname);
        *out = testing::internal::GetCapturedStdout();
        return r;
    }

    test_support::temp_dir dir_;
    QON_INFO_T* pqon = get_pqon(0);
    char radio[17] = "wifi1";
};

TEST_F(set_channel, without_a_best_channel_the_home_channel_is_set_in_the_configured_width)
{
    std::string out;
    EXPECT_EQ(move("orv1", &out), 1);
    EXPECT_EQ(runs(), "iwpriv|orv1|mode|11ACVHT80|\niwconfig|orv1|channel|36|\n");
}

TEST_F(set_channel, the_best_channel_wins_over_the_home_channel_except_in_manual_mode)
{
    // With sel_mode 3 the best channel and width are both ignored, though still set, and the move
    // falls back to channel 36 at 80 MHz.
    pqon->best_channel = 149;
    pqon->best_width = QON_CH_BW_40PLUS;
    std::string out;
    EXPECT_EQ(move("orv1", &out), 1);
    pqon->sel_mode = 3;
    EXPECT_EQ(move("orv1", &out), 1);
    EXPECT_EQ(runs(), "iwpriv|orv1|mode|11ACVHT40PLUS|\niwconfig|orv1|channel|149|\n"
                      "iwpriv|orv1|mode|11ACVHT80|\niwconfig|orv1|channel|36|\n");
}

TEST_F(set_channel, a_failing_tool_stops_the_move_there)
{
    // Makes the script exit with 3 after logging its run, so iwpriv appears in the log and
    // iwconfig does not.
    dir_.write_file("iwpriv.status", "3\n");
    std::string out;
    EXPECT_EQ(move("orv1", &out), 0);
    EXPECT_NE(out.find("Error in setting mode; command was: iwpriv orv1 mode 11ACVHT80\n"), std::string::npos)
        << out;
    EXPECT_EQ(runs(), "iwpriv|orv1|mode|11ACVHT80|\n");
}

TEST_F(set_channel, eighty_plus_eighty_sets_the_second_segment_and_not_on_6_ghz)
{
    pqon->best_channel = 36;
    pqon->best_width = QON_CH_BW_80_PLUS_80;
    // A channel index, passed to the tool as a frequency in MHz: 5000 + 5 * 155 = 5775.
    pqon->best_cfreq2_idx = 155;
    std::string out;
    EXPECT_EQ(move("orv1", &out), 1);
    EXPECT_EQ(runs(), "iwpriv|orv1|mode|11ACVHT80_80|\niwpriv|orv1|cfreq2|5775|\niwconfig|orv1|channel|36|\n");

    qon_set_single_candidate_band(pqon, QON_BAND_6G);
    pqon->phy_spec = QON_PHY_SPEC_11AXA;
    EXPECT_EQ(move("orv1", &out), 0);
    EXPECT_NE(out.find("Unsupported band 2\n"), std::string::npos) << out;
}

TEST_F(set_channel, nothing_to_set_is_a_failure_without_a_command)
{
    // SetUp leaves best_channel at 0, so neither channel is usable now.
    pqon->home_channel = 0;
    std::string out;
    EXPECT_EQ(move("orv1", &out), 0);
    EXPECT_NE(out.find("Both best channel and default channel are not set/invalid"), std::string::npos) << out;
    pqon->best_channel = 6;
    // 9 is no known width. It is rejected before a command is built, so the log stays empty after
    // both attempts.
    pqon->best_width = 9;
    EXPECT_EQ(move("orv1", &out), 0);
    EXPECT_NE(out.find("Invalid channel width enumeration 9"), std::string::npos) << out;
    EXPECT_EQ(runs(), "");
}

}  // namespace
