// qonctl as people and scripts run it, against a fake daemon on loopback
// with golden replies: the exact request bytes it sends, what it prints,
// and the exit status that stands for each reply status.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <json-c/json.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_qon.h"
#include "test_support.h"

namespace {

using test_support::run_program;
using test_support::run_result;

// Joins the parts in order. Literal header bytes, padded names and trailing numbers can then be
// written side by side, as they lie on the wire.
wire_bytes cat(std::initializer_list<wire_bytes> parts)
{
    wire_bytes out;
    for (const wire_bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// Copies the text to the front of len zero bytes. The text must be no longer than len, because
// memcpy would write past the buffer otherwise. The size comes from the string and not from a
// terminator, so a zero byte inside an SSID is copied too.
wire_bytes padded(const std::string& text, size_t len)
{
    wire_bytes b(len, 0);
    memcpy(b.data(), text.data(), text.size());
    return b;
}

// A reply of the request's type and transaction id: the status, then the
// given body bytes.
wire_bytes answer(const wire_bytes& request, uint8_t status, const wire_bytes& body = {})
{
    // The reply type is the request type plus one, so a state request (8) is answered by 9. Byte 2
    // is the whole message length: 5 header bytes plus the body, so a one-byte body gives 6. It is
    // a single byte, which limits a body to 250 bytes.
    wire_bytes r = {static_cast<uint8_t>(request[0] + 1), request[1], static_cast<uint8_t>(5 + body.size()), 0, status};
    r.insert(r.end(), body.begin(), body.end());
    return r;
}

// One neighbour takes 41 bytes: the SSID length, the SSID in 32 bytes, six BSSID bytes, the RSSI
// and a zero. The length byte is what lets an SSID hold zeros of its own. The RSSI travels as a
// two's complement byte, so -40 is sent as 0xd8.
wire_bytes ap_record(const std::string& ssid, uint8_t last_bssid_byte, int8_t rssi)
{
    return cat({{static_cast<uint8_t>(ssid.size())},
                padded(ssid, 32),
                {0x02, 0x11, 0x22, 0x33, 0x44, last_bssid_byte, static_cast<uint8_t>(rssi), 0}});
}

// Channel 36 with two neighbours (one SSID holds a zero byte and a
// backslash), channel 40 with none.
wire_bytes ranked_answer(const wire_bytes& request)
{
    // The body opens with the number of channels. A channel follows as its number, its usability
    // with the low byte first, and its count of neighbours: 0xe8 0xfd is 0xfde8 = 65000, and 0x10
    // 0x27 is 0x2710 = 10000. The neighbour records must match that count, since nothing else
    // marks where the next channel starts.
    wire_bytes body = cat({{2, 36, 0xe8, 0xfd, 2},
                           ap_record("home", 0x55, -40),
                           ap_record(std::string("x\0y\\", 4), 0x66, -75),
                           {40, 0x10, 0x27, 0}});
    wire_bytes r = answer(request, 0, body);
    r[2] = static_cast<uint8_t>(r.size());
    return r;
}

// What ranked_answer must look like when printed. The second neighbour of channel 36 leaves the
// first two columns blank, the zero byte and the backslash show as \x00 and \x5c, and a channel
// without neighbours ends after its usability with no trailing blanks.
const char* const RANKED_TABLE =
    "CHANNEL  USABILITY  SSID                              BSSID              RSSI\n"
    "36       65000      home                              02:11:22:33:44:55  -40\n"
    "                    x\\x00y\\x5c                        02:11:22:33:44:66  -75\n"
    "40       10000\n";

// What the program did, next to what the fake daemon received from it, so a test can check both
// sides of one run.
struct qonctl_run {
    run_result result;
    std::vector<wire_bytes> requests;
};

// Runs qonctl once against a fresh fake daemon. The fixed transaction id 9 makes the request bytes
// predictable: it is the second byte of the golden requests. The test's own arguments come after
// the fixed ones, and env passes further environment settings to the program.
qonctl_run qonctl(const std::vector<std::string>& args, const fake_responder& respond, bool tcp = false,
                  const std::vector<std::string>& env = {})
{
    // The fake has to exist before the command line is built, since its port goes into it.
    fake_qon server(tcp, respond);
    std::vector<std::string> argv = {QONCTL_BIN, "--port", std::to_string(server.port()), "--id", "9"};
    if (tcp) {
        argv.push_back("--tcp");
    }
    argv.insert(argv.end(), args.begin(), args.end());
    run_result result = run_program(argv, env);
    // The requests are read after the program has ended, while the fake is still alive.
    return {result, server.requests()};
}

// A reply of status alone, five bytes long, which is enough for the commands that print nothing
// but success.
std::vector<wire_bytes> status_reply(const wire_bytes& request, uint8_t status)
{
    return {answer(request, status)};
}

// The request is compared byte for byte and the output character for character.
struct command_case {
    std::vector<std::string> args;
    wire_bytes request;
    std::string out;
};

TEST(Qonctl, EachCommandSendsItsRequestAndPrintsTheReply)
{
    // Answers by request type: state (8) needs a state byte after the status, ranked (2) needs a
    // channel table, and the other commands are content with the status.
    auto ok = [](const wire_bytes& req) {
        if (req[0] == 8) {
            return std::vector<wire_bytes>{answer(req, 0, {1})};
        }
        if (req[0] == 2) {
            return std::vector<wire_bytes>{ranked_answer(req)};
        }
        return status_reply(req, 0);
    };
    // A request starts with type, id, total length, zero, band and width; the command's own fields
    // follow. So mode 1 36 at band 1 and width 80 is 0, 9, 8, 0, 1, 4, 1, 36. The table also pins
    // that bands 5 and 1 both send 1, that options may stand before or after the command, that a
    // typed \x00 becomes one zero byte, that 16-bit numbers go low byte first, and that ranked
    // without --scan sends 1.
    const command_case cases[] = {
        {{"state", "--band", "5"}, {8, 9, 6, 0, 1, 0}, "state 1 (idle)\n"},
        {{"--band", "1", "--width", "80", "mode", "1", "36"}, {0, 9, 8, 0, 1, 4, 1, 36}, "success\n"},
        {{"mode", "3"}, {0, 9, 8, 0, 0, 0, 3, 0}, "success\n"},
        {{"exclude", "36", "40", "--band", "5"}, {4, 9, 9, 0, 1, 0, 2, 36, 40}, "success\n"},
        {{"penalize", "a\\x00b", "100"},
         cat({{6, 9, 41, 0, 0, 0, 3}, padded(std::string("a\0b", 3), 32), {100, 0}}),
         "success\n"},
        {{"penalize", "--band", "2.4", "", "65535"}, cat({{6, 9, 41, 0, 0, 0, 0}, padded("", 32), {0xff, 0xff}}),
         "success\n"},
        {{"cancel", "--band", "6"}, {10, 9, 6, 0, 2, 0}, "success\n"},
        {{"chanset", "orv0", "--width", "40+"}, cat({{12, 9, 22, 0, 0, 2}, padded("orv0", 16)}), "success\n"},
        {{"chanset", "--band", "1", "--vap", "wlan1"}, cat({{12, 9, 22, 0, 1, 0}, padded("wlan1", 16)}), "success\n"},
        {{"ranked", "orv1", "--band", "5", "--width", "80", "--scan", "both", "--max-channels", "3", "--max-aps",
          "2"},
         cat({{2, 9, 25, 0, 1, 4}, padded("orv1", 16), {3, 3, 2}}),
         RANKED_TABLE},
        {{"ranked", "orv1", "--scan", "spectral"}, cat({{2, 9, 25, 0, 0, 0}, padded("orv1", 16), {2, 0, 0}}),
         RANKED_TABLE},
        {{"ranked", "--vap", "orv1"}, cat({{2, 9, 25, 0, 0, 0}, padded("orv1", 16), {1, 0, 0}}), RANKED_TABLE},
    };
    for (const command_case& c : cases) {
        qonctl_run run = qonctl(c.args, ok);
        std::string label = c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
        EXPECT_EQ(run.result.exit_status, 0) << label << ": " << run.result.err;
        // Stops here if the count is wrong, because the next line indexes the first request.
        ASSERT_EQ(run.requests.size(), 1u) << label;
        EXPECT_EQ(run.requests[0], c.request) << label;
        EXPECT_EQ(run.result.out, c.out) << label;
        EXPECT_EQ(run.result.err, "") << label;
    }
}

// The text is the wording expected on standard error, without the command name before it and the
// status number after it.
struct status_case {
    uint8_t status;
    int exit_status;
    const char* text;
};

TEST(Qonctl, EachReplyStatusHasItsOwnExitStatus)
{
    // Statuses 0, 1, 3, 4 and 5 are their own exit status. 255 becomes 6, and a status without a
    // meaning, here 2, becomes 7, which keeps it apart from exit status 2 for a bad command line.
    const status_case cases[] = {
        {0, 0, "success"},
        {1, 1, "a scan for that band is in progress"},
        {3, 3, "invalid request"},
        {4, 4, "the scan job was cancelled"},
        {5, 5, "the SSID was not found in the scan results"},
        {255, 6, "failure"},
        {2, 7, "unknown status"},
    };
    for (const status_case& c : cases) {
        qonctl_run run = qonctl({"cancel"}, [&](const wire_bytes& req) { return status_reply(req, c.status); });
        // The cast makes a failure message show the status as a number; a uint8_t would be
        // streamed as a character.
        EXPECT_EQ(run.result.exit_status, c.exit_status) << int(c.status);
        if (c.status == 0) {
            EXPECT_EQ(run.result.out, "success\n");
        } else {
            EXPECT_EQ(run.result.out, "") << int(c.status);
            // For status 255 the whole line is "qonctl: cancel: failure (status 255)".
            EXPECT_EQ(run.result.err,
                      "qonctl: cancel: " + std::string(c.text) + " (status " + std::to_string(c.status) + ")\n");
        }
    }
}

// The caller owns the returned object and releases it with json_object_put. Text that does not
// parse records a failure and still returns null, so the caller has to check before using it.
json_object* parsed(const std::string& text)
{
    json_object* o = json_tokener_parse(text.c_str());
    EXPECT_NE(o, nullptr) << text;
    return o;
}

// Gives the value in text form, so numbers are compared as strings. An absent key yields a
// readable marker that matches no expected value.
std::string field(json_object* o, const char* key)
{
    json_object* v = nullptr;
    return json_object_object_get_ex(o, key, &v) ? json_object_get_string(v) : "(missing)";
}

TEST(Qonctl, JsonOutputParsesAndCarriesEscapedSsids)
{
    qonctl_run run = qonctl({"--json", "ranked", "orv1"}, [](const wire_bytes& r) {
        return std::vector<wire_bytes>{ranked_answer(r)};
    });
    EXPECT_EQ(run.result.exit_status, 0);
    json_object* o = parsed(run.result.out);
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(field(o, "command"), "ranked");
    EXPECT_EQ(field(o, "status"), "0");
    EXPECT_EQ(field(o, "transaction_id"), "9");
    // The objects fetched from here on are borrowed from the root, so the single json_object_put
    // at the end releases the whole tree.
    json_object* channels = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(o, "channels", &channels));
    ASSERT_EQ(json_object_array_length(channels), 2u);
    json_object* first = json_object_array_get_idx(channels, 0);
    EXPECT_EQ(field(first, "channel"), "36");
    EXPECT_EQ(field(first, "usability"), "65000");
    json_object* aps = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(first, "aps", &aps));
    json_object* odd = json_object_array_get_idx(aps, 1);
    // The printable form escapes the zero byte and the backslash, while ssid_hex gives the raw
    // bytes 78 00 79 5c, from which a script can recover the exact name.
    EXPECT_EQ(field(odd, "ssid"), "x\\x00y\\x5c");
    EXPECT_EQ(field(odd, "ssid_hex"), "7800795c");
    EXPECT_EQ(field(odd, "bssid"), "02:11:22:33:44:66");
    EXPECT_EQ(field(odd, "rssi"), "-75");
    json_object_put(o);
}

// With --json a refusal is still a result: the object goes to standard output and the exit status
// remains 3. Comparing the whole line also pins the order of the keys.
TEST(Qonctl, JsonOutputOfARefusalGoesToStandardOutput)
{
    qonctl_run run = qonctl({"--json", "state"}, [](const wire_bytes& r) {
        return std::vector<wire_bytes>{answer(r, 3, {0})};
    });
    EXPECT_EQ(run.result.exit_status, 3);
    EXPECT_EQ(run.result.out,
              "{\"command\":\"state\",\"transaction_id\":9,\"status\":3,\"status_text\":\"invalid request\","
              "\"state\":0,\"state_text\":\"not yet running\"}\n");
}

TEST(Qonctl, TcpReplyArrivingInPiecesIsReadWhole)
{
    // The 96-byte reply is cut at 3 and at 30. The first piece ends inside the header, just after
    // the length byte, and the second inside the first neighbour's SSID field, so the reader has
    // to gather bytes until the announced length is reached.
    qonctl_run run = qonctl({"ranked", "orv1"}, [](const wire_bytes& r) {
        wire_bytes whole = ranked_answer(r);
        return std::vector<wire_bytes>{wire_bytes(whole.begin(), whole.begin() + 3),
                                       wire_bytes(whole.begin() + 3, whole.begin() + 30),
                                       wire_bytes(whole.begin() + 30, whole.end())};
    }, true);
    EXPECT_EQ(run.result.exit_status, 0) << run.result.err;
    EXPECT_EQ(run.result.out, RANKED_TABLE);
}

TEST(Qonctl, ReplyToAnotherRequestIsPassedOver)
{
    for (bool tcp : {false, true}) {
        qonctl_run run = qonctl({"state"}, [](const wire_bytes& r) {
            wire_bytes stale = answer(r, 0, {3});
            // The request carries id 9, so this reply carries 10. It comes first and reports state
            // 3, so the expected state 1 can only come from the second reply.
            stale[1] = static_cast<uint8_t>(r[1] + 1);
            return std::vector<wire_bytes>{stale, answer(r, 0, {1})};
        }, tcp);
        EXPECT_EQ(run.result.exit_status, 0) << (tcp ? "tcp" : "udp");
        EXPECT_EQ(run.result.out, "state 1 (idle)\n") << (tcp ? "tcp" : "udp");
    }
}

TEST(Qonctl, NoReplyWithinTheTimeOut)
{
    for (bool tcp : {false, true}) {
        // The short time-out keeps the test quick. The empty list makes the fake record the
        // request and send nothing, which has to end in exit status 8, apart from the 9 of other
        // failures.
        qonctl_run run = qonctl({"--timeout", "0.2", "state"}, [](const wire_bytes&) {
            return std::vector<wire_bytes>{};
        }, tcp);
        EXPECT_EQ(run.result.exit_status, 8) << (tcp ? "tcp" : "udp");
        EXPECT_NE(run.result.err.find("no reply from 127.0.0.1:"), std::string::npos) << run.result.err;
    }
}

TEST(Qonctl, MalformedReplyFails)
{
    for (bool tcp : {false, true}) {
        qonctl_run run = qonctl({"state"}, [](const wire_bytes& r) {
            wire_bytes bad = answer(r, 0, {1});
            // The reply is 6 bytes long, 5 plus the state byte, but now announces 7.
            bad[2] = 7;
            return std::vector<wire_bytes>{bad};
        }, tcp);
        EXPECT_EQ(run.result.exit_status, 9) << (tcp ? "tcp" : "udp");
        EXPECT_NE(run.result.err.find("malformed reply"), std::string::npos) << run.result.err;
    }
}

TEST(Qonctl, RefusedConnectionFails)
{
    // A TCP socket bound but not listening refuses connections.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    socklen_t len = sizeof(addr);
    // The address was bound with port 0, so the kernel picked a free port; this reads back which
    // one.
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    run_result r = run_program({QONCTL_BIN, "--tcp", "--port", std::to_string(ntohs(addr.sin_port)), "state"});
    // The socket stays open until the program has run, so that nothing else can take the port and
    // listen on it meanwhile.
    close(fd);
    EXPECT_EQ(r.exit_status, 9);
    EXPECT_NE(r.err.find("Connection refused"), std::string::npos) << r.err;
}

TEST(Qonctl, BadCommandLinesSendNothing)
{
    // Several cases sit just past a limit: mode 4 after the valid 3, channel 256 for a byte, 33
    // characters for a 32-byte SSID, 65536 for 16 bits. The name orv0123456789012 has 16
    // characters, which leaves no room for a closing zero in the 16-byte field. Naming the VAP
    // both as a word and with --vap is refused as well.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"bogus"},
        {"mode"},
        {"mode", "4"},
        {"mode", "1", "256"},
        {"state", "extra"},
        {"exclude"},
        {"exclude", "36", "x"},
        {"penalize", "ssid"},
        {"penalize", std::string(33, 's'), "1"},
        {"penalize", "ssid", "65536"},
        {"ranked", "a/b"},
        {"ranked", "orv0123456789012"},
        {"chanset"},
        {"chanset", "orv0", "--vap", "orv1"},
        {"chanset", "--vap", "a/b"},
        {"ranked", "orv0", "--vap", "orv1"},
        {"--vap", "", "chanset"},
        {"--band", "3", "state"},
        {"--width", "8", "state"},
        {"--scan", "4", "ranked", "orv0"},
        {"--port", "0", "state"},
        {"--timeout", "0", "state"},
        {"--frobnicate", "state"},
    };
    for (const std::vector<std::string>& args : cases) {
        // The fake would answer success, so exit status 2 can only come from qonctl's own check of
        // its arguments.
        qonctl_run run = qonctl(args, [](const wire_bytes& r) { return status_reply(r, 0); });
        std::string label = args.empty() ? "(none)" : args[0] + (args.size() > 1 ? " " + args[1] : "");
        EXPECT_EQ(run.result.exit_status, 2) << label;
        EXPECT_TRUE(run.requests.empty()) << label;
        EXPECT_NE(run.result.err.find("usage: qonctl"), std::string::npos) << label << ": " << run.result.err;
    }
}

TEST(Qonctl, RankedWithoutANameTriesEachVapUntilOneIsTheBandsRadio)
{
    test_support::temp_dir sim;
    // A fake interface tree with decoys. Only orv or wlan followed by a number counts as a VAP, so
    // wifi0, lo, orvx and wlan must be left out. The names are created out of order to show that
    // the tries are sorted.
    for (const char* name : {"wifi0", "orv1", "wlan2", "orv0", "lo", "orvx", "wlan"}) {
        sim.write_file(std::string("sys/class/net/") + name + "/ifindex", "1\n");
    }
    qonctl_run run = qonctl({"ranked", "--band", "5"}, [](const wire_bytes& r) {
        // The VAP name starts at byte 6, after the four header bytes, band and width. Comparing
        // six bytes includes the closing zero, so a longer name such as wlan20 would not match.
        bool ours = memcmp(&r[6], "wlan2", 6) == 0;
        return std::vector<wire_bytes>{ours ? ranked_answer(r) : answer(r, 3, {0})};
    }, false, {"WIFISIM_DIR=" + sim.path()});
    EXPECT_EQ(run.result.exit_status, 0) << run.result.err;
    EXPECT_EQ(run.result.out, RANKED_TABLE);
    ASSERT_EQ(run.requests.size(), 3u);
    const char* tried[] = {"orv0", "orv1", "wlan2"};
    for (size_t i = 0; i < 3; i++) {
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&run.requests[i][6])), tried[i]);
        // The first try uses the id given with --id and later ones count up: 9, 10, 11. A late
        // reply to an earlier try can then be told from the current one.
        EXPECT_EQ(run.requests[i][1], 9 + i) << "each attempt has its own transaction id";
    }
}

TEST(Qonctl, RankedWithoutANameReportsTheLastRefusal)
{
    test_support::temp_dir sim;
    sim.write_file("sys/class/net/orv0/ifindex", "1\n");
    sim.write_file("sys/class/net/orv1/ifindex", "2\n");
    // Both VAPs are refused, so the command has to stop after the second and exit with that
    // refusal's status.
    qonctl_run run = qonctl({"ranked", "--band", "6"},
                            [](const wire_bytes& r) { return std::vector<wire_bytes>{answer(r, 3, {0})}; },
                            false, {"WIFISIM_DIR=" + sim.path()});
    EXPECT_EQ(run.result.exit_status, 3);
    EXPECT_EQ(run.requests.size(), 2u);
}

}  // namespace
