/*
 * Checks the layer that sends driver traffic either to the real system or to a simulator described
 * by a directory. WIFISIM_DIR selects the simulator, and files such as port, link_group and
 * ifindex in a seam_dir tell the code whom to talk to. raw_peer sockets play the simulator and a
 * stranger, so the tests can show that only messages from the port in the file get through. Log
 * lines are collected in `logged`, which the fixture empties before each test.
 */
#include "drvseam.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <netlink/handlers.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "seam_env.h"
#include "skip.h"
#include "wifisim_client.h"

namespace {

// Global because the log hook is a plain function pointer and cannot carry a fixture along.
std::vector<std::string> logged;

void capture_log(const char* line)
{
    logged.emplace_back(line);
}

// A raw USERSOCK socket with a kernel-assigned port: plays the simulator or
// an intruder.
struct raw_peer {
    int fd = -1;
    uint32_t port = 0;

    raw_peer()
    {
        fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_USERSOCK);
        sockaddr_nl addr{};
        addr.nl_family = AF_NETLINK;
        // Binding with port 0 lets the kernel choose a free one, so several peers can live in one
        // process; getsockname then tells which it was.
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        socklen_t len = sizeof(addr);
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        port = addr.nl_pid;
    }
    ~raw_peer() { close(fd); }

    // Sends one message of TYPE to a port or, with GROUP, to a group.
    void send_to(uint32_t to_port, uint16_t type, uint32_t group = 0) const
    {
        // The message is a bare header of 16 bytes without a payload; the receivers here look at
        // its sender and length.
        nlmsghdr hdr{};
        hdr.nlmsg_len = sizeof(hdr);
        hdr.nlmsg_type = type;
        sockaddr_nl dst{};
        dst.nl_family = AF_NETLINK;
        dst.nl_pid = to_port;
        // Groups are numbered from 1 but addressed by bit: group 5 becomes 1 << 4, or 16. Group 0
        // stands for none and leaves the mask empty.
        dst.nl_groups = group ? 1u << (group - 1) : 0;
        // A group send also tries the unicast part to port 0, which no
        // USERSOCK socket holds; the group delivery is what counts.
        sendto(fd, &hdr, sizeof(hdr), 0, reinterpret_cast<sockaddr*>(&dst), sizeof(dst));
    }
};

class seam_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        logged.clear();
        drvseam_set_log(capture_log);
    }
    // Takes the hook out again, so lines logged outside these tests do not end up in `logged`.
    void TearDown() override { drvseam_set_log(nullptr); }
};

TEST_F(seam_test, roots_are_the_systems_without_simulator)
{
    // The variable may be left over from an earlier test in the same process. Without it the port
    // is 0, which on netlink is the kernel.
    unsetenv("WIFISIM_DIR");
    EXPECT_EQ(drvseam_sim_dir(), "");
    EXPECT_EQ(drvseam_sysfs_root(), "/sys");
    EXPECT_EQ(drvseam_debugfs_root(), "/sys/kernel/debug");
    EXPECT_EQ(drvseam_driver_port(), 0u);
}

TEST_F(seam_test, roots_lie_in_the_simulator_directory)
{
    seam_dir dir;
    EXPECT_EQ(drvseam_sim_dir(), dir.path());
    EXPECT_EQ(drvseam_sysfs_root(), dir.path() + "/sys");
    EXPECT_EQ(drvseam_debugfs_root(), dir.path() + "/debug");
}

TEST_F(seam_test, names_resolve_through_the_simulated_tree)
{
    QON_SKIP_WITHOUT_USERSOCK();
    seam_dir dir;
    dir.add_interface("wifi0", 100);
    dir.add_interface("orv0", 101);
    // The number has to fill the whole line: "12x" counts as no index, not as 12.
    dir.write("sys/class/net/bad0/ifindex", "12x\n");
    dir.write("etc/ifindex", "7\n");

    struct Case {
        const char* name;
        unsigned index;
    };
    const Case cases[] = {
        {"wifi0", 100}, {"orv0", 101}, {"missing", 0}, {"bad0", 0},
        {"../../etc", 0}, {"", 0}, {"averylonginterfacename", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(drvseam_if_nametoindex(c.name), c.index) << c.name;
    }

    // The way back from index to name. Index 7 exists only in a file outside sys/class/net, so
    // finding it would mean that the search had left the interface directory; 0 is never a valid
    // index.
    char name[IF_NAMESIZE];
    ASSERT_NE(drvseam_if_indextoname(101, name), nullptr);
    EXPECT_STREQ(name, "orv0");
    EXPECT_EQ(drvseam_if_indextoname(7, name), nullptr);
    EXPECT_EQ(drvseam_if_indextoname(0, name), nullptr);
}

TEST_F(seam_test, names_are_the_kernels_without_simulator)
{
    unsetenv("WIFISIM_DIR");
    // Compared with the kernel's own answer instead of a fixed number, so the test does not depend
    // on the index lo has.
    EXPECT_EQ(drvseam_if_nametoindex("lo"), if_nametoindex("lo"));
    EXPECT_EQ(drvseam_if_nametoindex("no-such-if0"), 0u);
}

TEST_F(seam_test, connect_without_port_file_fails)
{
    seam_dir dir;
    nl_sock* sk = nl_socket_alloc();
    // The missing file is reported as a libnl error code, and the single log line names the file
    // that was looked for.
    EXPECT_EQ(drvseam_genl_connect(sk), -NLE_OBJ_NOTFOUND);
    nl_socket_free(sk);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("/port"), std::string::npos);
}

// Counts the messages that pass all of libnl's checks; a dropped message never gets here.
int count_valid(nl_msg*, void* arg)
{
    ++*static_cast<int*>(arg);
    return NL_OK;
}

// The sender check has to be in the callback set before messages are received. It drops a
// stranger's message before the VALID callback sees it and logs the stranger's port.
TEST_F(seam_test, messages_from_anyone_but_the_simulator_are_dropped)
{
    QON_SKIP_WITHOUT_USERSOCK();
    seam_dir dir;
    raw_peer sim;
    raw_peer intruder;
    dir.write("port", std::to_string(sim.port) + "\n");

    nl_cb* cb = nl_cb_alloc(NL_CB_DEFAULT);
    int valid = 0;
    drvseam_install_sender_check(cb);
    nl_cb_set(cb, NL_CB_VALID, NL_CB_CUSTOM, count_valid, &valid);
    // The raw messages carry sequence number 0, which libnl would refuse as unexpected. With that
    // check always passing, the sender decides alone.
    nl_cb_set(cb, NL_CB_SEQ_CHECK, NL_CB_CUSTOM, [](nl_msg*, void*) -> int { return NL_OK; }, nullptr);
    nl_sock* sk = nl_socket_alloc_cb(cb);
    ASSERT_EQ(drvseam_genl_connect(sk), 0);
    EXPECT_EQ(nl_socket_get_peer_port(sk), sim.port);
    EXPECT_EQ(drvseam_driver_port(), sim.port);

    uint32_t me = nl_socket_get_local_port(sk);
    // A netlink socket queues messages in order of arrival, so the first receive below gets the
    // intruder's and the second the simulator's.
    intruder.send_to(me, 0x30);
    sim.send_to(me, 0x31);
    nl_recvmsgs(sk, cb);  // the intruder's message
    EXPECT_EQ(valid, 0);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find(std::to_string(intruder.port)), std::string::npos);
    nl_recvmsgs(sk, cb);  // the simulator's message
    EXPECT_EQ(valid, 1);

    nl_socket_free(sk);
    // The socket holds a reference of its own to the callback set, given up by nl_socket_free;
    // this drops the one from nl_cb_alloc.
    nl_cb_put(cb);
}

TEST_F(seam_test, link_group_must_be_named)
{
    QON_SKIP_WITHOUT_USERSOCK();
    seam_dir dir;
    raw_peer sim;
    dir.write("port", std::to_string(sim.port));
    // The null entry stands for a missing file and must come first, since a file once written
    // stays for the later cases. 0 and 33 lie just outside 1 to 32, the groups that the 32 bit
    // mask can name.
    const char* bad_groups[] = {nullptr, "0", "33", "x"};
    for (const char* g : bad_groups) {
        if (g != nullptr) {
            dir.write("link_group", g);
        }
        int fd = drvseam_link_socket();
        ASSERT_GE(fd, 0);
        sockaddr_nl addr;
        int result = drvseam_link_bind(fd, &addr);
        // Saved at once, because the checks that follow may change errno.
        int err = errno;
        EXPECT_EQ(result, -1) << (g ? g : "(no file)");
        EXPECT_EQ(err, EINVAL);
        close(fd);
    }
}

TEST_F(seam_test, link_notifications_come_only_from_the_simulator)
{
    QON_SKIP_WITHOUT_USERSOCK();
    if (!wifisim_client::enter_private_netns()) {
        GTEST_SKIP() << "joining a USERSOCK group needs root and a network namespace of its own";
    }
    seam_dir dir;
    raw_peer sim;
    raw_peer intruder;
    dir.write("port", std::to_string(sim.port));
    dir.write("link_group", "5\n");

    int fd = drvseam_link_socket();
    ASSERT_GE(fd, 0);
    sockaddr_nl addr;
    ASSERT_EQ(drvseam_link_bind(fd, &addr), 0);
    EXPECT_EQ(addr.nl_groups, 1u << 4);

    // Both messages go to the same group, so the socket receives both. The intruder's comes first
    // and has to be logged and reported as 0, which is not an error: the next call still delivers
    // the simulator's.
    intruder.send_to(0, 0x10, 5);
    sim.send_to(0, 0x10, 5);
    char buf[256];
    EXPECT_EQ(drvseam_link_recv(fd, buf, sizeof(buf)), 0);
    EXPECT_EQ(logged.size(), 1u);
    EXPECT_EQ(drvseam_link_recv(fd, buf, sizeof(buf)), static_cast<ssize_t>(sizeof(nlmsghdr)));
    close(fd);
}

TEST_F(seam_test, spectral_socket_of_the_simulator_takes_a_port_of_its_own)
{
    QON_SKIP_WITHOUT_USERSOCK();
    seam_dir dir;
    raw_peer sim;
    dir.write("port", std::to_string(sim.port));
    int link_fd = drvseam_link_socket();
    ASSERT_GE(link_fd, 0);
    sockaddr_nl link_addr{};
    link_addr.nl_family = AF_NETLINK;
    // Another socket of this process takes a port first. A netlink port belongs to one socket at a
    // time, so the spectral socket has to come out with a different one.
    ASSERT_EQ(bind(link_fd, reinterpret_cast<sockaddr*>(&link_addr), sizeof(link_addr)), 0);

    int fd = drvseam_spectral_socket();
    ASSERT_GE(fd, 0);
    sockaddr_nl addr;
    ASSERT_EQ(drvseam_spectral_bind(fd, &addr), 0);
    EXPECT_NE(addr.nl_pid, 0u);
    EXPECT_EQ(addr.nl_groups, 0u);

    // The simulator learns the port from the socket's announcement.
    nlmsghdr hello{};
    sockaddr_nl from{};
    socklen_t from_len = sizeof(from);
    // Netlink puts a unicast message straight into the receiver's queue, so the announcement is
    // already there when the bind returns and MSG_DONTWAIT is enough.
    ASSERT_EQ(recvfrom(sim.fd, &hello, sizeof(hello), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &from_len),
              static_cast<ssize_t>(sizeof(hello)));
    EXPECT_EQ(from.nl_pid, addr.nl_pid);
    EXPECT_EQ(hello.nlmsg_type, NLMSG_NOOP);
    EXPECT_EQ(hello.nlmsg_flags, NLM_F_REQUEST);

    // The opposite direction: a message sent to the announced port must arrive on the spectral
    // socket.
    sim.send_to(addr.nl_pid, 0x10);
    char buf[64];
    EXPECT_EQ(recv(fd, buf, sizeof(buf), MSG_DONTWAIT), static_cast<ssize_t>(sizeof(nlmsghdr)));
    close(fd);
    close(link_fd);
}

TEST_F(seam_test, spectral_socket_without_a_simulator_port_is_bound_and_logged)
{
    QON_SKIP_WITHOUT_USERSOCK();
    seam_dir dir;
    int fd = drvseam_spectral_socket();
    ASSERT_GE(fd, 0);
    sockaddr_nl addr;
    // A missing port file does not fail the bind. The announcement has no one to go to, and one
    // log line says so.
    EXPECT_EQ(drvseam_spectral_bind(fd, &addr), 0);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("no simulator port"), std::string::npos);
    close(fd);
}

}  // namespace
