// wlvcmd against a driver that never answers: it gives up with a time-out
// error instead of waiting until it is killed.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fake_netlink_peer.h"
#include "skip.h"
#include "test_support.h"

namespace {

using test_support::run_result;

// Runs a built-in command against the peer: what the program ends with.
run_result run_against(const fake_netlink::peer::answer_fn& answer)
{
    test_support::temp_dir dir;
    fake_netlink::peer peer(answer);
    dir.write_file("port", std::to_string(peer.port()) + "\n");
    dir.write_file("sys/class/net/wifi0/ifindex", "5\n");
    std::string file = dir.write_file("radio.xml", "<MXR_VenTool></MXR_VenTool>\n");
    return test_support::run_program(
        {WLVCMD_BIN, "-i", "wifi0", "-f", file, "--START_CMD", "--txchainmask", "--value0", "1", "--END_CMD"},
        {"WIFISIM_DIR=" + dir.path()});
}

TEST(WlvcmdSilentDriver, SilentFromTheStartIsASetUpFailure)
{
    QON_SKIP_WITHOUT_USERSOCK();
    run_result r = run_against([](const fake_netlink::request&) { return std::vector<fake_netlink::frame>{}; });
    EXPECT_EQ(r.exit_status, 256 - 2);
    EXPECT_EQ(r.err,
              "netlink: no answer from the driver within 5000 ms\nCould not resolve nl80211 familty id\n"
              "Failed to initialize sockets\n");
}

TEST(WlvcmdSilentDriver, SilentAfterNamingTheFamilyIsATimeOut)
{
    QON_SKIP_WITHOUT_USERSOCK();
    run_result r = run_against(fake_netlink::controller_only);
    EXPECT_EQ(r.exit_status, 256 - ETIMEDOUT);
    EXPECT_EQ(r.err,
              "netlink: no answer from the driver within 5000 ms\n"
              "nl80211: sendNLMsg->nl_recvmsgs failed: -110\nFailed to send message to driver Error:-110\n");
}

}  // namespace
