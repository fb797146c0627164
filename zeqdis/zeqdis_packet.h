// The discovery datagram of zeqdis: a 14-byte header (big-endian) and, in a
// response, a payload that is the Base64 text of a JSON object.
//
//   offset 0  u32 magic     0xFEDCBAFF
//          4  u8  version   1
//          5  u8  type      1 request, 2 response
//          6  u32 length    payload bytes (0 in a request)
//         10  u32 checksum  CRC-32 of the payload (0 in a request)
//         14  payload
#ifndef ZEQDIS_PACKET_H
#define ZEQDIS_PACKET_H

#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint32_t ZEQDIS_MAGIC = 0xFEDCBAFF;
constexpr uint8_t ZEQDIS_VERSION = 1;
constexpr uint8_t ZEQDIS_TYPE_REQUEST = 1;
constexpr uint8_t ZEQDIS_TYPE_RESPONSE = 2;
constexpr size_t ZEQDIS_HEADER_LEN = 14;
constexpr uint16_t ZEQDIS_PORT = 32200;
// Longest datagram read; anything beyond is cut off by the receive.
constexpr size_t ZEQDIS_DATAGRAM_MAX = 1024;
// Longest text a client keeps of a response value.
constexpr size_t ZEQDIS_TEXT_MAX = 63;

// A datagram that passed the header checks; the payload points into the
// datagram.
struct zeqdis_packet {
    uint8_t type;
    const uint8_t* payload;
    size_t payload_len;
};

// What a response carries. `proto` and `port` are optional in a response:
// has_proto / port > 0 say whether they are sent.
struct zeqdis_values {
    std::string ip;
    std::string mac;
    bool has_proto = false;
    std::string proto;
    int port = 0;
    int force = 0;
};

// A whole datagram: header and payload.
std::string zeqdis_encode(uint8_t type, const std::string& payload);
// The 14-byte request.
std::string zeqdis_encode_request();
// A response datagram carrying `v`: "ip", "mac", "proto" (when has_proto),
// "port" (when above 0) and "force", in that order.
std::string zeqdis_encode_response(const zeqdis_values& v);

// Checks a received datagram: at least the header, the magic and, when a
// payload is announced, that it is all there and matches its checksum (the
// version byte is not looked at). Returns false for anything else.
bool zeqdis_decode(const uint8_t* data, size_t len, zeqdis_packet* out);

// Reads the values of a response payload: Base64, then a JSON object that
// must hold all of "ip", "mac", "proto", "port" and "force". Texts are cut
// at ZEQDIS_TEXT_MAX characters. Returns false when the payload is not
// such an object.
bool zeqdis_parse_response(const uint8_t* payload, size_t len, zeqdis_values* out);

bool zeqdis_values_equal(const zeqdis_values& a, const zeqdis_values& b);

#endif
