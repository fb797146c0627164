// qonctl against the real daemon: `qon -v` on the simulator's home scene
// (wifi0 2.4 GHz with orv0, wifi1 5 GHz with orv1), in a network namespace
// of its own, so port 8001 on loopback is this test's alone.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "skip.h"
#include "test_support.h"
#include "wifisim_client.h"

namespace {

using test_support::run_result;

// Starts the simulator before a test; the test then starts the daemon itself, because the options
// differ. The simulator, qon and qonctl meet through one directory, passed to the programs as
// WIFISIM_DIR.
class QonctlDaemon : public ::testing::Test {
protected:
    void SetUp() override
    {
        QON_SKIP_WITHOUT_USERSOCK();
        // This comes before anything is started, so that the processes launched later inherit the
        // private namespace. Without the rights for it the test is skipped and its body does not
        // run.
        if (!wifisim_client::enter_private_netns()) {
            GTEST_SKIP() << "the daemon against the simulator needs root and a network namespace of its own";
        }
        std::string error;
        // Should the simulator not start, this fatal failure keeps the test body from running
        // against nothing.
        ASSERT_TRUE(sim_.start(dir(), wifisim_client::scene_path("home"), &error)) << error;
    }

    // A directory below the temporary one, which leaves the parent free for the scene variants
    // that some tests write.
    std::string dir() const { return tmp_.path() + "/sim"; }

    // qon in server mode with its socket options; true once it serves.
    bool start_qon(const std::vector<std::string>& options)
    {
        std::vector<std::string> argv = {QON_BIN, "-v", "-u", "41"};    // banner and socket lines
        argv.insert(argv.end(), options.begin(), options.end());
        qon_ = std::make_unique<test_support::child_process>(argv, std::vector<std::string>{"WIFISIM_DIR=" + dir()});
        // Waits for the banner line that reports server mode, because a request sent earlier could
        // find nobody listening. If the line does not come in time the result is false, and the
        // tests print the daemon's output.
        return qon_->wait_for_output("server mode             : enabled\n", 10000);
    }

    // Passes no port, so qonctl goes to its default one, where the daemon listens. The simulator
    // directory is passed too, since ranked without a name looks up the VAPs there.
    run_result qonctl(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv = {QONCTL_BIN, "--timeout", "10"};
        argv.insert(argv.end(), args.begin(), args.end());
        return test_support::run_program(argv, {"WIFISIM_DIR=" + dir()});
    }

    // Members are destroyed in reverse order: the daemon first, then the simulator, then the
    // directory both work in. Keep this order when adding a member.
    test_support::temp_dir tmp_;
    wifisim_client::simulator sim_;
    std::unique_ptr<test_support::child_process> qon_;
};

// Both output streams are compared in full, so a success must leave standard error empty and a
// refusal standard output.
struct daemon_case {
    std::vector<std::string> args;
    int exit_status;
    std::string out;
    std::string err;
};

TEST_F(QonctlDaemon, RequestsAndRefusalsOnTheHomeScene)
{
    ASSERT_TRUE(start_qon({})) << qon_->output();
    // The cases run in order against one daemon, so what an earlier one sets is still in force for
    // the later ones. Band 6 is refused because the scene has no such radio, channel 14 because it
    // is not a 5 GHz channel, and orv0 with band 5 because it belongs to the 2.4 GHz radio.
    const daemon_case cases[] = {
        {{"state"}, 0, "state 1 (idle)\n", ""},
        {{"state", "--band", "5"}, 0, "state 1 (idle)\n", ""},
        {{"state", "--band", "6"}, 3, "", "qonctl: state: invalid request (status 3)\n"},
        {{"mode", "1", "--band", "5"}, 0, "success\n", ""},
        {{"mode", "2", "36", "--band", "5", "--width", "80"}, 0, "success\n", ""},
        {{"mode", "1", "14", "--band", "5"}, 3, "", "qonctl: mode: invalid request (status 3)\n"},
        {{"mode", "0", "--band", "6"}, 3, "", "qonctl: mode: invalid request (status 3)\n"},
        // Nothing was scanned yet: no results to re-select from, no scan to cancel.
        {{"exclude", "36", "--band", "5"}, 6, "", "qonctl: exclude: failure (status 255)\n"},
        {{"penalize", "home", "100", "--band", "5"}, 6, "", "qonctl: penalize: failure (status 255)\n"},
        {{"cancel", "--band", "5"}, 6, "", "qonctl: cancel: failure (status 255)\n"},
        {{"ranked", "orv0", "--band", "5"}, 3, "", "qonctl: ranked: invalid request (status 3)\n"},
    };
    for (const daemon_case& c : cases) {
        run_result r = qonctl(c.args);
        std::string label = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
        EXPECT_EQ(r.exit_status, c.exit_status) << label << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << label;
        EXPECT_EQ(r.err, c.err) << label;
    }

    run_result json_state = qonctl({"--json", "state", "--band", "2.4"});
    // The last argument turns exceptions off: text that does not parse gives a discarded value,
    // which the next line reports together with the output.
    nlohmann::json j = nlohmann::json::parse(json_state.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << json_state.out;
    // The default -1 is not a value expected here, so a missing key fails the comparison.
    EXPECT_EQ(j.value("status", -1), 0);
    EXPECT_EQ(j.value("state", -1), 1);
    EXPECT_EQ(j.value("state_text", ""), "idle");
}

// The channel and usability of each line of a ranked table that starts a
// channel (the lines after the header that do not start with blanks).
std::vector<std::pair<int, int>> ranked_rows(const std::string& table)
{
    std::vector<std::pair<int, int>> rows;
    std::istringstream in(table);
    std::string line;
    std::getline(in, line);    // header
    while (std::getline(in, line)) {
        int channel = 0;
        int usability = 0;
        // Neighbour lines start with blanks and are passed over. On a channel line such as "36
        // 65000      home" the scan stops after the two numbers and ignores the rest.
        if (!line.empty() && line[0] != ' ' && sscanf(line.c_str(), "%d %d", &channel, &usability) == 2) {
            rows.emplace_back(channel, usability);
        }
    }
    return rows;
}

TEST_F(QonctlDaemon, RankedScansAndRanksThenTheResultsServeExcludeAndPenalize)
{
    ASSERT_TRUE(start_qon({})) << qon_->output();
    // No VAP named: orv0 (the 2.4 GHz radio's) is refused, orv1 serves.
    run_result table = qonctl({"ranked", "--band", "5"});
    ASSERT_EQ(table.exit_status, 0) << table.err;
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the output begins with the header.
    EXPECT_EQ(table.out.rfind("CHANNEL  USABILITY  SSID", 0), 0u) << table.out;
    EXPECT_NE(table.out.find("Neighbour-5G"), std::string::npos) << table.out;
    std::vector<std::pair<int, int>> rows = ranked_rows(table.out);
    // More than three rows are needed for the order check to mean something, and for the limit of
    // three channels further down to cut anything off.
    ASSERT_GT(rows.size(), 3u) << table.out;
    for (size_t i = 1; i < rows.size(); i++) {
        // Usability falls from row to row, and equal usability is ordered by rising channel
        // number: 36 then 40 at the same usability is right, 40 then 36 is not.
        bool in_order = rows[i].second < rows[i - 1].second ||
                        (rows[i].second == rows[i - 1].second && rows[i].first > rows[i - 1].first);
        EXPECT_TRUE(in_order) << "row " << i << "\n" << table.out;
    }

    // The same ranking with both limits set. Exactly three channels must come back, while a
    // channel may have no neighbour at all, hence at most one.
    run_result limited = qonctl({"--json", "ranked", "orv1", "--band", "5", "--max-channels", "3", "--max-aps", "1"});
    ASSERT_EQ(limited.exit_status, 0) << limited.err;
    nlohmann::json j = nlohmann::json::parse(limited.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << limited.out;
    ASSERT_EQ(j["channels"].size(), 3u) << limited.out;
    for (const nlohmann::json& entry : j["channels"]) {
        EXPECT_LE(entry["aps"].size(), 1u) << limited.out;
    }

    // These depend on the ranked runs above. The same exclude that gets status 255 on a daemon
    // without results succeeds now, and an unknown SSID has its own status 5. Cancel still fails,
    // because the scan is over.
    const daemon_case after_scan[] = {
        {{"exclude", "36", "--band", "5"}, 0, "success\n", ""},
        {{"penalize", "Neighbour-5G", "100", "--band", "5"}, 0, "success\n", ""},
        {{"penalize", "no such network", "100", "--band", "5"}, 5, "",
         "qonctl: penalize: the SSID was not found in the scan results (status 5)\n"},
        {{"cancel", "--band", "5"}, 6, "", "qonctl: cancel: failure (status 255)\n"},
    };
    for (const daemon_case& c : after_scan) {
        run_result r = qonctl(c.args);
        EXPECT_EQ(r.exit_status, c.exit_status) << c.args[0] << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }
}

// True once the simulator has seen `param` set to `value` on `ifname`.
bool driver_saw_set(const std::string& dir, const std::string& ifname, int param, int value)
{
    // Fetches the simulator's request log afresh on each call, so the function can be polled until
    // the entry appears. The log holds one JSON object per line.
    std::istringstream in(test_support::run_program({wifisim_client::wifisim_path(), "ctl", dir, "requests"}).out);
    std::string line;
    while (std::getline(in, line)) {
        // A line that does not parse is skipped and does not end the search. The defaults -1 and
        // -99 stand for absent keys, so an entry lacking them does not match the 317 and 1
        // searched for below.
        nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded() && j.value("kind", "") == "ioctl" && j.value("op", "") == "set" &&
            j.value("ifname", "") == ifname && j.value("param", -1) == param && j.value("value", -99) == value) {
            return true;
        }
    }
    return false;
}

TEST_F(QonctlDaemon, ASecondRankedIsRefusedWhileTheFirstScansAndCancelEndsIt)
{
    // SetUp has already started the plain home scene. It must be stopped before the same directory
    // is used again with the changed one.
    sim_.stop();
    std::string scene = wifisim_client::scene_variant(tmp_.path(), "home", [](nlohmann::json& s) {
        // The scan has to last long enough for the second request and the cancel to arrive while
        // it is still running.
        s["scan_duration_ms"] = 20000;
    });
    std::string error;
    ASSERT_TRUE(sim_.start(dir(), scene, &error)) << error;
    ASSERT_TRUE(start_qon({})) << qon_->output();

    // Runs in the background, because this request stays unanswered until its scan ends or is
    // cancelled.
    test_support::child_process first({QONCTL_BIN, "--json", "ranked", "orv1", "--band", "5"},
                                      {"WIFISIM_DIR=" + dir()});
    // The scan has begun once the driver's additional IEs are on (317 = 1).
    ASSERT_TRUE(test_support::eventually([&] { return driver_saw_set(dir(), "orv1", 317, 1); }, 10000));

    // Sent only after the driver has seen the first scan begin. Sent earlier, it could reach the
    // daemon first and become the running scan itself.
    run_result second = qonctl({"ranked", "orv1", "--band", "5"});
    EXPECT_EQ(second.exit_status, 1) << second.err;
    EXPECT_EQ(second.err, "qonctl: ranked: a scan for that band is in progress (status 1)\n");
    run_result cancel = qonctl({"cancel", "--band", "5"});
    EXPECT_EQ(cancel.exit_status, 0) << cancel.err;
    EXPECT_EQ(cancel.out, "success\n");

    run_result ended;
    // A closing brace at a line end shows that the object is complete. The cancel was sent by
    // another qonctl process, yet the waiting one gets its own reply with status 4.
    ASSERT_TRUE(first.wait_for_output("}\n", 10000)) << first.output();
    nlohmann::json j = nlohmann::json::parse(first.output(), nullptr, false);
    EXPECT_EQ(j.value("status", -1), 4) << first.output();
    EXPECT_EQ(j.value("status_text", ""), "the scan job was cancelled");
    ASSERT_TRUE(first.wait(10000, &ended));
    EXPECT_EQ(ended.exit_status, 4);
}

// On a terminal a waiting ranked request shows the seconds against the scan's
// 30 s budget on one line, rewritten in place and erased before the table;
// through a pipe nothing but the table is written.
TEST_F(QonctlDaemon, RankedShowsProgressOnATerminalAndNothingExtraThroughAPipe)
{
    sim_.stop();
    std::string scene = wifisim_client::scene_variant(tmp_.path(), "home", [](nlohmann::json& s) {
        // Long enough for the display to reach 1 s, short enough to stay well inside the 10 s
        // time-out.
        s["scan_duration_ms"] = 1500;
    });
    std::string error;
    ASSERT_TRUE(sim_.start(dir(), scene, &error)) << error;
    ASSERT_TRUE(start_qon({})) << qon_->output();
    const std::vector<std::string> ranked = {QONCTL_BIN, "--timeout", "10", "ranked", "orv1", "--band", "5"};

    run_result tty = test_support::run_on_terminal(ranked, {"WIFISIM_DIR=" + dir()});
    ASSERT_EQ(tty.exit_status, 0) << tty.out;
    // Carriage return, then the terminal sequence that clears to the end of the line: four bytes
    // written before each new state of the progress line.
    const std::string erase = "\r\033[K";
    const std::string line = "qonctl: qon scans and ranks the 5 GHz channels: ";
    EXPECT_EQ(tty.out.rfind(erase + line + "0 s of 30 s", 0), 0u) << tty.out;
    EXPECT_NE(tty.out.find(erase + line + "1 s of 30 s"), std::string::npos) << tty.out;
    size_t table = tty.out.find("CHANNEL  USABILITY");
    ASSERT_NE(table, std::string::npos) << tty.out;
    // The four bytes right before the table must be the erase sequence, so no rest of the progress
    // line is left in front of the header.
    EXPECT_EQ(tty.out.compare(table - erase.size(), erase.size(), erase), 0) << tty.out;
    // Searching from the table onwards shows that no progress is drawn once the result is out.
    EXPECT_EQ(tty.out.find(line, table), std::string::npos) << tty.out;

    run_result piped = qonctl({"ranked", "orv1", "--band", "5"});
    ASSERT_EQ(piped.exit_status, 0) << piped.err;
    EXPECT_EQ(piped.out.rfind("CHANNEL  USABILITY", 0), 0u) << piped.out;
    // A carriage return would betray progress output, and standard error has to be empty as well.
    EXPECT_EQ(piped.out.find('\r'), std::string::npos);
    EXPECT_EQ(piped.err, "");
}

TEST_F(QonctlDaemon, OverTcp)
{
    ASSERT_TRUE(start_qon({"-s", "0"})) << qon_->output();
    // A single request, because the daemon ends when its TCP client leaves and a second qonctl
    // would find nobody to talk to.
    run_result r = qonctl({"--tcp", "state", "--band", "5"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "state 1 (idle)\n");
    // Its one client has left: the daemon ends, as it does over TCP.
    run_result ended;
    ASSERT_TRUE(qon_->wait(10000, &ended));
    EXPECT_EQ(ended.exit_status, 0);
}

}  // namespace
