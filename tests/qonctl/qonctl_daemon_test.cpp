// qonctl against the real daemon: `qon -v` on the simulator's home scene
// (wifi0 2.4 GHz with orv0, wifi1 5 GHz with orv1), in a network namespace
// of its own, so port 8001 on loopback is this test's alone.
#include <gtest/gtest.h>

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_support.h"
#include "wifisim_client.h"

namespace {

using test_support::run_result;

bool loopback_up()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    strcpy(ifr.ifr_name, "lo");
    bool ok = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
    close(fd);
    return ok;
}

class QonctlDaemon : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!wifisim_client::enter_private_netns() || !loopback_up()) {
            GTEST_SKIP() << "the daemon against the simulator needs root and a network namespace of its own";
        }
        std::string error;
        ASSERT_TRUE(sim_.start(dir(), wifisim_client::scene_path("home"), &error)) << error;
    }

    std::string dir() const { return tmp_.path() + "/sim"; }

    // qon in server mode with its socket options; true once it serves.
    bool start_qon(const std::vector<std::string>& options)
    {
        std::vector<std::string> argv = {QON_BIN, "-v", "-u", "41"};    // banner and socket lines
        argv.insert(argv.end(), options.begin(), options.end());
        qon_ = std::make_unique<test_support::child_process>(argv, std::vector<std::string>{"WIFISIM_DIR=" + dir()});
        return qon_->wait_for_output("server mode             : enabled\n", 10000);
    }

    run_result qonctl(const std::vector<std::string>& args) const
    {
        std::vector<std::string> argv = {QONCTL_BIN, "--timeout", "10"};
        argv.insert(argv.end(), args.begin(), args.end());
        return test_support::run_program(argv, {"WIFISIM_DIR=" + dir()});
    }

    test_support::temp_dir tmp_;
    wifisim_client::simulator sim_;
    std::unique_ptr<test_support::child_process> qon_;
};

struct daemon_case {
    std::vector<std::string> args;
    int exit_status;
    std::string out;
    std::string err;
};

TEST_F(QonctlDaemon, RequestsAndRefusalsOnTheHomeScene)
{
    ASSERT_TRUE(start_qon({})) << qon_->output();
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
    nlohmann::json j = nlohmann::json::parse(json_state.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << json_state.out;
    EXPECT_EQ(j.value("status", -1), 0);
    EXPECT_EQ(j.value("state", -1), 1);
    EXPECT_EQ(j.value("state_text", ""), "idle");
}

TEST_F(QonctlDaemon, OverTcp)
{
    ASSERT_TRUE(start_qon({"-s", "0"})) << qon_->output();
    run_result r = qonctl({"--tcp", "state", "--band", "5"});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "state 1 (idle)\n");
    // Its one client has left: the daemon ends, as it does over TCP.
    run_result ended;
    ASSERT_TRUE(qon_->wait(10000, &ended));
    EXPECT_EQ(ended.exit_status, 0);
}

}  // namespace
