// The messages of qon's client port, as qonctl sends and reads them: a
// 4-byte header (type, transaction id, total length), every multi-byte
// field little-endian, each record encoded and decoded byte by byte.
#ifndef QONCTL_WIRE_H
#define QONCTL_WIRE_H

#include <cstddef>
#include <cstdint>
#include <vector>

enum qonctl_msg_type : uint8_t {
    QONCTL_SET_MODE_REQ = 0,
    QONCTL_GET_RANKED_REQ = 2,
    QONCTL_EXCLUDE_REQ = 4,
    QONCTL_PENALIZE_REQ = 6,
    QONCTL_GET_STATE_REQ = 8,
    QONCTL_CANCEL_SCAN_REQ = 10,
    QONCTL_CHANNEL_SET_REQ = 12,
};

constexpr size_t QONCTL_NAME_LEN = 16;     // deviceName, the last byte always 0
constexpr size_t QONCTL_SSID_LEN = 32;
constexpr size_t QONCTL_BSSID_LEN = 6;
constexpr size_t QONCTL_MAX_REQUEST = 1024; // the daemon cuts longer requests

// One request; the fields a message type does not carry are ignored.
struct qonctl_request {
    uint8_t msg_type = QONCTL_GET_STATE_REQ;
    uint8_t transaction_id = 0;
    uint8_t band = 0;
    uint8_t channel_config = 0;
    uint8_t selection_mode = 0;                   // SET_MODE
    uint8_t home_channel = 0;                     // SET_MODE
    char device_name[QONCTL_NAME_LEN] = {};       // GET_RANKED, CHANNEL_SET
    uint8_t scan_type = 0;                        // GET_RANKED
    uint8_t max_channels = 0;                     // GET_RANKED, 0 = all
    uint8_t max_aps = 0;                          // GET_RANKED, 0 = all
    std::vector<uint8_t> channels;                // EXCLUDE, 1..255 of them
    uint8_t ssid_len = 0;                         // PENALIZE
    uint8_t ssid[QONCTL_SSID_LEN] = {};           // PENALIZE, zero-padded
    uint16_t baseline_usability = 0;              // PENALIZE
};

std::vector<uint8_t> qonctl_encode_request(const qonctl_request& req);

struct qonctl_ap {
    uint8_t ssid_len = 0;
    uint8_t ssid[QONCTL_SSID_LEN] = {};
    uint8_t bssid[QONCTL_BSSID_LEN] = {};
    int8_t rssi = 0;
};

struct qonctl_ranked_entry {
    uint8_t channel = 0;
    uint16_t usability = 0;
    std::vector<qonctl_ap> aps;                   // strongest first
};

struct qonctl_reply {
    uint8_t msg_type = 0;
    uint8_t transaction_id = 0;
    uint8_t status = 0;
    uint8_t state = 0;                            // GET_STATE_RSP
    std::vector<qonctl_ranked_entry> entries;     // GET_RANKED_RSP
};

enum class qonctl_extent { complete, incomplete, malformed };

// Whether buf[0..have) starts with one whole reply; *len gets its length
// when it does. A ranked reply is measured by walking its entries: its
// length field holds only the low 16 bits of the length.
qonctl_extent qonctl_reply_extent(const uint8_t* buf, size_t have, size_t* len);

// Decodes exactly one reply of len bytes; false when the bytes are not one
// (a length that disagrees, an SSID longer than 32 bytes, bytes left over).
bool qonctl_decode_reply(const uint8_t* buf, size_t len, qonctl_reply* out);

#endif
