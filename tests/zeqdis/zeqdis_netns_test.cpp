// zeqdis as a program: servers and clients in network namespaces (root
// only), talking over loopback or over a veth pair named br-lan at both
// ends, with the real ubusd for the "zeqdis" object.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "skip.h"
#include "test_support.h"
#include "ubus_daemon.h"
#include "zeqdis_netns.h"
#include "zeqdis_packet.h"

namespace {

using test_support::child_process;
using test_support::run_program;
using test_support::temp_dir;
using zeqdis_test::daemon_in_netns;
using zeqdis_test::fake_hotplug;
using zeqdis_test::hotplug_line;
using zeqdis_test::ipv4_address;
using zeqdis_test::lan_pair;
using zeqdis_test::netns;
using zeqdis_test::udp_socket;
using zeqdis_test::udp_socket_in;

constexpr int kWaitMs = 10000;
// These must match what lan_pair::up() gives end a, because expected datagrams and hotplug lines
// are built from them.
const char kMacA[] = "02:00:00:00:0a:01";
const char kIpA[] = "192.168.250.1";

// A macro because GTEST_SKIP() returns from the function it stands in. Used in SetUp(), it keeps
// the test body from running.
#define SKIP_UNLESS_ROOT()                                                                          \
    if (!test_support::can_make_network_namespaces()) {                                             \
        GTEST_SKIP() << "needs root with network namespaces: zeqdis tests run in namespaces of their own"; \
    }

// A null proto stands for "not set", which is different from an empty text: has_proto carries the
// difference.
zeqdis_values values(const char* ip, const char* mac, const char* proto, int port, int force)
{
    zeqdis_values v;
    v.ip = ip;
    v.mac = mac;
    v.has_proto = proto != nullptr;
    v.proto = proto != nullptr ? proto : "";
    v.port = port;
    v.force = force;
    return v;
}

// Puts the program's path in front as argv[0]; exec_in() hands that to execve(), which does no
// PATH search.
std::vector<std::string> zeqdis(std::vector<std::string> args)
{
    args.insert(args.begin(), ZEQDIS_BIN);
    return args;
}

// Without this option the kernel refuses a send to a broadcast address.
void enable_broadcast(const udp_socket& s)
{
    int on = 1;
    setsockopt(s.fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
}

// Everything started with a bus socket that nobody serves, unless a test
// gives one.
struct zeqdis_world : ::testing::Test {
    temp_dir dir;
    fake_hotplug hotplug;

    std::string socket_path(const char* name) const { return dir.path() + "/" + name + ".sock"; }
    // The default "nobus" names a socket that no test starts a bus on. A test that wants a bus
    // passes the same short name here and to start_ubusd(), so both arrive at one path.
    std::vector<std::string> env(const char* bus = "nobus") const
    {
        return {"HOTPLUG_CALL=" + hotplug.path(), "UBUS_SOCKET=" + socket_path(bus)};
    }
    std::unique_ptr<test_support::ubus_daemon> start_ubusd(const char* name) const
    {
        auto ubusd = std::make_unique<test_support::ubus_daemon>(socket_path(name));
        // EXPECT rather than ASSERT, as ASSERT needs a function returning void; the daemon is
        // returned even when it is not ready.
        EXPECT_TRUE(ubusd->ready());
        return ubusd;
    }
};

// ---------------------------------------------------------- without root

TEST(zeqdis_program, start_up_failures_end_before_detaching)
{
    // An unknown option, an option lacking its value and an interface that does not exist. Status
    // 1 is seen by run_program() because the process it started is the one that fails. The last
    // text stops at ": ", leaving whatever follows it uncompared.
    const struct {
        std::vector<std::string> args;
        const char* err;
    } rows[] = {
        {{"-x"}, "Usage: " ZEQDIS_BIN " [options]\nOptions:\n -i:\t\t\tinterface\n\n"},
        {{"-c", "-p"}, "Usage: " ZEQDIS_BIN " [options]"},
        {{"-i", "nosuchif0"}, "SO_BINDTODEVICE failed!\n: "},
    };
    for (const auto& row : rows) {
        auto r = run_program(zeqdis(row.args));
        EXPECT_EQ(r.exit_status, 1) << row.args[0];
        EXPECT_NE(r.err.find(row.err), std::string::npos) << r.err;
    }
}

// ---------------------------------------------------------- loopback

struct zeqdis_loopback : zeqdis_world {
    // Declared before the server so that it is destroyed after it: the daemon is killed first,
    // then its namespace is deleted.
    std::unique_ptr<netns> private_ns;
    std::unique_ptr<daemon_in_netns> server;
    const sockaddr_in server_addr = ipv4_address("127.0.0.1", ZEQDIS_PORT);

    // Valid only after SetUp() has made the namespace.
    const netns& ns() const { return *private_ns; }
    void SetUp() override
    {
        SKIP_UNLESS_ROOT();
        QON_SKIP_UNLESS(test_support::can_become_subreaper(),
                        "PR_SET_CHILD_SUBREAPER (the test adopts the detached daemon)");
        private_ns = std::make_unique<netns>("lo");
        ASSERT_TRUE(ns().ok());
        server = std::make_unique<daemon_in_netns>(ns(), zeqdis({"-i", "lo", "-P", "web", "-p", "80"}), env());
        // Status 0 says that the launcher exited well; the pid check after it says that the
        // detached process was found as well.
        ASSERT_EQ(server->launch_status(), 0) << server->output();
        ASSERT_GT(server->pid(), 0);
    }
};

TEST_F(zeqdis_loopback, answers_requests_and_ends_on_sigterm)
{
    // Port 0 lets the system choose a free port, as the server holds ZEQDIS_PORT in this
    // namespace.
    auto peer = udp_socket_in(ns(), "127.0.0.1", 0);
    ASSERT_TRUE(peer && peer->fd >= 0);
    ASSERT_TRUE(peer->send_to(zeqdis_encode_request(), server_addr));
    std::string answer;
    ASSERT_TRUE(peer->receive(&answer, kWaitMs));
    // The address and the all-zero MAC are those of the loopback interface given with -i; force is
    // 0 because no -f was given.
    EXPECT_EQ(answer, zeqdis_encode_response(values("127.0.0.1", "00:00:00:00:00:00", "web", 80, 0)));
    // Without a bus daemon it says so and serves on.
    EXPECT_TRUE(server->wait_for_output("Failed to connect to ubus\n", kWaitMs)) << server->output();
    // Status 0 shows that the server handles SIGTERM and exits by itself; being killed by the
    // signal would give -1.
    EXPECT_EQ(server->stop(), 0);
}

TEST_F(zeqdis_loopback, malformed_datagrams_get_no_answer_and_the_server_goes_on)
{
    // The rows are damaged copies of good datagrams. The header has 14 bytes: magic at 0 to 3,
    // version at 4, type at 5, length at 6 to 9 and checksum at 10 to 13.
    std::string req = zeqdis_encode_request();
    std::string bad_magic = req;
    bad_magic[1] = 0;
    std::string all_ones = req;
    all_ones.replace(6, 4, "\xFF\xFF\xFF\xFF");
    std::string bad_crc = zeqdis_encode(ZEQDIS_TYPE_REQUEST, "AAAA");
    // Flipping one bit guarantees a different checksum, whatever the right one is.
    bad_crc[13] ^= 0x40;
    // 13 bytes is one short of a header, and 17 is a full header with 3 of its 4 payload bytes.
    // The response row is well formed but is not something a server answers.
    const std::string rows[] = {req.substr(0, 13),
                                bad_magic,
                                all_ones + "AAAA",
                                zeqdis_encode(ZEQDIS_TYPE_REQUEST, "AAAA").substr(0, 17),
                                bad_crc,
                                zeqdis_encode_response(values("10.0.0.9", kMacA, "web", 80, 0)),
                                std::string(1500, '\xFE')};
    auto sender = udp_socket_in(ns(), "127.0.0.1", 0);
    auto checker = udp_socket_in(ns(), "127.0.0.1", 0);
    ASSERT_TRUE(sender && checker && sender->fd >= 0 && checker->fd >= 0);
    for (const std::string& bad : rows) {
        ASSERT_TRUE(sender->send_to(bad, server_addr));
        // The server reads its datagrams in order, so once the checker's
        // request is answered, any answer to the bad one would be there.
        ASSERT_TRUE(checker->send_to(req, server_addr));
        std::string answer;
        ASSERT_TRUE(checker->receive(&answer, kWaitMs)) << bad.size();
        // A timeout of 0 just looks at what has already arrived, so seven rows cost no waiting.
        EXPECT_FALSE(sender->receive(&answer, 0)) << "answered a bad datagram of " << bad.size() << " bytes";
    }
    // The version byte is not looked at: a request is a request.
    std::string other_version = req;
    other_version[4] = 2;
    ASSERT_TRUE(sender->send_to(other_version, server_addr));
    std::string answer;
    EXPECT_TRUE(sender->receive(&answer, kWaitMs));
    EXPECT_EQ(server->stop(), 0);
}

TEST_F(zeqdis_loopback, second_server_on_the_port_fails_with_status_1)
{
    // Same namespace, same port: the fixture's server already holds it. The failure comes before
    // detaching, hence a status from the launcher and its message in the output file.
    daemon_in_netns second(ns(), zeqdis({"-i", "lo"}), env());
    EXPECT_EQ(second.launch_status(), 1);
    EXPECT_NE(second.output().find("bind error!\n: Address already in use"), std::string::npos) << second.output();
}

// ---------------------------------------------------------- over the LAN

struct zeqdis_lan : zeqdis_world {
    // Daemons and sockets are locals of the tests, so they are gone before the fixture removes the
    // namespaces.
    std::unique_ptr<lan_pair> lan_;

    const netns& a() const { return lan_->a; }
    const netns& b() const { return lan_->b; }
    void SetUp() override
    {
        SKIP_UNLESS_ROOT();
        QON_SKIP_UNLESS(test_support::can_become_subreaper(),
                        "PR_SET_CHILD_SUBREAPER (the test adopts the detached daemon)");
        lan_ = std::make_unique<lan_pair>();
        ASSERT_TRUE(lan_->up());
    }
};

// Exact comparison of the hotplug calls checks the count too: one line for the first server, and
// one more for a server that differs from it in the port alone (81 instead of 80).
TEST_F(zeqdis_lan, client_reports_server_and_every_differing_one)
{
    // Started before the server, so that it is listening when the start-up announcement is sent.
    daemon_in_netns client(b(), zeqdis({"-c"}), env());
    ASSERT_EQ(client.launch_status(), 0) << client.output();
    {
        // The server's start-up announcement reaches the client at once.
        daemon_in_netns server(a(), zeqdis({"-P", "web", "-p", "80", "-f", "1"}), env());
        ASSERT_EQ(server.launch_status(), 0) << server.output();
        const std::vector<std::string> first{hotplug_line(kMacA, kIpA, 80, "web", 1)};
        ASSERT_TRUE(test_support::eventually([&] { return hotplug.calls() == first; }, kWaitMs));

        // A request broadcast on the LAN is answered to its sender.
        auto asker = udp_socket_in(b(), "192.168.250.2", 0);
        ASSERT_TRUE(asker && asker->fd >= 0);
        enable_broadcast(*asker);
        ASSERT_TRUE(asker->send_to(zeqdis_encode_request(), ipv4_address("255.255.255.255", ZEQDIS_PORT)));
        std::string answer;
        ASSERT_TRUE(asker->receive(&answer, kWaitMs));
        EXPECT_EQ(answer, zeqdis_encode_response(values(kIpA, kMacA, "web", 80, 1)));
        // The first server must release the port before the next one starts in the same namespace.
        EXPECT_EQ(server.stop(), 0);
    }
    daemon_in_netns other(a(), zeqdis({"-P", "web", "-p", "81", "-f", "1"}), env());
    ASSERT_EQ(other.launch_status(), 0) << other.output();
    const std::vector<std::string> both{hotplug_line(kMacA, kIpA, 80, "web", 1), hotplug_line(kMacA, kIpA, 81, "web", 1)};
    EXPECT_TRUE(test_support::eventually([&] { return hotplug.calls() == both; }, kWaitMs));
    EXPECT_EQ(client.stop(), 0);
}

TEST_F(zeqdis_lan, bus_send_broadcasts_an_announcement)
{
    SKIP_UNLESS_UBUS_USABLE();
    // A Unix socket with a path is reached through the file system, so the bus can run outside the
    // namespace of the daemon that uses it.
    auto ubusd = start_ubusd("a");
    // Stands in for a client on the port that announcements go to, and is opened before the server
    // so that the first one is not missed.
    auto listener = udp_socket_in(b(), "0.0.0.0", ZEQDIS_PORT);
    ASSERT_TRUE(listener && listener->fd >= 0);
    daemon_in_netns server(a(), zeqdis({"-f", "3"}), env("a"));
    ASSERT_EQ(server.launch_status(), 0) << server.output();
    // Without -P and -p the announcement carries neither proto nor port.
    const std::string announcement = zeqdis_encode_response(values(kIpA, kMacA, nullptr, 0, 3));
    std::string got;
    // The start-up announcement has to be taken off the socket first, or the receive after "send"
    // would be satisfied by it.
    ASSERT_TRUE(listener->receive(&got, kWaitMs));
    EXPECT_EQ(got, announcement);

    // Repeated because the daemon may not have registered its object on the bus yet.
    ASSERT_TRUE(test_support::eventually([&] { return ubusd->call("zeqdis", "send").exit_status == 0; }, kWaitMs));
    ASSERT_TRUE(listener->receive(&got, kWaitMs));
    EXPECT_EQ(got, announcement);
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(zeqdis_lan, bus_request_broadcasts_a_request_and_survives_a_bus_restart)
{
    SKIP_UNLESS_UBUS_USABLE();
    auto ubusd = start_ubusd("b");
    // The test plays the server.
    auto server = udp_socket_in(a(), "0.0.0.0", ZEQDIS_PORT);
    ASSERT_TRUE(server && server->fd >= 0);
    daemon_in_netns client(b(), zeqdis({"-c"}), env("b"));
    ASSERT_EQ(client.launch_status(), 0) << client.output();
    ASSERT_TRUE(test_support::eventually([&] { return ubusd->call("zeqdis", "request").exit_status == 0; }, kWaitMs));
    std::string got;
    ASSERT_TRUE(server->receive(&got, kWaitMs));
    EXPECT_EQ(got, zeqdis_encode_request());

    ubusd->stop();
    // Waiting for this message proves that the client noticed the loss; if the bus came back
    // earlier, the retry would not be tested.
    ASSERT_TRUE(client.wait_for_output("failed to reconnect, trying again in 2 seconds\n", kWaitMs)) << client.output();
    ubusd->start();
    ASSERT_TRUE(ubusd->ready());
    ASSERT_TRUE(client.wait_for_output("reconnected to ubus, new id: ", kWaitMs)) << client.output();
    EXPECT_TRUE(ubusd->has_object("zeqdis"));
    // One call without a retry is enough here, as the client has reported its new id and the
    // object is on the bus.
    EXPECT_EQ(ubusd->call("zeqdis", "request").exit_status, 0);
    ASSERT_TRUE(server->receive(&got, kWaitMs));
    EXPECT_EQ(got, zeqdis_encode_request());
    EXPECT_EQ(client.stop(), 0);
}

}  // namespace
