/*
 * Exercises zeqdis within one process: option parsing, a server's answers, a client's reaction to
 * responses, the request timer and the hotplug run. The fixtures put a loopback socket's
 * descriptor into a zeqdis_state and pass datagrams straight to zeqdis_handle_datagram, so the
 * event loop itself is not run; a second socket plays the other party and shows what was sent.
 * Hotplug runs are real child processes of a fake program and have to be waited for before its log
 * is read. HOTPLUG_CALL and the uloop state are process-wide, so tests that set them up also take
 * them down.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "spawn_process.h"
#include "skip.h"
#include "zeqdis.h"
#include "zeqdis_test_support.h"

namespace {

using zeqdis_test::fake_hotplug;
using zeqdis_test::hotplug_line;
using zeqdis_test::udp_socket;

// The pointer lives only as long as the string. A temporary lasts to the end of the full
// expression, which is why bytes(zeqdis_encode_request()) may be passed directly in a call.
const uint8_t* bytes(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

// Waits for every child of the test to end; returns how many there were.
int reap_children()
{
    int n = 0;
    for (;;) {
        pid_t pid = waitpid(-1, nullptr, 0);
        if (pid > 0) {
            // Once no child is left, waitpid fails with ECHILD and the count is returned. EINTR
            // only means that a signal cut the wait short, so the loop tries again.
            n++;
        } else if (errno != EINTR) {
            return n;
        }
    }
}

// MAC and protocol are fixed here, so two results differ only in address, port and force unless a
// test changes them afterwards.
zeqdis_values values(const char* ip, int port, int force)
{
    zeqdis_values v;
    v.ip = ip;
    v.mac = "02:00:00:00:0a:01";
    v.has_proto = true;
    v.proto = "web";
    v.port = port;
    v.force = force;
    return v;
}

// -------------------------------------------------------------- command line

struct options_case {
    const char* name;
    std::vector<std::string> args;
    int status;  // -1: go on
    // From here to force, the expected settings are compared only in rows whose status is -1.
    const char* ifname;
    bool client;
    bool has_proto;
    const char* proto;
    int port;
    int force;
    // Searched for as a substring of stderr, so a row may give just a part of the message.
    const char* err;
};

class zeqdis_options : public ::testing::TestWithParam<options_case> {};

TEST_P(zeqdis_options, parse)
{
    const options_case& c = GetParam();
    std::vector<std::string> args{"zeqdis"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // argv points into the strings' own buffers. The loop must go by reference, and args must not
    // be resized after it, or the parser would read freed memory.
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    // As for main, argv ends in a null pointer that argc does not count; argc is taken from args,
    // not argv.
    argv.push_back(nullptr);
    zeqdis_settings s;
    ::testing::internal::CaptureStderr();
    int status = zeqdis_parse_options(static_cast<int>(args.size()), argv.data(), &s);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, c.status);
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
    if (c.status == -1) {
        EXPECT_EQ(s.ifname, c.ifname);
        EXPECT_EQ(s.client, c.client);
        EXPECT_EQ(s.answer.has_proto, c.has_proto);
        EXPECT_EQ(s.answer.proto, c.proto);
        EXPECT_EQ(s.answer.port, c.port);
        EXPECT_EQ(s.answer.force, c.force);
    }
}

const char kUsage[] = "Usage: zeqdis [options]\nOptions:\n -i:\t\t\tinterface\n\n";

// Row names become part of the test names, so they must be unique and consist of letters, digits
// and underscores. In too_long_interface the second name has 16 characters, one more than an
// interface name can have beside its terminating null; the result stays eth1 because the first -i
// was already accepted. A force value beyond the range of int is expected to end up as INT_MAX.
INSTANTIATE_TEST_SUITE_P(
    table, zeqdis_options,
    ::testing::Values(
        options_case{"defaults", {}, -1, "br-lan", false, false, "", 0, 0, ""},
        options_case{"client", {"-c"}, -1, "br-lan", true, false, "", 0, 0, ""},
        options_case{"all_values", {"-i", "eth1", "-P", "web", "-p", "80", "-f", "2"}, -1, "eth1", false, true,
                     "web", 80, 2, ""},
        options_case{"bad_interface_keeps_default", {"-i", "a/b\x01"}, -1, "br-lan", false, false, "", 0, 0,
                     "zeqdis: invalid interface name \"a/b\\x01\", keeping \"br-lan\"\n"},
        options_case{"too_long_interface", {"-i", "eth1", "-i", "sixteen-chars-xx"}, -1, "eth1", false, false, "", 0,
                     0, "invalid interface name"},
        options_case{"unknown_option", {"-x"}, 1, "", false, false, "", 0, 0, kUsage},
        options_case{"missing_value", {"-p"}, 1, "", false, false, "", 0, 0, kUsage},
        // Numbers are read by their leading decimal number, as strtol reads them.
        options_case{"port_with_a_unit", {"-p", "80x"}, -1, "br-lan", false, false, "", 80, 0, ""},
        options_case{"port_not_a_number", {"-p", "web"}, -1, "br-lan", false, false, "", 0, 0, ""},
        options_case{"force_signed", {"-f", " -3"}, -1, "br-lan", false, false, "", 0, -3, ""},
        options_case{"force_out_of_range", {"-f", "99999999999"}, -1, "br-lan", false, false, "", 0, INT_MAX, ""}),
    [](const auto& row) { return std::string(row.param.name); });

// ------------------------------------------------------------------ server

// A server on loopback: answers go back to the sender of each datagram.
struct zeqdis_server : ::testing::Test {
    udp_socket server_sock;
    udp_socket peer;
    zeqdis_state st;

    void SetUp() override
    {
        ASSERT_GE(server_sock.fd, 0);
        ASSERT_GE(peer.fd, 0);
        st.settings.ifname = "lo";
        st.settings.answer.has_proto = true;
        st.settings.answer.proto = "web";
        st.settings.answer.port = 80;
        // The state only borrows the descriptor; server_sock remains its owner and closes it.
        st.sock.watch.fd = server_sock.fd;
    }
};

TEST_F(zeqdis_server, answers_a_request_with_the_interface_values)
{
    // A request is 14 bytes long; the next test shows that its first 13 bytes alone get no answer.
    // Passing peer.addr as the sender is what directs the answer to peer.
    zeqdis_handle_datagram(&st, bytes(zeqdis_encode_request()), 14, &peer.addr);
    std::string answer;
    ASSERT_TRUE(peer.receive(&answer, 2000));
    zeqdis_values lo = values("127.0.0.1", 80, 0);
    lo.mac = "00:00:00:00:00:00";
    EXPECT_EQ(answer, zeqdis_encode_response(lo));
}

TEST_F(zeqdis_server, ignores_what_is_no_valid_request)
{
    std::string req = zeqdis_encode_request();
    std::string bad_magic = req;
    bad_magic[0] = 0;
    // One datagram per reason to be ignored: a byte too short, a changed first byte, a response
    // where a server expects a request, and type 3.
    const std::string ignored[] = {req.substr(0, 13), bad_magic, zeqdis_encode_response(values("10.0.0.1", 1, 0)),
                                   zeqdis_encode(3, "")};
    for (const std::string& d : ignored) {
        zeqdis_handle_datagram(&st, bytes(d), d.size(), &peer.addr);
        std::string answer;
        // The answer would be queued before the call returns (loopback).
        EXPECT_FALSE(peer.receive(&answer, 0)) << d.size();
    }
}

TEST_F(zeqdis_server, drops_the_answer_when_the_interface_has_no_address)
{
    // A name that no interface has makes the address lookup fail, so the handler must report it
    // and send nothing rather than a half-filled answer.
    st.settings.ifname = "nosuchif0";
    ::testing::internal::CaptureStderr();
    zeqdis_handle_datagram(&st, bytes(zeqdis_encode_request()), 14, &peer.addr);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("get mac addr failed!"), std::string::npos);
    std::string answer;
    EXPECT_FALSE(peer.receive(&answer, 0));
}

// ------------------------------------------------------------------ client

struct zeqdis_client : ::testing::Test {
    fake_hotplug hotplug;
    udp_socket client_sock;
    udp_socket server;  // where the client's broadcasts go
    zeqdis_state st;

    void SetUp() override
    {
        setenv("HOTPLUG_CALL", hotplug.path().c_str(), 1);
        // The loop must be initialised before zeqdis_start registers a timer with it.
        ASSERT_EQ(uloop_init(), 0);
        st.settings.client = true;
        st.sock.watch.fd = client_sock.fd;
        // Requests go to the second socket instead of a real broadcast address, so the test can
        // read them back.
        st.broadcast_to = server.addr;
    }
    void TearDown() override
    {
        // The timer and the watch are embedded in st, which dies with the fixture, so the loop
        // must let go of them first. For tests that never called zeqdis_start both calls have no
        // effect.
        uloop_timeout_cancel(&st.request_timer.timer);
        uloop_fd_delete(&st.sock.watch);
        uloop_done();
        unsetenv("HOTPLUG_CALL");
        // A child left over here would be counted by the next test's receive().
        reap_children();
    }
    // Hands the client one datagram; returns how many hotplug calls it made.
    int receive(const std::string& datagram)
    {
        // The child count equals the number of hotplug calls only because the client starts no
        // other programs here. Reaping blocks until the fake program has ended, so its log line is
        // written by the time this returns.
        zeqdis_handle_datagram(&st, bytes(datagram), datagram.size(), &server.addr);
        return reap_children();
    }
};

// Later responses are compared with the first complete one, not with the latest. Port 81 is
// therefore reported both times, while the return to port 80 is silent. The seven steps give
// 1+0+1+1+0+0+1 = 4 reports, matching the four log lines expected at the end.
TEST_F(zeqdis_client, reports_first_and_every_differing_response)
{
    const zeqdis_values first = values("192.168.1.1", 80, 0);
    zeqdis_values no_port = first;
    no_port.port = 0;
    const struct {
        zeqdis_values v;
        int reports;
    } steps[] = {
        {first, 1},
        {first, 0},                          // identical: not again
        {values("192.168.1.1", 81, 0), 1},   // differs from the first
        {values("192.168.1.1", 81, 0), 1},   // still differs from the first
        {first, 0},
        {no_port, 0},                        // not a complete response
        {values("192.168.1.2", 80, 1), 1},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(receive(zeqdis_encode_response(s.v)), s.reports) << s.v.ip << " " << s.v.port;
    }
    const std::string mac = "02:00:00:00:0a:01";
    EXPECT_EQ(hotplug.calls(), (std::vector<std::string>{hotplug_line(mac, "192.168.1.1", 80, "web", 0),
                                                         hotplug_line(mac, "192.168.1.1", 81, "web", 0),
                                                         hotplug_line(mac, "192.168.1.1", 81, "web", 0),
                                                         hotplug_line(mac, "192.168.1.2", 80, "web", 1)}));
}

TEST_F(zeqdis_client, ignores_requests_and_broken_responses)
{
    std::string bad_crc = zeqdis_encode_response(values("192.168.1.1", 80, 0));
    // The bit is flipped after encoding, so the rest of the datagram no longer agrees with it.
    bad_crc[10] ^= 0x01;
    for (const std::string& d : {zeqdis_encode_request(), bad_crc, zeqdis_encode(ZEQDIS_TYPE_RESPONSE, "@@@@")}) {
        EXPECT_EQ(receive(d), 0);
    }
    // A rejected response must not mark the server as found, since that would slow the requests
    // down to one every 30 s.
    EXPECT_FALSE(st.found);
    EXPECT_TRUE(hotplug.calls().empty());
}

// The timer was just set for `ms`: the loop's clock has moved on by a few
// milliseconds at most since.
template <int ms>
bool armed_for(const uloop_timeout* t)
{
    int64_t left = uloop_timeout_remaining64(const_cast<uloop_timeout*>(t));
    // For 5000 this accepts 4501 to 5000 ms, which leaves room for a slow machine yet cannot
    // confuse the 5 s and 30 s intervals. A timer that is not armed has -1 remaining and fails.
    return left <= ms && left > ms - 500;
}

TEST_F(zeqdis_client, asks_every_5_s_until_found_then_every_30_s)
{
    ASSERT_EQ(zeqdis_start(&st), 0);
    // Armed at start; nothing is sent before it fires.
    EXPECT_PRED1(armed_for<5000>, &st.request_timer.timer);
    std::string sent;
    EXPECT_FALSE(server.receive(&sent, 0));

    // Calling the callback by hand stands in for waiting 5 s. It must both send a request and arm
    // the timer again.
    st.request_timer.timer.cb(&st.request_timer.timer);
    ASSERT_TRUE(server.receive(&sent, 2000));
    EXPECT_EQ(sent, zeqdis_encode_request());
    EXPECT_PRED1(armed_for<5000>, &st.request_timer.timer);

    // The response arrives between two firings; the longer interval is checked after the next one.
    EXPECT_EQ(receive(zeqdis_encode_response(values("192.168.1.1", 80, 0))), 1);
    st.request_timer.timer.cb(&st.request_timer.timer);
    ASSERT_TRUE(server.receive(&sent, 2000));
    EXPECT_EQ(sent, zeqdis_encode_request());
    EXPECT_PRED1(armed_for<30000>, &st.request_timer.timer);
}

TEST(zeqdis_start, server_announces_itself_once)
{
    ASSERT_EQ(uloop_init(), 0);
    udp_socket server_sock;
    udp_socket lan;
    zeqdis_state st;
    st.settings.ifname = "lo";
    st.sock.watch.fd = server_sock.fd;
    st.broadcast_to = lan.addr;
    ASSERT_EQ(zeqdis_start(&st), 0);
    std::string sent;
    ASSERT_TRUE(lan.receive(&sent, 2000));
    zeqdis_values lo;
    lo.ip = "127.0.0.1";
    lo.mac = "00:00:00:00:00:00";
    EXPECT_EQ(sent, zeqdis_encode_response(lo));
    // uloop gives -1 for a timer that is not pending: a server sends its one announcement and asks
    // nothing periodically.
    EXPECT_EQ(uloop_timeout_remaining64(&st.request_timer.timer), -1);
    uloop_fd_delete(&st.sock.watch);
    uloop_done();
}

// ------------------------------------------------------------------ hotplug

TEST(zeqdis_hotplug, values_reach_the_program_unchanged_without_a_shell)
{
    fake_hotplug hotplug;
    setenv("HOTPLUG_CALL", hotplug.path().c_str(), 1);
    zeqdis_values v = values("10.0.0.1", 443, -2);
    // A shell would split, expand or run parts of these strings. The fake program reads them from
    // its environment and quotes them, so any change in the log must come from how it was started.
    v.proto = "a b;$(touch x)`id`";
    v.mac = "'\"";
    pid_t pid = zeqdis_run_hotplug(v);
    // The child has already been started, so the variable can go now. Doing it before the
    // assertion keeps it from reaching later tests if the assertion returns early.
    unsetenv("HOTPLUG_CALL");
    ASSERT_GT(pid, 0);
    int status = spawn_wait(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(hotplug.calls(), std::vector<std::string>{hotplug_line("'\"", "10.0.0.1", 443, "a b;$(touch x)`id`", -2)});
}

TEST(zeqdis_hotplug, path_defaults_to_the_system_program)
{
    unsetenv("HOTPLUG_CALL");
    EXPECT_STREQ(zeqdis_hotplug_path(), "/sbin/hotplug-call");
    setenv("HOTPLUG_CALL", "", 1);
    EXPECT_STREQ(zeqdis_hotplug_path(), "/sbin/hotplug-call");
    // Only the choice of path is tested and nothing is started, so no program has to exist there.
    setenv("HOTPLUG_CALL", "/opt/hp", 1);
    EXPECT_STREQ(zeqdis_hotplug_path(), "/opt/hp");
    unsetenv("HOTPLUG_CALL");
}

TEST(zeqdis_hotplug, missing_program_is_reported)
{
    // Some posix_spawn implementations return success and let the child exit with 127 when the
    // program cannot be run; the -1 expected below cannot be seen there.
    QON_SKIP_UNLESS(test_support::spawn_reports_exec_failures(), "posix_spawn reporting a program it cannot run");
    setenv("HOTPLUG_CALL", "/nonexistent/hotplug-call", 1);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(zeqdis_run_hotplug(values("10.0.0.1", 1, 0)), -1);
    // This message goes to stdout, whereas the option and address errors tested above go to
    // stderr.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "hotplug fork failed!\n");
    unsetenv("HOTPLUG_CALL");
}

}  // namespace
