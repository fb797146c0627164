/*
 * Checks the datagram format in memory, without sockets or root. Encoding is compared with fixed
 * bytes, then decoding is tried on good and damaged headers, then the parser on Base64 JSON
 * payloads. The damaged input is made either by changing the encoder's output or by header(),
 * which writes fields as given; parse_packet() chains the decoder and the parser for the payload
 * tests. The encoder can produce responses that the parser refuses, so a round trip works only
 * when proto and port are set.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base64.h"
#include "zeqdis_packet.h"

namespace {

// The pointer is good only while the string lives unchanged, so callers pass a named string and
// not a temporary.
const uint8_t* bytes(const std::string& s)
{
    return reinterpret_cast<const uint8_t*>(s.data());
}

// The common starting point. Port 0 and a missing proto are the values that the encoder leaves out
// of the JSON.
zeqdis_values server_values(bool with_proto, int port, int force)
{
    zeqdis_values v;
    v.ip = "192.168.1.1";
    v.mac = "02:00:00:00:0a:01";
    v.has_proto = with_proto;
    v.proto = with_proto ? "web" : "";
    v.port = port;
    v.force = force;
    return v;
}

// Most significant byte first, whatever the host's byte order: 124 becomes 00 00 00 7C.
void put_u32(std::string* out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out->push_back(static_cast<char>(v >> shift));
    }
}

// Lays out 4 + 1 + 1 + 4 + 4 = 14 bytes. Length and checksum are not checked against a payload, so
// that tests can build headers that lie.
std::string header(uint32_t magic, uint8_t version, uint8_t type, uint32_t length, uint32_t crc)
{
    std::string h;
    put_u32(&h, magic);
    h.push_back(static_cast<char>(version));
    h.push_back(static_cast<char>(type));
    put_u32(&h, length);
    put_u32(&h, crc);
    return h;
}

// A response whose payload is the Base64 of `json`, with a correct header.
std::string response_of_json(const std::string& json)
{
    return zeqdis_encode(ZEQDIS_TYPE_RESPONSE, base64_encode(json.data(), json.size()));
}

// The order matters: p is read only after the decoder has filled it, and the parser sees only
// payloads with a valid header of the response type. When an earlier step fails, v is not touched.
bool parse_packet(const std::string& datagram, zeqdis_values* v)
{
    zeqdis_packet p;
    return zeqdis_decode(bytes(datagram), datagram.size(), &p) && p.type == ZEQDIS_TYPE_RESPONSE &&
           zeqdis_parse_response(p.payload, p.payload_len, v);
}

// ------------------------------------------------------------------ encoding

TEST(zeqdis_encode, request_is_the_bare_header)
{
    const char expected[] = "\xFE\xDC\xBA\xFF\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00";
    // The literal holds zero bytes, so the length is given; without it the string would end after
    // the sixth byte.
    EXPECT_EQ(zeqdis_encode_request(), std::string(expected, 14));
}

TEST(zeqdis_encode, response_with_every_value)
{
    // The JSON text has 91 bytes, which Base64 turns into 31 groups of 4 characters, the 124 in
    // the header. Spacing and key order count, as a change in either alters payload and checksum.
    const std::string payload =
        "eyAiaXAiOiAiMTkyLjE2OC4xLjEiLCAibWFjIjogIjAyOjAwOjAwOjAwOjBhOjAxIiwgInByb3RvIjogIndlYiIsICJwb3J0"
        "IjogODAsICJmb3JjZSI6IDAgfQ==";
    EXPECT_EQ(zeqdis_encode_response(server_values(true, 80, 0)),
              header(ZEQDIS_MAGIC, 1, 2, 124, 0x4fc2cb2e) + payload);
}

TEST(zeqdis_encode, response_leaves_out_unset_proto_and_port)
{
    std::string datagram = zeqdis_encode_response(server_values(false, 0, 3));
    std::string json;
    // The payload starts right after the 14 header bytes.
    ASSERT_TRUE(base64_decode(datagram.data() + 14, datagram.size() - 14, &json));
    // Unset keys are absent, not empty or 0. The remaining 63 bytes give 21 groups, hence the
    // length 84 below.
    EXPECT_EQ(json, R"({ "ip": "192.168.1.1", "mac": "02:00:00:00:0a:01", "force": 3 })");
    EXPECT_EQ(datagram.substr(0, 14), header(ZEQDIS_MAGIC, 1, 2, 84, 0xaa0bc9fb));
}

TEST(zeqdis_encode, response_round_trip)
{
    zeqdis_values v;
    // A negative force must keep its sign on the way through the JSON.
    ASSERT_TRUE(parse_packet(zeqdis_encode_response(server_values(true, 8080, -1)), &v));
    EXPECT_TRUE(zeqdis_values_equal(v, server_values(true, 8080, -1)));
}

// ------------------------------------------------------------------ decoding

TEST(zeqdis_decode, accepts_a_request_and_ignores_bytes_past_the_payload)
{
    zeqdis_packet p;
    std::string req = zeqdis_encode_request();
    ASSERT_TRUE(zeqdis_decode(bytes(req), req.size(), &p));
    EXPECT_EQ(p.type, ZEQDIS_TYPE_REQUEST);
    EXPECT_EQ(p.payload_len, 0u);

    // The datagram has 14 + 124 + 7 bytes. The length field decides where the payload ends, and
    // the checksum must not take in the trailer.
    std::string resp = zeqdis_encode_response(server_values(true, 80, 0)) + "trailer";
    ASSERT_TRUE(zeqdis_decode(bytes(resp), resp.size(), &p));
    EXPECT_EQ(p.payload_len, 124u);
}

TEST(zeqdis_decode, accepts_any_version_byte)
{
    // The checksum is left as it was, so this also shows that it does not cover the version byte.
    for (char version : {'\x00', '\x01', '\x02', '\xFF'}) {
        zeqdis_packet p;
        std::string req = zeqdis_encode_request();
        req[4] = version;
        ASSERT_TRUE(zeqdis_decode(bytes(req), req.size(), &p)) << int(version);
        EXPECT_EQ(p.type, ZEQDIS_TYPE_REQUEST);
        std::string resp = zeqdis_encode_response(server_values(true, 80, 0));
        resp[4] = version;
        ASSERT_TRUE(zeqdis_decode(bytes(resp), resp.size(), &p)) << int(version);
        EXPECT_EQ(p.payload_len, 124u);
    }
}

struct bad_datagram {
    // Becomes part of the test's name, so it has to be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    std::string datagram;
};

class zeqdis_decode_refuses : public ::testing::TestWithParam<bad_datagram> {};

TEST_P(zeqdis_decode_refuses, datagram)
{
    const std::string& d = GetParam().datagram;
    zeqdis_packet p;
    EXPECT_FALSE(zeqdis_decode(bytes(d), d.size(), &p));
}

std::string good_response()
{
    return zeqdis_encode_response(server_values(true, 80, 0));
}

// Works on its own copy. The new value must differ from the byte already there, or the datagram
// stays good.
std::string with_byte(std::string s, size_t at, char value)
{
    s[at] = value;
    return s;
}

// The rows follow the header's fields. A length of 0xFFFFFFFF plus the 14 header bytes wraps to 13
// in 32 bits, so a bounds check done by such a sum would accept it. The row cut at 14 + 123 bytes
// still announces 124. Byte 13 is the end of the checksum (0x2e before), and byte 20 is the
// seventh payload character, an 'A' before.
INSTANTIATE_TEST_SUITE_P(
    table, zeqdis_decode_refuses,
    ::testing::Values(
        bad_datagram{"empty", ""},
        bad_datagram{"thirteen_bytes", zeqdis_encode_request().substr(0, 13)},
        bad_datagram{"wrong_magic", with_byte(zeqdis_encode_request(), 3, '\xFE')},
        bad_datagram{"length_all_ones", header(ZEQDIS_MAGIC, 1, 2, 0xFFFFFFFF, 0) + "AAAA"},
        bad_datagram{"length_one_past_the_datagram", good_response().substr(0, 14 + 123)},
        bad_datagram{"length_without_payload", header(ZEQDIS_MAGIC, 1, 1, 1, 0)},
        bad_datagram{"checksum_differs", with_byte(good_response(), 13, '\x00')},
        bad_datagram{"payload_changed", with_byte(good_response(), 20, 'B')}),
    [](const auto& row) { return std::string(row.param.name); });

// ------------------------------------------------------------- the payload

struct payload_case {
    const char* name;
    std::string datagram;
};

class zeqdis_payload_refused : public ::testing::TestWithParam<payload_case> {};

TEST_P(zeqdis_payload_refused, response)
{
    zeqdis_values v;
    // A value set beforehand shows that a refused response leaves the caller's ip alone, even
    // where the JSON holds one.
    v.ip = "untouched";
    EXPECT_FALSE(parse_packet(GetParam().datagram, &v));
    EXPECT_EQ(v.ip, "untouched");
}

// These datagrams have a correct header and checksum, so the refusal must come from the payload.
// The first two rows use the encoder itself, which omits port 0 and an unset proto. "eyJ" has 3
// characters where Base64 needs a multiple of 4.
INSTANTIATE_TEST_SUITE_P(
    table, zeqdis_payload_refused,
    ::testing::Values(
        payload_case{"without_port", zeqdis_encode_response(server_values(true, 0, 0))},
        payload_case{"without_proto", zeqdis_encode_response(server_values(false, 80, 0))},
        payload_case{"without_ip", response_of_json(R"({"mac":"m","proto":"p","port":1,"force":0})")},
        payload_case{"without_mac", response_of_json(R"({"ip":"i","proto":"p","port":1,"force":0})")},
        payload_case{"without_force", response_of_json(R"({"ip":"i","mac":"m","proto":"p","port":1})")},
        payload_case{"not_json", response_of_json("ip=1.2.3.4")},
        payload_case{"json_array", response_of_json(R"([{"ip":"i","mac":"m","proto":"p","port":1,"force":0}])")},
        payload_case{"base64_bad_character", zeqdis_encode(ZEQDIS_TYPE_RESPONSE, "eyJ*")},
        payload_case{"base64_bad_length", zeqdis_encode(ZEQDIS_TYPE_RESPONSE, "eyJ")},
        payload_case{"empty_payload", zeqdis_encode(ZEQDIS_TYPE_RESPONSE, "")}),
    [](const auto& row) { return std::string(row.param.name); });

// Texts that are too long are shortened, not refused: 100 characters come back as 63, and the
// fields beside them are unaffected.
TEST(zeqdis_payload, long_texts_are_cut_at_63_characters)
{
    std::string longer(100, 'x');
    zeqdis_values v;
    ASSERT_TRUE(parse_packet(
        response_of_json(R"({"ip":")" + longer + R"(","mac":"m","proto":")" + longer + R"(","port":1,"force":2})"), &v));
    EXPECT_EQ(v.ip, std::string(63, 'x'));
    EXPECT_EQ(v.proto, std::string(63, 'x'));
    EXPECT_EQ(v.mac, "m");
    EXPECT_EQ(v.port, 1);
    EXPECT_EQ(v.force, 2);
}

TEST(zeqdis_values, equal_compares_all_five)
{
    const zeqdis_values base = server_values(true, 80, 0);
    // Each copy differs from base in exactly one field, so a comparison that forgot that field
    // would call the two equal and fail the test.
    zeqdis_values other[5] = {base, base, base, base, base};
    other[0].ip = "192.168.1.2";
    other[1].mac = "02:00:00:00:0a:02";
    other[2].proto = "ssh";
    other[3].port = 81;
    other[4].force = 1;
    EXPECT_TRUE(zeqdis_values_equal(base, base));
    for (const zeqdis_values& o : other) {
        EXPECT_FALSE(zeqdis_values_equal(base, o));
    }
}

}  // namespace
