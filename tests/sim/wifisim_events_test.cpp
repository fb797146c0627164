// Events the simulator multicasts on its USERSOCK groups. Joining a group
// needs root; each test then runs in a network namespace of its own so no
// other simulator's events reach it.
#include <gtest/gtest.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netlink/attr.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "probe.h"
#include "sim_fixture.h"

namespace {

// Has a simulator send vendor events and link notifications on command and checks what arrives on
// the netlink groups. The order matters: a test starts the simulator, joins the group and only
// then triggers the event, because a multicast reaches only sockets that have already joined.
// Vendor events come in through the probe and are split into a table indexed by attribute type,
// hence its MAXTYPE + 1 entries; link notifications come in on a raw socket and are walked with
// the rtnetlink macros. The refusal tests need no listener and look at the command's exit status
// and error text.
constexpr int MAXTYPE = 355;

class sim_events : public sim_test {
protected:
    void SetUp() override
    {
        QON_SKIP_WITHOUT_USERSOCK();
        // Sender and listener must share a namespace, so it is entered before a test body starts
        // the simulator. A skip in SetUp keeps the body from running at all.
        if (!wifisim_client::enter_private_netns()) {
            GTEST_SKIP() << "multicast on USERSOCK groups needs root and a network namespace of its own";
        }
    }
};

TEST_F(sim_events, vendor_events_reach_the_vendor_group)
{
    start();
    probe p(port_);
    ASSERT_TRUE(p.join(4));
    test_support::run_result r = ctl({"event", "vendor", "107", "0800070001000000", "orv0"});
    ASSERT_EQ(r.exit_status, 0) << r.err;

    message msg;
    uint32_t from = 0;
    ASSERT_TRUE(p.receive(&msg, &from));
    // The sender must be the simulator's own port; a message from the kernel would carry port 0.
    EXPECT_EQ(from, port_);
    EXPECT_EQ(genl_cmd(msg), 103);
    nlattr* tb[MAXTYPE + 1];
    ASSERT_TRUE(genl_attrs(msg, tb, MAXTYPE));
    // Has to come before the reads below: an attribute missing from the message is a null entry,
    // which nla_get_u32 would dereference.
    ASSERT_TRUE(tb[1] && tb[3] && tb[195] && tb[196] && tb[197] && tb[153]);
    EXPECT_EQ(nla_get_u32(tb[1]), 0u);
    EXPECT_EQ(nla_get_u32(tb[3]), 101u);
    EXPECT_EQ(nla_get_u32(tb[195]), 0x001374u);
    EXPECT_EQ(nla_get_u32(tb[196]), 107u);
    const uint8_t data[] = {0x08, 0x00, 0x07, 0x00, 0x01, 0x00, 0x00, 0x00};
    ASSERT_EQ(nla_len(tb[197]), 8);
    EXPECT_EQ(memcmp(nla_data(tb[197]), data, 8), 0);
}

TEST_F(sim_events, vendor_event_without_interface_or_data)
{
    start();
    probe p(port_);
    ASSERT_TRUE(p.join(4));
    // The two "-" words stand for no data and no interface: attributes 197, 3 and 153 must then be
    // absent, while the number 147 still arrives in 196.
    ASSERT_EQ(ctl({"event", "vendor", "147", "-", "-"}).exit_status, 0);
    message msg;
    uint32_t from = 0;
    ASSERT_TRUE(p.receive(&msg, &from));
    nlattr* tb[MAXTYPE + 1];
    ASSERT_TRUE(genl_attrs(msg, tb, MAXTYPE));
    EXPECT_EQ(tb[3], nullptr);
    EXPECT_EQ(tb[153], nullptr);
    EXPECT_EQ(tb[197], nullptr);
    EXPECT_EQ(nla_get_u32(tb[196]), 147u);
}

TEST_F(sim_events, events_need_a_group_and_a_known_interface)
{
    start(wifisim_client::scene_variant(tmp_.path(), "home", [](nlohmann::json& s) {
        // Takes away the destination of both kinds of event, so the commands below fail although
        // orv0 itself exists.
        s["family"]["groups"].erase("vendor");
        s["link_group"] = 0;
    }));
    struct Case {
        std::vector<std::string> words;
        const char* error;
    };
    const Case cases[] = {
        {{"event", "vendor", "107", "-", "orv0"}, "no \"vendor\" multicast group"},
        {{"event", "link", "orv0"}, "no link-notification group"},
    };
    for (const Case& c : cases) {
        test_support::run_result r = ctl(c.words);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
}

TEST_F(sim_events, unknown_interface_is_refused)
{
    start();
    test_support::run_result r = ctl({"event", "vendor", "107", "-", "eth7"});
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_NE(r.err.find("no interface \"eth7\""), std::string::npos) << r.err;
}

TEST_F(sim_events, link_notifications_on_the_link_group)
{
    start();
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_USERSOCK);
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    // nl_groups is a bit mask with group n at bit n - 1, so group 5 is 1 << 4 = 0x10. The bind
    // joins the group, and so must precede the command that sends the notification.
    addr.nl_groups = 1u << (5 - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(ctl({"event", "link", "orv1"}).exit_status, 0);

    uint8_t buf[512];
    sockaddr_nl src{};
    socklen_t len = sizeof(src);
    ssize_t n = recvfrom(fd, buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&src), &len);
    close(fd);
    // The length check covers the netlink header and the ifinfomsg, which are read in place from
    // here on.
    ASSERT_GT(n, static_cast<ssize_t>(NLMSG_LENGTH(sizeof(ifinfomsg))));
    EXPECT_EQ(src.nl_pid, port_);
    auto* hdr = reinterpret_cast<nlmsghdr*>(buf);
    EXPECT_EQ(hdr->nlmsg_type, RTM_NEWLINK);
    auto* ifi = static_cast<ifinfomsg*>(NLMSG_DATA(hdr));
    EXPECT_EQ(ifi->ifi_index, 103);
    EXPECT_EQ(ifi->ifi_flags & (IFF_UP | IFF_RUNNING), static_cast<unsigned>(IFF_UP | IFF_RUNNING));
    auto* rta = IFLA_RTA(ifi);
    int rest = static_cast<int>(IFLA_PAYLOAD(hdr));
    // RTA_OK confirms that the first attribute fits in the bytes left before its type and text are
    // read. Only this first one is examined, so the name has to lead the attributes.
    ASSERT_TRUE(RTA_OK(rta, rest));
    EXPECT_EQ(rta->rta_type, IFLA_IFNAME);
    EXPECT_STREQ(static_cast<const char*>(RTA_DATA(rta)), "orv1");
}

TEST_F(sim_events, vap_down_and_up_send_its_link_notification)
{
    start();
    int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_USERSOCK);
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_groups = 1u << (5 - 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    // Each round sends one command and takes one message, so the message read belongs to the state
    // just set: "down" must clear both flags and "up" must set both.
    for (const char* state : {"down", "up"}) {
        ASSERT_EQ(ctl({"vap", "orv1", state}).exit_status, 0);
        uint8_t buf[512];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        ASSERT_GT(n, static_cast<ssize_t>(NLMSG_LENGTH(sizeof(ifinfomsg))));
        auto* hdr = reinterpret_cast<nlmsghdr*>(buf);
        EXPECT_EQ(hdr->nlmsg_type, RTM_NEWLINK);
        auto* ifi = static_cast<ifinfomsg*>(NLMSG_DATA(hdr));
        EXPECT_EQ(ifi->ifi_index, 103);
        EXPECT_EQ(ifi->ifi_flags & (IFF_UP | IFF_RUNNING),
                  strcmp(state, "up") == 0 ? static_cast<unsigned>(IFF_UP | IFF_RUNNING) : 0u)
            << state;
    }
    close(fd);
}

}  // namespace
