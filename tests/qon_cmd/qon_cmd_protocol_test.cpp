// The wire protocol of port 8001 over real loopback sockets: the reply
// builders' bytes, the dispatcher's table of codes and lengths, TCP
// framing, and a flood of malformed datagrams.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "cmd_fixture.h"
#include "qon_cmd.h"
#include "qon_socket.h"

using namespace cmd_test;

namespace {

// The requester's address as the server sees it: the client's local name.
QON_PEER_T peer_of(int client)
{
    QON_PEER_T peer{};
    // getsockname reads the length as the room available and overwrites it with the size of the
    // address, so it has to be set before the call.
    peer.len = sizeof(peer.addr);
    getsockname(client, reinterpret_cast<sockaddr*>(&peer.addr), &peer.len);
    return peer;
}

// A valid GET_STATE for band 0, used as a probe: after bad traffic, an answer with transaction id
// 0x77 shows that the server still works and is in step. Most tests send it without adding a
// radio; that still gives status 0, because an unserved band is no error until loop_running is
// set.
const bytes get_state_ok = request(8, 0x77, 6, {0, 0});

// ------------------------------------------------------------- builders

struct builder_case {
    const char* name;
    int (*send)(QON_DEV_T* dev, const QON_PEER_T* to);
    // The whole message as it must appear on the wire. For the state row, 9, 0x44, 6, 0, 0, 3
    // reads as type, transaction id, a length of 6 with its low byte first, status 0 and state 3.
    bytes golden;
};

const builder_case builder_cases[] = {
    {"selection_mode", [](QON_DEV_T* d, const QON_PEER_T* to) { return qon_channel_selection_mode_rsp(d, to, 0x11, 0); },
     {1, 0x11, 5, 0, 0}},
    {"exclude", [](QON_DEV_T* d, const QON_PEER_T* to) { return qon_exclude_channel_rsp(d, to, 0x22, 3); },
     {5, 0x22, 5, 0, 3}},
    {"penalize", [](QON_DEV_T* d, const QON_PEER_T* to) { return qon_penalize_channels_by_ssid_rsp(d, to, 0x33, 5); },
     {7, 0x33, 5, 0, 5}},
    {"state", [](QON_DEV_T* d, const QON_PEER_T* to) { return qon_get_state_rsp(d, to, 0x44, 0, 3); },
     {9, 0x44, 6, 0, 0, 3}},
    {"cancel_scan", [](QON_DEV_T* d, const QON_PEER_T* to) { return qon_cancel_scan_rsp(d, to, 0x55, 4); },
     {11, 0x55, 5, 0, 4}},
    {"channel_set", [](QON_DEV_T* d, const QON_PEER_T* to) { return qon_channel_set_rsp(d, to, 0xFF, 255); },
     {13, 0xFF, 5, 0, 255}},
    {"ranked_refused", [](QON_DEV_T* d, const QON_PEER_T* to) { return qon_get_ranked_channels_rsp(d, to, 0x66, 1, 0, nullptr, 0); },
     {3, 0x66, 6, 0, 1, 0}},
};

// Each builder runs over both transports, with the second parameter as the fixture's sock_type (1
// UDP, 0 TCP). The expected bytes are the same for both, since TCP adds no framing of its own
// around a message.
class builder_golden : public ::testing::TestWithParam<std::tuple<builder_case, int32_t>> {};

TEST_P(builder_golden, sends_exact_bytes)
{
    const builder_case& c = std::get<0>(GetParam());
    server_fixture srv(std::get<1>(GetParam()));
    // The client has to be connected before its address is taken: connecting is what gives the
    // socket a local port the reply can be sent to.
    int client = srv.connect_client();
    QON_PEER_T to = peer_of(client);
    EXPECT_EQ(c.send(srv.dev(), &to), 1);
    auto got = srv.read_reply(client);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.golden);
    // The bytes are already known to be right here, so this part checks the decoder against them;
    // the other tests rely on it.
    decoded_reply r = decode_reply(*got);
    EXPECT_TRUE(r.well_formed);
    EXPECT_EQ(r.type, c.golden[0]);
    EXPECT_EQ(r.transaction_id, c.golden[1]);
}

INSTANTIATE_TEST_SUITE_P(table, builder_golden,
                         ::testing::Combine(::testing::ValuesIn(builder_cases), ::testing::Values(1, 0)),
                         [](const auto& row) {
                             // Every row appears twice in the combination, and gtest needs unique
                             // names, hence the transport suffix.
                             return std::string(std::get<0>(row.param).name) +
                                    (std::get<1>(row.param) == 1 ? "_udp" : "_tcp");
                         });

// Two entries, the first with two AP records, laid out by hand from the
// wire layout: channel, usability (LE), numAPs, then 41-byte records.
bytes ranked_entries()
{
    bytes e;
    auto ap = [&e](const char* ssid, uint8_t last_mac, int8_t rssi) {
        // A record is 1 length byte, 32 SSID bytes padded with zeros, 6 BSSID bytes, 1 RSSI byte
        // and 1 reserved byte: 41 in all. The SSID field keeps its full width whatever the name's
        // length.
        e.push_back(static_cast<uint8_t>(strlen(ssid)));
        uint8_t s[32] = {};
        memcpy(s, ssid, strlen(ssid));
        e.insert(e.end(), s, s + 32);
        const uint8_t mac[6] = {0x02, 0, 0, 0, 0, last_mac};
        e.insert(e.end(), mac, mac + 6);
        // The signed value travels as its two's complement byte, so -40 is sent as 216 and -71 as
        // 185; the decoder has to turn it back into a signed number.
        e.push_back(static_cast<uint8_t>(rssi));
        e.push_back(0);
    };
    // Usability is sent low byte first, so 0x34, 0x12 stands for 0x1234. The last byte announces
    // the two records that follow.
    e.insert(e.end(), {36, 0x34, 0x12, 2});
    ap("home", 1, -40);
    ap("cafe", 2, -71);
    // An entry without records directly after one with two: a decoder that miscounts the records
    // would not find channel 149 here. 0xFFFF covers the top of the usability range.
    e.insert(e.end(), {149, 0xFF, 0xFF, 0});
    return e;
}

TEST(ranked_reply, carries_entries_and_their_length)
{
    server_fixture srv(1);
    int client = srv.connect_client();
    QON_PEER_T to = peer_of(client);
    bytes entries = ranked_entries();
    EXPECT_EQ(qon_get_ranked_channels_rsp(srv.dev(), &to, 9, 0, 2, entries.data(), static_cast<uint32_t>(entries.size())), 1);
    auto got = srv.read_reply(client);
    ASSERT_TRUE(got);
    decoded_reply r = decode_reply(*got);
    ASSERT_TRUE(r.well_formed);
    // 6 bytes of header, status and channel count, two 4-byte entry heads and two 41-byte records
    // make 96.
    EXPECT_EQ(r.msg_len, 6 + 2 * 4 + 2 * 41);
    ASSERT_EQ(r.channels.size(), 2u);
    EXPECT_EQ(r.channels[0].channel, 36);
    EXPECT_EQ(r.channels[0].usability, 0x1234);
    ASSERT_EQ(r.channels[0].aps.size(), 2u);
    EXPECT_EQ(r.channels[0].aps[0].ssid_len, 4);
    // The decoded SSID holds the whole field, so the expected string needs the 28 padding zeros
    // after the 4 letters.
    EXPECT_EQ(r.channels[0].aps[0].ssid, std::string("home") + std::string(28, '\0'));
    EXPECT_EQ(r.channels[0].aps[1].rssi, -71);
    EXPECT_EQ(r.channels[0].aps[1].bssid[5], 2);
    EXPECT_EQ(r.channels[1].channel, 149);
    EXPECT_EQ(r.channels[1].usability, 65535);
    EXPECT_TRUE(r.channels[1].aps.empty());
}

TEST(ranked_reply, length_beyond_16_bits_keeps_the_low_bits_and_every_byte_leaves)
{
    // This has to be TCP: 70006 bytes do not fit into one UDP datagram over IPv4.
    server_fixture srv(0);
    int client = srv.connect_client();
    bytes entries(70000, 0xAB);
    EXPECT_EQ(qon_get_ranked_channels_rsp(srv.dev(), nullptr, 1, 0, 7, entries.data(), 70000), 1);
    bytes got(6 + 70000);
    // The reply is read raw because read_reply goes by msgLength, which is too small here and
    // would end the read early. MSG_WAITALL collects the pieces until all 70006 bytes are in.
    ASSERT_EQ(recv(client, got.data(), got.size(), MSG_WAITALL), static_cast<ssize_t>(got.size()));
    // 70006 - 65536 = 4470, or 0x1176, so the length bytes are 0x76 and 0x11.
    EXPECT_EQ(got[2] | got[3] << 8, (6 + 70000) & 0xFFFF);
    EXPECT_EQ(got[5], 7);
    EXPECT_EQ(got.back(), 0xAB);
}

TEST(reply_sender, udp_without_a_requester_and_unknown_socket_type_send_nothing)
{
    server_fixture srv(1);
    const uint8_t msg[5] = {9, 0, 5, 0, 0};
    EXPECT_EQ(qon_send_reply(srv.dev(), nullptr, msg, sizeof(msg)), -1);
    // Changed only after the fixture has opened a working UDP server, so it is the type value
    // alone that makes the send fail.
    srv.dev()->pconf.sock_type = 2;
    int client = srv.connect_client();
    QON_PEER_T to = peer_of(client);
    EXPECT_EQ(qon_send_reply(srv.dev(), &to, msg, sizeof(msg)), -1);
    // The sender reports failure as -1, but a builder turns that into 0; a caller of a builder
    // must test for 1 or 0, not for a negative value.
    EXPECT_EQ(qon_get_state_rsp(srv.dev(), &to, 1, 0, 1), 0);
}

// ----------------------------------------------------------- dispatcher

// One radio serves 2.4 GHz (band 0): the table shows which (code, received
// length, msgLength) get a reply at all, and with which type and status.
struct parse_case {
    const char* name;
    bytes datagram;
    int reply_type;   // -1: no reply
    int status;
};

// The length check looks at msgLength, not at what arrived: a state request of 4 bytes that claims
// 6 is accepted, its missing band and channelConfig read as 0, while 7 bytes that claim 7 are
// refused. For exclude the length must be 7 plus the channel count, so one channel needs 8 and a
// claim of 9 is refused with 3. Two channels with 9 pass that check even though one channel byte
// never arrived, and fail later with 255 for want of scan results.
const parse_case parse_cases[] = {
    {"empty_datagram", {}, -1, 0},
    {"three_bytes", {8, 1, 6}, -1, 0},
    {"four_byte_state_reads_missing_bytes_as_zero", {8, 1, 6, 0}, 9, 0},
    {"state_length_short", request(8, 1, 5, {0, 0}), 9, 3},
    {"state_length_long", request(8, 1, 7, {0, 0, 0}), 9, 3},
    {"state_length_zero", request(8, 1, 0, {0, 0}), 9, 3},
    {"state_received_short_of_msglength", request(8, 1, 6), 9, 0},
    {"state_received_beyond_msglength", request(8, 1, 6, bytes(100, 0)), 9, 0},
    {"reply_code_1", request(1, 1, 5, {0}), -1, 0},
    {"reply_code_9", request(9, 1, 6, {0, 0}), -1, 0},
    {"code_14", request(14, 1, 6, {0, 0}), -1, 0},
    {"code_255", request(255, 1, 6, {0, 0}), -1, 0},
    {"selection_mode_exact", request(0, 1, 8, {0, 0, 1, 0}), 1, 0},
    {"selection_mode_unserved_band", request(0, 1, 8, {1, 0, 1, 0}), 1, 3},
    {"selection_mode_length_7", request(0, 1, 7, {1, 0, 0}), 1, 3},
    {"selection_mode_bad_mode", request(0, 1, 8, {0, 0, 4, 0}), 1, 3},
    {"selection_mode_bad_band", request(0, 1, 8, {3, 0, 0, 0}), 1, 3},
    {"selection_mode_bad_width", request(0, 1, 8, {0, 8, 0, 0}), 1, 3},
    {"state_bad_band", request(8, 1, 6, {3, 0}), 9, 3},
    {"state_bad_width", request(8, 1, 6, {0, 8}), 9, 3},
    {"full_buffer_of_1024", request(8, 1, 1024, bytes(1020, 0)), 9, 3},
    {"datagram_beyond_1024_is_cut", request(8, 1, 6, bytes(1500, 0)), 9, 0},
    {"ranked_without_a_device_name", request(2, 1, 25, bytes(21, 0)), 3, 3},
    {"ranked_length_24", request(2, 1, 24, bytes(21, 0)), 3, 3},
    {"exclude_without_scan_results", request(4, 1, 8, {0, 0, 1, 6}), 5, 255},
    {"exclude_length_6_below_the_least", request(4, 1, 6, {0, 0, 1, 6}), 5, 3},
    {"exclude_length_not_7_plus_num_channels", request(4, 1, 9, {0, 0, 1, 6, 11}), 5, 3},
    {"exclude_num_channels_beyond_what_was_received", request(4, 1, 9, {0, 0, 2, 6}), 5, 255},
    {"penalize_without_scan_results", request(6, 1, 41, bytes(37, 0)), 7, 255},
    {"penalize_ssid_len_33", request(6, 1, 41, [] { bytes b(37, 0); b[2] = 33; return b; }()), 7, 3},
    {"cancel_without_a_scan", request(10, 1, 6, {0, 0}), 11, 255},
    {"cancel_length_7", request(10, 1, 7, {0, 0, 0}), 11, 3},
    {"channel_set_without_a_name", request(12, 1, 22, bytes(18, 0)), 13, 3},
};

class parse_table : public ::testing::TestWithParam<parse_case> {};

TEST_P(parse_table, replies_as_the_layout_says)
{
    const parse_case& c = GetParam();
    server_fixture srv(1);
    // Until this is set, a state request for a band without a radio is answered as no error; the
    // table expects the answers of a running daemon.
    srv.dev()->loop_running = 1;
    add_radio(srv.dev(), QON_BAND_2_4G, {1, 6, 11});
    int client = srv.connect_client();
    // The empty row sends a datagram of length zero. It still makes the server's socket readable,
    // and the receive must return 0 for it as for the others, not treat it as a closed connection.
    ASSERT_EQ(send(client, c.datagram.data(), c.datagram.size(), 0), static_cast<ssize_t>(c.datagram.size()));
    EXPECT_EQ(srv.serve_once(), 0);
    if (c.reply_type < 0) {
        // An unanswered code is one that gets no bytes at all, not a refusal. The check can be
        // made at once because serve_once has already done the handling.
        EXPECT_TRUE(srv.nothing_pending(client));
        return;
    }
    auto got = srv.read_reply(client);
    ASSERT_TRUE(got);
    decoded_reply r = decode_reply(*got);
    EXPECT_TRUE(r.well_formed);
    EXPECT_EQ(r.type, c.reply_type);
    EXPECT_EQ(r.transaction_id, c.datagram.size() > 1 ? c.datagram[1] : 0);
    EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(table, parse_table, ::testing::ValuesIn(parse_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(dispatcher, returns_whether_a_request_was_handled)
{
    server_fixture srv(1);
    int client = srv.connect_client();
    // The sender is the client, as a receive would have recorded it.
    QON_PEER_T peer = peer_of(client);
    // The dispatcher is called directly here, with no receive to record the sender. Over UDP the
    // reply needs that address, so it is filled in by hand.
    srv.dev()->peer_addr = peer.addr;
    srv.dev()->peer_addr_len = peer.len;
    // Three bytes are one short of a header, so nothing is handled, though the bytes themselves
    // begin a valid request.
    EXPECT_EQ(qon_parse_client_cmd(srv.dev(), get_state_ok.data(), 3), 0);
    const uint8_t reply_code[4] = {3, 0, 4, 0};
    EXPECT_EQ(qon_parse_client_cmd(srv.dev(), reply_code, 4), 0);
    EXPECT_EQ(qon_parse_client_cmd(srv.dev(), get_state_ok.data(), 6), 1);
    EXPECT_TRUE(srv.read_reply(client));
}

TEST(udp_server, each_requester_gets_its_own_reply)
{
    server_fixture srv(1);
    int first = srv.connect_client();
    int second = srv.connect_client();
    bytes a = request(8, 0xA1, 6, {0, 0});
    bytes b = request(8, 0xB2, 6, {0, 0});
    // Both datagrams are queued before the first is served, so the second sender is already
    // waiting while the first gets its answer. A reply sent to anyone but the sender of the
    // request being handled would show as a swapped or missing id.
    send(first, a.data(), a.size(), 0);
    send(second, b.data(), b.size(), 0);
    srv.serve_once();
    srv.serve_once();
    auto ra = srv.read_reply(first);
    auto rb = srv.read_reply(second);
    ASSERT_TRUE(ra && rb);
    EXPECT_EQ(decode_reply(*ra).transaction_id, 0xA1);
    EXPECT_EQ(decode_reply(*rb).transaction_id, 0xB2);
}

TEST(udp_server, ten_thousand_malformed_datagrams_then_a_request_is_answered)
{
    ::testing::internal::CaptureStdout();
    server_fixture srv(1);
    int client = srv.connect_client();
    // The fixed seed gives the same datagrams on each run, so a failure can be repeated.
    std::mt19937 rng(15);
    for (int i = 0; i < 10000; i++) {
        // Sizes run from 0 to 39, which includes datagrams too short to hold a header.
        bytes junk(rng() % 40);
        for (uint8_t& b : junk) {
            b = static_cast<uint8_t>(rng());
        }
        // No length fits: a request code gets a refusal, the rest nothing.
        if (junk.size() >= 4) {
            junk[2] = 0xFF;
            junk[3] = 0xFF;
        }
        send(client, junk.data(), junk.size(), 0);
        srv.serve_once();
        // Replies are drained in each round so that the client's receive queue cannot fill up and
        // lose some, and so that none is left over to be taken for the answer to the final
        // request.
        while (!srv.nothing_pending(client)) {
            // A timeout of 0 is enough, as something is known to be waiting.
            auto r = srv.read_reply(client, 0);
            ASSERT_TRUE(r);
            ASSERT_NE(decode_reply(*r).status, 0);
        }
    }
    ::testing::internal::GetCapturedStdout();
    send(client, get_state_ok.data(), get_state_ok.size(), 0);
    srv.serve_once();
    auto got = srv.read_reply(client);
    ASSERT_TRUE(got);
    decoded_reply r = decode_reply(*got);
    EXPECT_EQ(r.transaction_id, 0x77);
    EXPECT_EQ(r.status, 0);
}

// -------------------------------------------------------------- TCP

// Feeds the stream in the given pieces, letting the server receive after
// each, and returns the replies' transaction ids in order.
std::vector<uint8_t> feed_tcp(server_fixture& srv, int client, const std::vector<bytes>& pieces, size_t replies)
{
    for (const bytes& p : pieces) {
        // EXPECT rather than ASSERT, because gtest's fatal checks can only be used in functions
        // returning void.
        EXPECT_EQ(send(client, p.data(), p.size(), 0), static_cast<ssize_t>(p.size()));
        // One receive per piece, which must return 0 whether the piece completes a request or
        // leaves it partial.
        EXPECT_EQ(srv.serve_once(), 0);
    }
    std::vector<uint8_t> ids;
    for (size_t i = 0; i < replies; i++) {
        auto r = srv.read_reply(client);
        // A missing reply ends the collection; the shorter list then fails the caller's comparison
        // without waiting out the timeout for the rest.
        if (!r) {
            break;
        }
        ids.push_back(decode_reply(*r).transaction_id);
    }
    return ids;
}

bytes concat(const std::vector<bytes>& parts)
{
    bytes all;
    for (const bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

TEST(tcp_framing, request_split_over_writes_is_one_request)
{
    server_fixture srv(0);
    int client = srv.connect_client();
    // The cuts fall after the code, between the two bytes of msgLength, and before the last body
    // byte, so the server has to keep a partial header as well as a partial body. No radio is
    // added, but only the transaction id is compared, so a refusal would do as well.
    bytes r = request(0, 5, 8, {0, 0, 1, 0});
    auto ids = feed_tcp(srv, client, {bytes(r.begin(), r.begin() + 1), bytes(r.begin() + 1, r.begin() + 3),
                                      bytes(r.begin() + 3, r.begin() + 7), bytes(r.begin() + 7, r.end())},
                        1);
    EXPECT_EQ(ids, std::vector<uint8_t>{5});
    // Nothing more was answered: the next reply is that of a new request.
    EXPECT_EQ(feed_tcp(srv, client, {get_state_ok}, 1), std::vector<uint8_t>{0x77});
}

TEST(tcp_framing, requests_merged_in_one_write_are_each_answered)
{
    server_fixture srv(0);
    int client = srv.connect_client();
    bytes merged = concat({request(8, 1, 6, {0, 0}), request(0, 2, 8, {0, 0, 0, 0}), request(8, 3, 6, {0, 0})});
    // The 20 bytes go in as one piece and are served once, so that single receive has to answer
    // all three requests; waiting for more input between them would leave the later ones
    // unanswered.
    auto ids = feed_tcp(srv, client, {merged}, 3);
    EXPECT_EQ(ids, (std::vector<uint8_t>{1, 2, 3}));
}

TEST(tcp_framing, merged_and_split_across_a_boundary)
{
    server_fixture srv(0);
    int client = srv.connect_client();
    bytes all = concat({request(8, 1, 6, {0, 0}), request(8, 2, 6, {0, 0}), request(8, 3, 6, {0, 0})});
    // The first 8 bytes hold the whole first request and 2 bytes of the second. Those 2 must be
    // kept and joined with the 10 that follow.
    auto ids = feed_tcp(srv, client, {bytes(all.begin(), all.begin() + 8), bytes(all.begin() + 8, all.end())}, 3);
    EXPECT_EQ(ids, (std::vector<uint8_t>{1, 2, 3}));
}

// A msgLength the stream cannot be cut on is refused and the stream stays
// in step: the request after it is answered.
struct bad_length_case {
    const char* name;
    bytes bad;
    int refusals;   // replies the bad request itself gets
};

// Lengths 0 and 3 are less than the header itself, and 2000 and 1025 are more than the 1024
// accepted; all four are refused once. Length 1024 is still accepted, so that request is consumed
// whole and gets no reply only because its code is unknown. The filler 0x08 is the GET_STATE code:
// if the stream fell out of step, it would be read as requests with transaction id 8, which the
// test would notice.
const bad_length_case bad_length_cases[] = {
    {"length_0_takes_the_header", request(8, 9, 0), 1},
    {"length_3_takes_the_header", request(8, 9, 3), 1},
    {"length_2000_drops_the_rest", request(8, 9, 2000, bytes(1996, 0x08)), 1},
    {"length_1025_drops_one_byte", request(8, 9, 1025, bytes(1021, 0x08)), 1},
    {"unknown_code_length_1024", request(99, 9, 1024, bytes(1020, 0x08)), 0},
};

class tcp_bad_length : public ::testing::TestWithParam<bad_length_case> {};

TEST_P(tcp_bad_length, refused_and_the_next_request_answered)
{
    const bad_length_case& c = GetParam();
    server_fixture srv(0);
    int client = srv.connect_client();
    // The good request follows directly, so it may arrive in the same piece as the end of the bad
    // one and must not be dropped with it.
    bytes stream = concat({c.bad, get_state_ok});
    // Pieces of 700 bytes spread the long requests over several receives: 2000 + 6 bytes go as
    // 700, 700 and 606. What is still to be dropped therefore has to be remembered from one
    // receive to the next.
    for (size_t at = 0; at < stream.size(); at += 700) {
        size_t n = std::min<size_t>(700, stream.size() - at);
        ASSERT_EQ(send(client, stream.data() + at, n, 0), static_cast<ssize_t>(n));
        ASSERT_EQ(srv.serve_all(), 0);
    }
    for (int i = 0; i < c.refusals; i++) {
        auto r = srv.read_reply(client);
        ASSERT_TRUE(r);
        EXPECT_EQ(decode_reply(*r).transaction_id, 9);
        EXPECT_EQ(decode_reply(*r).status, 3);
    }
    // Reading the probe's answer directly after the counted refusals also proves that the bad
    // request drew no further replies.
    auto next = srv.read_reply(client);
    ASSERT_TRUE(next);
    EXPECT_EQ(decode_reply(*next).transaction_id, 0x77);
    EXPECT_EQ(decode_reply(*next).status, 0);
}

INSTANTIATE_TEST_SUITE_P(table, tcp_bad_length, ::testing::ValuesIn(bad_length_cases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(tcp_server, peer_close_ends_with_minus_one_and_hands_on_nothing)
{
    server_fixture srv(0);
    int client = srv.connect_client();
    bytes half(get_state_ok.begin(), get_state_ok.begin() + 3);
    send(client, half.data(), half.size(), 0);
    // A partial request is no error: the receive keeps the 3 bytes and returns 0.
    EXPECT_EQ(srv.serve_once(), 0);
    // Closing only the sending side lets the server see the end of the stream while the client can
    // still read, so a reply to the half request would be noticed below.
    shutdown(client, SHUT_WR);
    EXPECT_EQ(srv.serve_once(), -1);
    EXPECT_FALSE(srv.read_reply(client, 100));
}

TEST(tcp_server, second_connection_replaces_the_first)
{
    server_fixture srv(0);
    int first = srv.connect_client();
    int second = srv.connect_client();
    EXPECT_GE(srv.dev()->client_sock, 0);
    // The first is closed, not left open unwatched: its peer sees the end.
    char c;
    // A recv of 0 is the orderly end of the stream, which comes only once the server has closed
    // its side.
    EXPECT_EQ(recv(first, &c, 1, 0), 0);
    EXPECT_EQ(feed_tcp(srv, second, {get_state_ok}, 1), std::vector<uint8_t>{0x77});
}

TEST(tcp_server, reply_to_a_vanished_client_fails_without_a_signal)
{
    server_fixture srv(0);
    int client = srv.connect_client();
    close(client);
    // The first sends may still be taken; the reset then makes a send fail
    // with EPIPE, which must not raise SIGPIPE (it would end the test).
    bool failed = false;
    // The bound makes the test fail, not run forever, if no send ever reports an error.
    for (int i = 0; i < 100 && !failed; i++) {
        failed = qon_get_state_rsp(srv.dev(), nullptr, 1, 0, 1) == 0;
    }
    EXPECT_TRUE(failed);
}

// ------------------------------------------------------------- opening

TEST(server_open, binds_loopback_by_default_and_the_configured_address)
{
    server_fixture srv(1);
    // The address field is kept in network byte order, so the constant is converted before
    // comparing.
    EXPECT_EQ(srv.dev()->server_addr.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_NE(srv.port(), 0);
    EXPECT_EQ(srv.dev()->is_udp, 1);
    // A UDP server has no accepted connection, and -1 marks that.
    EXPECT_EQ(srv.dev()->client_sock, -1);
}

TEST(server_open, port_taken_fails_and_leaves_no_socket)
{
    for (int32_t type : {0, 1}) {
        server_fixture first(type);
        // A second device next to the fixture's. Its sockets are set to -1 because the zeros from
        // the initialiser would be the valid descriptor 0.
        QON_DEV_T dev{};
        // The same configuration gives the same transport and address, so with the port set below
        // the bind must collide with the first server.
        dev.pconf = first.dev()->pconf;
        dev.server_sock = -1;
        dev.client_sock = -1;
        qon_server_set_port(first.port());
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(qon_server_open(&dev), 0);
        std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("qon : bind error\n"), std::string::npos) << out;
        EXPECT_EQ(dev.server_sock, -1);
        // The port is set without naming a device, so it is put back to 0 before the next round
        // opens a server of its own.
        qon_server_set_port(0);
    }
}

TEST(server_open, wrong_transport_client_gets_nothing)
{
    server_fixture srv(0);
    int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(srv.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // TCP and UDP have separate port spaces, so a datagram to the same number never reaches the
    // listening TCP socket.
    sendto(udp, get_state_ok.data(), get_state_ok.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    pollfd p{srv.dev()->server_sock, POLLIN, 0};
    // A timeout of 0 only asks for the present state: the listening socket must show nothing to
    // accept.
    EXPECT_EQ(poll(&p, 1, 0), 0);
    close(udp);
}

}  // namespace
