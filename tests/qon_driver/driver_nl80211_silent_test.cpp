// qon's exchange when the driver dies in the middle of an answer: the
// exchange ends with a time-out error instead of blocking its thread.
#include "driver_nl80211.h"

#include <gtest/gtest.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <netlink/socket.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "drvseam.h"
#include "fake_netlink_peer.h"
#include "skip.h"
#include "test_support.h"

namespace {

int replies = 0;

int count_reply(struct nl_msg* /*msg*/, void* /*arg*/)
{
    replies++;
    return NL_SKIP;
}

TEST(Nl80211Exchange, ADriverThatDiesMidDumpIsATimeOut)
{
    QON_SKIP_WITHOUT_USERSOCK();
    test_support::temp_dir dir;
    fake_netlink::peer peer([](const fake_netlink::request& r) {
        return std::vector<fake_netlink::frame>{fake_netlink::genl_reply(r, 32, {}, NLM_F_MULTI)};
    });
    dir.write_file("port", std::to_string(peer.port()) + "\n");
    setenv("WIFISIM_DIR", dir.path().c_str(), 1);
    struct nl_sock* sk = nl_socket_alloc();
    ASSERT_EQ(drvseam_genl_connect(sk), 0);
    struct nl_msg* msg = nlmsg_alloc();
    genlmsg_put(msg, 0, 0, 0x22, 0, NLM_F_DUMP, 32, 0);
    EXPECT_EQ(send_and_recv(nullptr, sk, msg, count_reply, nullptr), -ETIMEDOUT);
    EXPECT_EQ(replies, 1);
    nl_socket_free(sk);
    unsetenv("WIFISIM_DIR");
}

}  // namespace
