// qonctl's codec: every request in its exact bytes, replies decoded from
// golden bytes, and replies that are not whole or not sound refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "qonctl_wire.h"

namespace {

using bytes = std::vector<uint8_t>;

// Sets the fields that each encoded request opens with, so the expected arrays below all start
// with the type, 0x2a, the two length bytes, 1 and 4. Whatever a type adds after those six bytes
// is left to the test.
qonctl_request request(uint8_t type)
{
    qonctl_request req;
    req.msg_type = type;
    req.transaction_id = 0x2a;
    req.band = 1;
    req.channel_config = 4;
    return req;
}

bytes name_bytes(const char* name)
{
    // The name field is 16 bytes wide whatever the name's length, with zeros after it. The copy
    // has no bound of its own, so a name may have at most 16 characters.
    bytes b(16, 0);
    memcpy(b.data(), name, strlen(name));
    return b;
}

bytes cat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

struct encode_case {
    const char* name;
    qonctl_request req;
    bytes expected;
};

// The third and fourth bytes hold the whole message's length, header included: ranked is 6 + 16 +
// 3 = 25, exclude 6 + 1 + 3 = 10, penalize 6 + 1 + 32 + 2 = 41.
TEST(QonctlWire, EveryRequestInItsExactBytes)
{
    qonctl_request mode = request(0);
    mode.selection_mode = 2;
    mode.home_channel = 36;
    qonctl_request ranked = request(2);
    strcpy(ranked.device_name, "orv1");
    ranked.scan_type = 3;
    ranked.max_channels = 5;
    ranked.max_aps = 2;
    qonctl_request exclude = request(4);
    exclude.channels = {36, 40, 165};
    qonctl_request penalize = request(6);
    penalize.ssid_len = 3;
    // The SSID has a zero byte in the middle, so an encoder that treated it as a C string would
    // lose the b.
    memcpy(penalize.ssid, "a\0b", 3);
    // The two bytes differ, so a swapped order would show: the low byte 0x34 goes out first.
    penalize.baseline_usability = 0x1234;
    qonctl_request chanset = request(12);
    strcpy(chanset.device_name, "orv123456789012");    // 15 characters and the terminator
    // The SSID takes its full 32 bytes on the wire, and ssid_len alone tells how many of them
    // count.
    bytes ssid(32, 0);
    memcpy(ssid.data(), "a\0b", 3);

    const encode_case cases[] = {
        {"mode", mode, {0, 0x2a, 8, 0, 1, 4, 2, 36}},
        {"ranked", ranked, cat({{2, 0x2a, 25, 0, 1, 4}, name_bytes("orv1"), {3, 5, 2}})},
        {"exclude", exclude, {4, 0x2a, 10, 0, 1, 4, 3, 36, 40, 165}},
        {"penalize", penalize, cat({{6, 0x2a, 41, 0, 1, 4, 3}, ssid, {0x34, 0x12}})},
        {"state", request(8), {8, 0x2a, 6, 0, 1, 4}},
        {"cancel", request(10), {10, 0x2a, 6, 0, 1, 4}},
        {"chanset", chanset, cat({{12, 0x2a, 22, 0, 1, 4}, name_bytes("orv123456789012")})},
    };
    for (const encode_case& c : cases) {
        EXPECT_EQ(qonctl_encode_request(c.req), c.expected) << c.name;
    }
}

// The channel count is one byte, so 255 is the most it can hold. The length is then 6 + 1 + 255 =
// 262, or 0x0106: 6 in the low byte and 1 in the high one.
TEST(QonctlWire, LongestExcludeCarriesItsLengthInTwoBytes)
{
    qonctl_request req = request(4);
    req.channels.assign(255, 1);
    bytes b = qonctl_encode_request(req);
    ASSERT_EQ(b.size(), 262u);
    EXPECT_EQ(b[2], 262 & 0xff);
    EXPECT_EQ(b[3], 262 >> 8);
    EXPECT_EQ(b[6], 255);
}

// Lays out one 41-byte record: SSID length at 0, SSID at 1 to 32, BSSID at 33 to 38, signal at 39,
// and a last byte left zero. ssid_len must not exceed 32, or the SSID would run into the BSSID.
bytes ap_record(const char* ssid, uint8_t ssid_len, uint8_t last_bssid_byte, int8_t rssi)
{
    bytes rec(41, 0);
    rec[0] = ssid_len;
    memcpy(&rec[1], ssid, ssid_len);
    const uint8_t bssid[6] = {0x02, 0x11, 0x22, 0x33, 0x44, last_bssid_byte};
    memcpy(&rec[33], bssid, 6);
    // The signal travels as a two's complement byte: -40 becomes 0xd8.
    rec[39] = static_cast<uint8_t>(rssi);
    return rec;
}

// Channel 36 (usability 65000) with two AP records, channel 40 (10000)
// with none: 6 + 4 + 82 + 4 = 96 bytes.
bytes ranked_reply()
{
    // Each entry opens with its channel, its usability with the low byte first, and its record
    // count. 0xe8, 0xfd is 0xfde8, which is 65000.
    return cat({{3, 7, 96, 0, 0, 2},
                {36, 0xe8, 0xfd, 2},
                ap_record("home", 4, 0x55, -40),
                ap_record("x\0y", 3, 0x66, -75),
                {40, 0x10, 0x27, 0}});
}

TEST(QonctlWire, RankedReplyDecodesEntriesAndRecords)
{
    bytes b = ranked_reply();
    qonctl_reply reply;
    ASSERT_TRUE(qonctl_decode_reply(b.data(), b.size(), &reply));
    EXPECT_EQ(reply.msg_type, 3);
    EXPECT_EQ(reply.transaction_id, 7);
    EXPECT_EQ(reply.status, 0);
    ASSERT_EQ(reply.entries.size(), 2u);
    EXPECT_EQ(reply.entries[0].channel, 36);
    // 65000 does not fit a signed 16-bit value, which would read it as -536.
    EXPECT_EQ(reply.entries[0].usability, 65000);
    ASSERT_EQ(reply.entries[0].aps.size(), 2u);
    // The explicit length of 3 keeps the comparison going past the zero byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.entries[0].aps[1].ssid), 3), std::string("x\0y", 3));
    EXPECT_EQ(reply.entries[0].aps[1].rssi, -75);
    EXPECT_EQ(reply.entries[0].aps[1].bssid[5], 0x66);
    EXPECT_EQ(reply.entries[1].usability, 10000);
    EXPECT_TRUE(reply.entries[1].aps.empty());
}

TEST(QonctlWire, RankedLengthFieldHoldsTheLow16Bits)
{
    // 255 channels of 7 AP records: 6 + 255 x (4 + 287) = 74211 bytes.
    bytes b = {3, 1, 0, 0, 0, 255};
    for (int e = 0; e < 255; e++) {
        b.insert(b.end(), {6, 1, 0, 7});
        for (int a = 0; a < 7; a++) {
            bytes rec = ap_record("n", 1, 1, -50);
            b.insert(b.end(), rec.begin(), rec.end());
        }
    }
    ASSERT_EQ(b.size(), 74211u);
    // 74211 is 65536 + 8675, so the field holds 8675, or 0x21e3. The decoder has to get the true
    // size from the entries and compare only its low 16 bits with the field.
    b[2] = 74211 & 0xff;
    b[3] = (74211 >> 8) & 0xff;
    qonctl_reply reply;
    ASSERT_TRUE(qonctl_decode_reply(b.data(), b.size(), &reply));
    EXPECT_EQ(reply.entries.size(), 255u);
}

TEST(QonctlWire, StateAndStatusReplies)
{
    const bytes state = {9, 3, 6, 0, 0, 2};
    qonctl_reply reply;
    ASSERT_TRUE(qonctl_decode_reply(state.data(), state.size(), &reply));
    EXPECT_EQ(reply.state, 2);
    // These reply codes are each one above their request's code, and the message ends with the
    // status byte.
    for (uint8_t type : {1, 5, 7, 11, 13}) {
        const bytes status = {type, 3, 5, 0, 255};
        ASSERT_TRUE(qonctl_decode_reply(status.data(), status.size(), &reply)) << int(type);
        EXPECT_EQ(reply.status, 255) << int(type);
    }
}

struct extent_case {
    const char* name;
    bytes reply;
    size_t have;    // bytes of it received so far
    qonctl_extent expected;
};

TEST(QonctlWire, ReplyExtentWaitsForWholeRepliesAndRefusesUnsoundOnes)
{
    bytes ranked = ranked_reply();
    bytes wrong_length = ranked;
    wrong_length[2] = 95;
    // Unsound replies are refused at once: a state reply claiming 7 bytes is malformed with 6 at
    // hand, not incomplete. The cut at 11 falls one byte into the first record (6 + 4 + 1), the
    // cut at 92 just before the last 4-byte entry.
    const extent_case cases[] = {
        {"header only", {9, 1, 6, 0}, 4, qonctl_extent::incomplete},
        {"state", {9, 1, 6, 0, 0, 1}, 6, qonctl_extent::complete},
        {"state with a wrong length", {9, 1, 7, 0, 0, 1}, 6, qonctl_extent::malformed},
        {"a request code", {8, 1, 6, 0, 0, 1}, 6, qonctl_extent::malformed},
        {"unknown code", {14, 1, 5, 0, 0}, 5, qonctl_extent::malformed},
        {"ranked up to its first record", ranked, 11, qonctl_extent::incomplete},
        {"ranked but its last entry", ranked, 92, qonctl_extent::incomplete},
        {"ranked", ranked, ranked.size(), qonctl_extent::complete},
        {"ranked with a wrong length", wrong_length, wrong_length.size(), qonctl_extent::malformed},
    };
    for (const extent_case& c : cases) {
        size_t len = 0;
        EXPECT_EQ(qonctl_reply_extent(c.reply.data(), c.have, &len), c.expected) << c.name;
    }
}

TEST(QonctlWire, DecodeRefusesWhatIsNotExactlyOneSoundReply)
{
    bytes long_ssid = ranked_reply();
    // Byte 10 follows the 6-byte header and the 4-byte entry head, so it is the first record's
    // SSID length. 33 is one more than the field can hold.
    long_ssid[10] = 33;
    bytes trailing = {9, 1, 6, 0, 0, 1, 0};
    bytes ranked = ranked_reply();
    qonctl_reply reply;
    EXPECT_FALSE(qonctl_decode_reply(long_ssid.data(), long_ssid.size(), &reply)) << "SSID of 33 bytes";
    EXPECT_FALSE(qonctl_decode_reply(trailing.data(), trailing.size(), &reply)) << "a byte left over";
    // The length field still says 96; only the count of bytes handed over shrinks.
    EXPECT_FALSE(qonctl_decode_reply(ranked.data(), ranked.size() - 1, &reply)) << "one byte short";
}

}  // namespace
