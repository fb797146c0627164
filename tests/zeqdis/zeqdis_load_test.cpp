// zeqdis under load (root only, a network namespace of its own, loopback):
// a server and a client each take a stream of random and mutated discovery
// datagrams mixed with valid ones. The server must answer exactly the
// requests, the client report exactly the differing responses, and neither
// may keep memory or descriptors from the load.
// ZEQDIS_LOAD_DATAGRAMS sets the count (scripts/load runs 100,000).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base64.h"
#include "skip.h"
#include "test_support.h"
#include "zeqdis_netns.h"
#include "zeqdis_packet.h"

namespace {

using zeqdis_test::daemon_in_netns;
using zeqdis_test::fake_hotplug;
using zeqdis_test::hotplug_line;
using zeqdis_test::ipv4_address;
using zeqdis_test::netns;
using zeqdis_test::udp_socket;
using zeqdis_test::udp_socket_in;

constexpr int kWaitMs = 10000;
// Heap pages touched for the first time; the load itself must leave none.
constexpr long kRssBoundKb = 512;
const char kNoMac[] = "00:00:00:00:00:00";   // lo's hardware address

size_t datagram_count(size_t fallback)
{
    const char* text = getenv("ZEQDIS_LOAD_DATAGRAMS");
    return text != nullptr && atol(text) > 0 ? static_cast<size_t>(atol(text)) : fallback;
}

zeqdis_values values(int port)
{
    zeqdis_values v;
    v.ip = "127.0.0.1";
    v.mac = kNoMac;
    v.has_proto = true;
    v.proto = "web";
    v.port = port;
    return v;
}

std::string base64(const std::string& text)
{
    return base64_encode(text.data(), text.size());
}

// One datagram and whether the receiver must act on it (the server
// answers, the client reports).
struct datagram {
    std::string bytes;
    bool acted_on;
};

// Random and mutated datagrams, each with the verdict the layout gives it.
class hostile {
public:
    explicit hostile(unsigned seed) : rng_(seed) {}

    // For a server: requests in many shapes among the refused ones.
    datagram for_server()
    {
        std::string req = zeqdis_encode_request();
        switch (pick(11)) {
        case 0:
            return {garbage(), false};
        case 1:
            return {req, true};
        case 2:   // the version is not looked at
            req[4] = static_cast<char>(pick(256));
            return {req, true};
        case 3:
            return {req.substr(0, pick(ZEQDIS_HEADER_LEN)), false};
        case 4:
            req[pick(4)] ^= static_cast<char>(1 + pick(255));
            return {req, false};
        case 5:
            return {zeqdis_encode(other_type(), random_bytes(pick(200))), false};
        case 6:   // a request may carry a payload that checks out
            return {zeqdis_encode(ZEQDIS_TYPE_REQUEST, random_bytes(1 + pick(200))), true};
        case 7:
            return {bad_checksum(zeqdis_encode(ZEQDIS_TYPE_REQUEST, random_bytes(1 + pick(200)))), false};
        case 8:
            return {longer_than_sent(zeqdis_encode(ZEQDIS_TYPE_REQUEST, random_bytes(pick(200)))), false};
        case 9:   // cut by the 1024-byte receive, so shorter than it says
            return {zeqdis_encode(ZEQDIS_TYPE_REQUEST, random_bytes(ZEQDIS_DATAGRAM_MAX)), false};
        default:   // no payload announced: what follows the header is not read
            return {req + random_bytes(1 + pick(100)), true};
        }
    }

    // For a client that has accepted values(1): nothing here is a new
    // response, so nothing may be reported.
    datagram for_client()
    {
        switch (pick(8)) {
        case 0:
            return {garbage(), false};
        case 1:
            return {zeqdis_encode_request(), false};
        case 2:
            return {zeqdis_encode_response(values(1)), false};   // the same again
        case 3:
            return {bad_checksum(zeqdis_encode_response(values(2))), false};
        case 4:
            return {longer_than_sent(zeqdis_encode_response(values(2))), false};
        case 5:
            return {response_with(random_bytes(pick(300))), false};
        case 6:
            return {response_with(base64(random_json())), false};
        default:
            return {response_with(base64(json_missing_a_key())), false};
        }
    }

private:
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

    std::string random_bytes(size_t n)
    {
        std::string out(n, '\0');
        for (char& c : out) {
            c = static_cast<char>(pick(256));
        }
        return out;
    }

    // Never the first byte of the magic, so never a packet by chance.
    std::string garbage()
    {
        std::string out = random_bytes(pick(1100));
        if (!out.empty() && static_cast<uint8_t>(out[0]) == 0xFE) {
            out[0] = 0;
        }
        return out;
    }

    uint8_t other_type()
    {
        uint8_t t = static_cast<uint8_t>(pick(256));
        return t == ZEQDIS_TYPE_REQUEST ? 0 : t;
    }

    std::string bad_checksum(std::string d)
    {
        d[10 + pick(4)] ^= static_cast<char>(1 + pick(255));
        return d;
    }

    // The length field says more than came: by one, or by nearly 4 GiB.
    std::string longer_than_sent(std::string d)
    {
        uint32_t len = static_cast<uint32_t>(d.size() - ZEQDIS_HEADER_LEN);
        uint32_t said = pick(2) ? len + 1 : 0xFFFFFFFFu - static_cast<uint32_t>(pick(16));
        for (int i = 0; i < 4; i++) {
            d[6 + i] = static_cast<char>(said >> (24 - 8 * i));
        }
        return d;
    }

    std::string response_with(const std::string& payload) { return zeqdis_encode(ZEQDIS_TYPE_RESPONSE, payload); }

    std::string random_json()
    {
        const char* shapes[] = {"[1,2,3]", "\"text\"", "42", "null", "{", "{\"ip\":}", "{}"};
        return shapes[pick(sizeof(shapes) / sizeof(shapes[0]))];
    }

    std::string json_missing_a_key()
    {
        const char* keys[] = {"\"ip\":\"127.0.0.1\"", "\"mac\":\"00:00:00:00:00:00\"", "\"proto\":\"web\"",
                              "\"port\":7", "\"force\":0"};
        size_t left_out = pick(5);
        std::string text = "{";
        for (size_t i = 0; i < 5; i++) {
            if (i != left_out) {
                text += (text.size() > 1 ? "," : "") + std::string(keys[i]);
            }
        }
        return text + "}";
    }

    std::mt19937 rng_;
};

struct zeqdis_load : ::testing::Test {
    test_support::temp_dir dir;
    fake_hotplug hotplug;
    std::unique_ptr<netns> ns;
    const sockaddr_in daemon_addr = ipv4_address("127.0.0.1", ZEQDIS_PORT);

    void SetUp() override
    {
        if (!test_support::can_make_network_namespaces()) {
            GTEST_SKIP() << "needs root with network namespaces: the daemon takes port 32200 of its own";
        }
        QON_SKIP_UNLESS(test_support::can_become_subreaper(),
                        "PR_SET_CHILD_SUBREAPER (the test adopts the detached daemon)");
        ns = std::make_unique<netns>("ld");
        ASSERT_TRUE(ns->ok());
    }

    std::unique_ptr<daemon_in_netns> start(const std::vector<std::string>& options)
    {
        std::vector<std::string> argv{ZEQDIS_BIN, "-i", "lo"};
        argv.insert(argv.end(), options.begin(), options.end());
        auto d = std::make_unique<daemon_in_netns>(
            *ns, argv, std::vector<std::string>{"HOTPLUG_CALL=" + hotplug.path(), "UBUS_SOCKET=" + dir.path() + "/nobus"});
        EXPECT_EQ(d->launch_status(), 0) << d->output();
        EXPECT_GT(d->pid(), 0);
        return d;
    }

    std::unique_ptr<udp_socket> socket() const
    {
        auto s = udp_socket_in(*ns, "127.0.0.1", 0);
        EXPECT_TRUE(s && s->fd >= 0);
        return s;
    }
};

// Every 16 hostile datagrams a checker's request must be answered; since
// the server reads in order, the hostile sender's answers are then all in.
TEST_F(zeqdis_load, a_server_answers_exactly_the_requests_and_keeps_nothing)
{
    auto server = start({"-P", "web", "-p", "80"});
    ASSERT_GT(server->pid(), 0);
    auto sender = socket();
    auto checker = socket();
    ASSERT_TRUE(sender && checker);
    const std::string answer = zeqdis_encode_response(values(80));
    auto ask = [&](const udp_socket& s) {
        std::string got;
        return s.send_to(zeqdis_encode_request(), daemon_addr) && s.receive(&got, kWaitMs) && got == answer;
    };
    ASSERT_TRUE(ask(*checker));
    test_support::process_usage before = test_support::usage_of(server->pid());

    const size_t count = datagram_count(20000);
    hostile gen(7);
    size_t expected = 0;
    size_t answered = 0;
    size_t wrong = 0;
    size_t checks_lost = 0;
    size_t checks = 0;
    for (size_t i = 1; i <= count; i++) {
        datagram d = gen.for_server();
        ASSERT_TRUE(sender->send_to(d.bytes, daemon_addr));
        expected += d.acted_on ? 1 : 0;
        if (i % 16 != 0 && i != count) {
            continue;
        }
        checks++;
        checks_lost += ask(*checker) ? 0 : 1;
        for (std::string got; sender->receive(&got, 0);) {
            answered++;
            wrong += got == answer ? 0 : 1;
        }
    }
    test_support::process_usage after = test_support::usage_of(server->pid());
    printf("server: %zu datagrams, %zu requests among them answered of %zu; checker %zu asked, %zu lost\n", count,
           answered, expected, checks, checks_lost);
    EXPECT_EQ(checks_lost, 0u);
    EXPECT_EQ(answered, expected);
    EXPECT_EQ(wrong, 0u);
    EXPECT_TRUE(test_support::usage_within("zeqdis server", before, after, kRssBoundKb));
    EXPECT_EQ(server->stop(), 0);
}

// The client reports its first response and each one that differs from
// it; every 64 hostile datagrams one such response with a port of its own
// must show up in the hotplug log, and nothing else ever may.
TEST_F(zeqdis_load, a_client_reports_exactly_the_differing_responses_and_keeps_nothing)
{
    auto client = start({"-c"});
    ASSERT_GT(client->pid(), 0);
    auto sender = socket();
    ASSERT_TRUE(sender);
    std::set<std::string> expected;
    auto report = [&](int port) {
        expected.insert(hotplug_line(kNoMac, "127.0.0.1", port, "web", 0));
        return sender->send_to(zeqdis_encode_response(values(port)), daemon_addr) &&
               test_support::eventually([&] { return hotplug.calls().size() >= expected.size(); }, kWaitMs);
    };
    ASSERT_TRUE(report(1));
    test_support::process_usage before = test_support::usage_of(client->pid());

    const size_t count = datagram_count(10000);
    hostile gen(11);
    size_t reports_lost = 0;
    int port = 1;
    for (size_t i = 1; i <= count; i++) {
        ASSERT_TRUE(sender->send_to(gen.for_client().bytes, daemon_addr));
        if (i % 64 == 0 || i == count) {
            reports_lost += report(++port) ? 0 : 1;
        }
    }
    test_support::process_usage after = test_support::usage_of(client->pid());
    std::vector<std::string> calls = hotplug.calls();
    std::set<std::string> seen(calls.begin(), calls.end());
    printf("client: %zu datagrams, %zu differing responses, %zu reports (%zu lost)\n", count, expected.size(),
           calls.size(), reports_lost);
    EXPECT_EQ(reports_lost, 0u);
    EXPECT_EQ(calls.size(), expected.size());
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(test_support::usage_within("zeqdis client", before, after, kRssBoundKb));
    EXPECT_EQ(client->stop(), 0);
}

}  // namespace
