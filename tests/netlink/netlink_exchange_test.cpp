// The one netlink exchange against a peer that answers well, wrongly, late
// or never.
#include "netlink_exchange.h"

#include <gtest/gtest.h>
#include <linux/genetlink.h>
#include <netlink/genl/genl.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "drvseam.h"
#include "fake_netlink_peer.h"
#include "skip.h"
#include "seam_env.h"

namespace {

using fake_netlink::frame;
using fake_netlink::request;

// The log callback gets no user pointer, so the captured lines live in a global. It outlasts a
// single test, which is why SetUp empties it.
std::vector<std::string> logged;

void capture_log(const char* line)
{
    logged.emplace_back(line);
}

constexpr int FAMILY = 0x22;
constexpr int SHORT_WAIT_MS = 300;

// A socket connected through the seam to the peer.
class ExchangeTest : public testing::Test {
protected:
    // Writes the peer's port into the simulator directory before connecting, so each call can lead
    // to a different peer. A failed ASSERT here leaves this helper only; the calling test runs on.
    void connect_to(const fake_netlink::peer& peer)
    {
        env_.write("port", std::to_string(peer.port()) + "\n");
        sk_ = nl_socket_alloc();
        ASSERT_NE(sk_, nullptr);
        ASSERT_EQ(drvseam_genl_connect(sk_), 0);
    }
    void SetUp() override
    {
        QON_SKIP_WITHOUT_USERSOCK();
        logged.clear();
        drvseam_set_log(capture_log);
    }
    void TearDown() override
    {
        // sk_ is null here when SetUp skipped the test or when the table test has freed its last
        // socket; nl_socket_free ignores null.
        nl_socket_free(sk_);
        drvseam_set_log(nullptr);
    }

    // One request of the family; its replies are counted.
    int exchange(int timeout_ms = SHORT_WAIT_MS, bool* from_driver = nullptr)
    {
        struct nl_msg* msg = nlmsg_alloc();
        // Port and sequence number are left for libnl to fill in on sending. The request is
        // command 5, version 0, without a user header or flags.
        genlmsg_put(msg, NL_AUTO_PORT, NL_AUTO_SEQ, FAMILY, 0, 0, 5, 0);
        int err = netlink_exchange(sk_, msg, count_reply, &replies_, timeout_ms, from_driver);
        nlmsg_free(msg);
        return err;
    }

    static int count_reply(struct nl_msg* /*msg*/, void* arg)
    {
        // Counts messages handed to the callback. The table expects 0 for an acknowledgement or an
        // error, and 2 for a dump of two parts and its end.
        ++*static_cast<int*>(arg);
        return NL_SKIP;
    }

    seam_dir env_;
    struct nl_sock* sk_ = nullptr;
    int replies_ = 0;
};

struct answer_case {
    const char* what;
    std::vector<frame> (*answer)(const request&);
    int result;
    int replies;
    bool from_driver;
};

std::vector<frame> silent(const request&)
{
    return {};
}
std::vector<frame> acknowledged(const request& r)
{
    return {fake_netlink::ack(r)};
}
std::vector<frame> refused(const request& r)
{
    return {fake_netlink::error(r, -EOPNOTSUPP)};
}
std::vector<frame> dumped(const request& r)
{
    return {fake_netlink::genl_reply(r, 5, {}, NLM_F_MULTI), fake_netlink::genl_reply(r, 5, {}, NLM_F_MULTI),
            fake_netlink::done(r)};
}
// The driver dies in the middle of a dump: the end never comes.
std::vector<frame> cut_dump(const request& r)
{
    // This part is counted, but its NLM_F_MULTI flag promises more, so the exchange must wait on:
    // one reply and still -ETIMEDOUT.
    return {fake_netlink::genl_reply(r, 5, {}, NLM_F_MULTI)};
}
// A late answer to an earlier request does not end this one.
std::vector<frame> other_sequence(const request& r)
{
    // The first frame must be skipped without being counted. The second has error code 0, which in
    // netlink is an acknowledgement, and ends the exchange with 0.
    return {fake_netlink::genl_reply(r, 5, {}, 0, 7), fake_netlink::error(r, 0) /* ours */};
}
std::vector<frame> positive_error(const request& r)
{
    // Netlink carries errors as negative errno values, so 5 is malformed. It must become -EPROTO
    // instead of passing for a success or a count, and it still came from the driver.
    return {fake_netlink::error(r, 5)};
}

TEST_F(ExchangeTest, EndsOnTheDriversAnswerOrOnTheDeadline)
{
    const answer_case cases[] = {
        {"silent", silent, -ETIMEDOUT, 0, false},
        {"acknowledged", acknowledged, 0, 0, true},
        {"refused", refused, -EOPNOTSUPP, 0, true},
        {"dump", dumped, 0, 2, true},
        {"dump cut short", cut_dump, -ETIMEDOUT, 1, false},
        {"other sequence skipped", other_sequence, 0, 0, true},
        {"positive error code", positive_error, -EPROTO, 0, true},
    };
    for (const answer_case& c : cases) {
        SCOPED_TRACE(c.what);
        logged.clear();
        replies_ = 0;
        fake_netlink::peer peer(c.answer);
        connect_to(peer);
        // Starts as the opposite of the expected value, so an exchange that never writes the flag
        // fails the check.
        bool from_driver = !c.from_driver;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(exchange(SHORT_WAIT_MS, &from_driver), c.result);
        auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(replies_, c.replies);
        EXPECT_EQ(from_driver, c.from_driver);
        if (c.result == -ETIMEDOUT) {
            EXPECT_GE(took, std::chrono::milliseconds(SHORT_WAIT_MS));
            ASSERT_EQ(logged.size(), 1u);
            // The text holds the value of SHORT_WAIT_MS; changing the constant means changing this
            // line too.
            EXPECT_EQ(logged[0], "netlink: no answer from the driver within 300 ms\n");
        }
        nl_socket_free(sk_);
        // Cleared because TearDown frees sk_ as well; a pointer left here would be freed twice.
        sk_ = nullptr;
    }
}

TEST_F(ExchangeTest, AnswersFromAnyoneButTheDriverDoNotCount)
{
    fake_netlink::peer intruder(acknowledged);
    fake_netlink::peer driver(silent);
    connect_to(driver);
    // The request goes to the intruder, whose acknowledgement is dropped.
    nl_socket_set_peer_port(sk_, intruder.port());
    EXPECT_EQ(exchange(), -ETIMEDOUT);
    // Shows that the request did arrive and was answered, so the time-out comes from the dropped
    // answer and not from a lost request.
    EXPECT_EQ(intruder.requests(), 1);
    // One line for the dropped message, then one for the deadline.
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[0].find("dropped a netlink message from port"), std::string::npos);
}

TEST_F(ExchangeTest, TheSocketKeepsItsOwnReceiveTimeout)
{
    fake_netlink::peer peer(acknowledged);
    connect_to(peer);
    // Seven seconds differs clearly from the 300 ms of the exchange, so a timeout left behind by
    // it would show up in tv_sec.
    struct timeval before = {7, 0};
    setsockopt(nl_socket_get_fd(sk_), SOL_SOCKET, SO_RCVTIMEO, &before, sizeof(before));
    EXPECT_EQ(exchange(), 0);
    struct timeval after = {0, 0};
    socklen_t len = sizeof(after);
    getsockopt(nl_socket_get_fd(sk_), SOL_SOCKET, SO_RCVTIMEO, &after, &len);
    EXPECT_EQ(after.tv_sec, 7);
}

TEST_F(ExchangeTest, ResolvesAFamilyThroughTheController)
{
    fake_netlink::peer peer(fake_netlink::controller_only);
    connect_to(peer);
    EXPECT_EQ(netlink_resolve_family(sk_, "nl80211", SHORT_WAIT_MS), FAMILY);
    // The same peer never answers the family itself.
    EXPECT_EQ(exchange(), -ETIMEDOUT);
}

TEST_F(ExchangeTest, AFamilyTheControllerDoesNotNameIsNotFound)
{
    fake_netlink::peer peer(acknowledged);
    connect_to(peer);
    // The controller's request is acknowledged without any data, so no family id arrives: that is
    // -ENOENT, while silence in the next test is -ETIMEDOUT.
    EXPECT_EQ(netlink_resolve_family(sk_, "nl80211", SHORT_WAIT_MS), -ENOENT);
}

TEST_F(ExchangeTest, ASilentControllerIsATimeOut)
{
    fake_netlink::peer peer(silent);
    connect_to(peer);
    EXPECT_EQ(netlink_resolve_family(sk_, "nl80211", SHORT_WAIT_MS), -ETIMEDOUT);
}

}  // namespace
