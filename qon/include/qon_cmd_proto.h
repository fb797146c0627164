// The client protocol of port 8001: message codes, fixed lengths and
// status codes. Every field is little-endian; messages are encoded and
// decoded byte by byte (qon_cmd), never by casting a record.
#ifndef QON_CMD_PROTO_H
#define QON_CMD_PROTO_H

#include <cstdint>

enum QON_MSG_TYPE_T : uint8_t {
    SET_CHANNEL_SELECTION_MODE_REQ = 0,
    SET_CHANNEL_SELECTION_MODE_RSP = 1,
    GET_RANKED_CHANNELS_REQ = 2,
    GET_RANKED_CHANNELS_RSP = 3,
    EXCLUDE_CHANNEL_REQ = 4,
    EXCLUDE_CHANNEL_RSP = 5,
    PENALIZE_CHANNELS_BY_SSID_REQ = 6,
    PENALIZE_CHANNELS_BY_SSID_RSP = 7,
    GET_STATE_REQ = 8,
    GET_STATE_RSP = 9,
    CANCEL_SCAN_REQ = 10,
    CANCEL_SCAN_RSP = 11,
    CHANNEL_SET_REQ = 12,
    CHANNEL_SET_RSP = 13,
};

// Header: msgType, transactionId, msgLength (total, header included).
constexpr uint32_t QON_MSG_HDR_LEN = 4;

// Offsets common to every request.
constexpr uint32_t QON_REQ_OFF_BAND = 4;
constexpr uint32_t QON_REQ_OFF_CHANNEL_CONFIG = 5;
constexpr uint32_t QON_REQ_OFF_BODY = 6;

// Exact request lengths (EXCLUDE_CHANNEL_REQ: 7 + numChannels).
constexpr uint32_t SET_CHANNEL_SELECTION_MODE_REQ_LEN = 8;
constexpr uint32_t GET_RANKED_CHANNELS_REQ_LEN = 25;
constexpr uint32_t EXCLUDE_CHANNEL_REQ_MIN_LEN = 7;
constexpr uint32_t PENALIZE_CHANNELS_BY_SSID_REQ_LEN = 41;
constexpr uint32_t GET_STATE_REQ_LEN = 6;
constexpr uint32_t CANCEL_SCAN_REQ_LEN = 6;
constexpr uint32_t CHANNEL_SET_REQ_LEN = 22;

// Reply lengths: header + status, plus state or numChannels where present.
constexpr uint32_t QON_STATUS_RSP_LEN = 5;
constexpr uint32_t GET_STATE_RSP_LEN = 6;
constexpr uint32_t GET_RANKED_CHANNELS_RSP_HDR_LEN = 6;
constexpr uint32_t QON_RANKED_ENTRY_HDR_LEN = 4;   // channel, usability, numAPs
constexpr uint32_t QON_RANKED_AP_LEN = 41;         // ssidLen, ssid[32], bssid, rssi, reserved

enum QON_CMD_STATUS_T : uint8_t {
    QON_STATUS_SUCCESS = 0,
    QON_STATUS_SCAN_IN_PROGRESS = 1,
    QON_STATUS_INVALID = 3,
    QON_STATUS_CANCELLED = 4,
    QON_STATUS_SSID_NOT_FOUND = 5,
    QON_STATUS_FAILURE = 255,
};

// `state` of GET_STATE_RSP.
enum QON_SERVER_STATE_T : uint8_t {
    QON_STATE_NOT_RUNNING = 0,
    QON_STATE_IDLE = 1,
    QON_STATE_SPECTRAL_SCAN = 2,
    QON_STATE_80211_SCAN = 3,
};

#endif
