#include "qonctl_wire.h"

#include <cstring>

namespace {

constexpr size_t HEADER_LEN = 4;
constexpr size_t STATUS_REPLY_LEN = 5;
constexpr size_t STATE_REPLY_LEN = 6;
constexpr size_t RANKED_HEAD_LEN = 6;
constexpr size_t ENTRY_HEAD_LEN = 4;
constexpr size_t AP_RECORD_LEN = 41;

// Little-endian writer into a growing buffer.
struct wire_writer {
    std::vector<uint8_t> bytes;

    void u8(uint8_t v) { bytes.push_back(v); }
    void le16(uint16_t v)
    {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    void raw(const void* data, size_t len)
    {
        const uint8_t* p = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + len);
    }
};

// Little-endian reader that fails, rather than reads past the end.
struct wire_reader {
    const uint8_t* p;
    size_t left;

    bool u8(uint8_t* v)
    {
        if (left < 1) {
            return false;
        }
        *v = *p++;
        left--;
        return true;
    }
    bool le16(uint16_t* v)
    {
        if (left < 2) {
            return false;
        }
        *v = static_cast<uint16_t>(p[0] | p[1] << 8);
        p += 2;
        left -= 2;
        return true;
    }
    bool raw(void* out, size_t len)
    {
        if (left < len) {
            return false;
        }
        memcpy(out, p, len);
        p += len;
        left -= len;
        return true;
    }
};

void encode_body(const qonctl_request& req, wire_writer& w)
{
    switch (req.msg_type) {
    case QONCTL_SET_MODE_REQ:
        w.u8(req.selection_mode);
        w.u8(req.home_channel);
        break;
    case QONCTL_GET_RANKED_REQ:
        w.raw(req.device_name, QONCTL_NAME_LEN - 1);
        w.u8(0);
        w.u8(req.scan_type);
        w.u8(req.max_channels);
        w.u8(req.max_aps);
        break;
    case QONCTL_EXCLUDE_REQ:
        w.u8(static_cast<uint8_t>(req.channels.size()));
        w.raw(req.channels.data(), req.channels.size());
        break;
    case QONCTL_PENALIZE_REQ:
        w.u8(req.ssid_len);
        w.raw(req.ssid, QONCTL_SSID_LEN);
        w.le16(req.baseline_usability);
        break;
    case QONCTL_CHANNEL_SET_REQ:
        w.raw(req.device_name, QONCTL_NAME_LEN - 1);
        w.u8(0);
        break;
    default:    // GET_STATE and CANCEL_SCAN carry no body
        break;
    }
}

// Length of a reply that is not a ranked one, 0 for an unknown type.
size_t fixed_reply_len(uint8_t msg_type)
{
    switch (msg_type) {
    case QONCTL_SET_MODE_REQ + 1:
    case QONCTL_EXCLUDE_REQ + 1:
    case QONCTL_PENALIZE_REQ + 1:
    case QONCTL_CANCEL_SCAN_REQ + 1:
    case QONCTL_CHANNEL_SET_REQ + 1:
        return STATUS_REPLY_LEN;
    case QONCTL_GET_STATE_REQ + 1:
        return STATE_REPLY_LEN;
    default:
        return 0;
    }
}

uint16_t length_field(const uint8_t* buf)
{
    return static_cast<uint16_t>(buf[2] | buf[3] << 8);
}

// Walks the entries of a ranked reply as far as `have` reaches.
qonctl_extent ranked_extent(const uint8_t* buf, size_t have, size_t* len)
{
    if (have < RANKED_HEAD_LEN) {
        return qonctl_extent::incomplete;
    }
    size_t at = RANKED_HEAD_LEN;
    for (unsigned e = 0; e < buf[5]; e++) {
        if (have < at + ENTRY_HEAD_LEN) {
            return qonctl_extent::incomplete;
        }
        at += ENTRY_HEAD_LEN + AP_RECORD_LEN * buf[at + 3];
    }
    if (have < at) {
        return qonctl_extent::incomplete;
    }
    if (length_field(buf) != static_cast<uint16_t>(at)) {
        return qonctl_extent::malformed;
    }
    *len = at;
    return qonctl_extent::complete;
}

bool decode_ap(wire_reader& r, qonctl_ap* ap)
{
    uint8_t reserved;
    uint8_t rssi;
    if (!r.u8(&ap->ssid_len) || !r.raw(ap->ssid, QONCTL_SSID_LEN) || !r.raw(ap->bssid, QONCTL_BSSID_LEN) ||
        !r.u8(&rssi) || !r.u8(&reserved)) {
        return false;
    }
    ap->rssi = static_cast<int8_t>(rssi);
    return ap->ssid_len <= QONCTL_SSID_LEN;
}

bool decode_entries(wire_reader& r, uint8_t count, std::vector<qonctl_ranked_entry>* entries)
{
    for (unsigned e = 0; e < count; e++) {
        qonctl_ranked_entry entry;
        uint8_t num_aps;
        if (!r.u8(&entry.channel) || !r.le16(&entry.usability) || !r.u8(&num_aps)) {
            return false;
        }
        entry.aps.resize(num_aps);
        for (qonctl_ap& ap : entry.aps) {
            if (!decode_ap(r, &ap)) {
                return false;
            }
        }
        entries->push_back(std::move(entry));
    }
    return true;
}

}  // namespace

std::vector<uint8_t> qonctl_encode_request(const qonctl_request& req)
{
    wire_writer w;
    w.u8(req.msg_type);
    w.u8(req.transaction_id);
    w.le16(0);    // length, filled in below
    w.u8(req.band);
    w.u8(req.channel_config);
    encode_body(req, w);
    w.bytes[2] = static_cast<uint8_t>(w.bytes.size());
    w.bytes[3] = static_cast<uint8_t>(w.bytes.size() >> 8);
    return w.bytes;
}

qonctl_extent qonctl_reply_extent(const uint8_t* buf, size_t have, size_t* len)
{
    if (have < HEADER_LEN) {
        return qonctl_extent::incomplete;
    }
    if (buf[0] == QONCTL_GET_RANKED_REQ + 1) {
        return ranked_extent(buf, have, len);
    }
    size_t expected = fixed_reply_len(buf[0]);
    if (expected == 0 || length_field(buf) != expected) {
        return qonctl_extent::malformed;
    }
    if (have < expected) {
        return qonctl_extent::incomplete;
    }
    *len = expected;
    return qonctl_extent::complete;
}

bool qonctl_decode_reply(const uint8_t* buf, size_t len, qonctl_reply* out)
{
    size_t whole = 0;
    if (qonctl_reply_extent(buf, len, &whole) != qonctl_extent::complete || whole != len) {
        return false;
    }
    *out = qonctl_reply{};
    wire_reader r{buf, len};
    uint16_t msg_length = 0;
    r.u8(&out->msg_type);
    r.u8(&out->transaction_id);
    r.le16(&msg_length);
    r.u8(&out->status);
    if (out->msg_type == QONCTL_GET_STATE_REQ + 1) {
        r.u8(&out->state);
    } else if (out->msg_type == QONCTL_GET_RANKED_REQ + 1) {
        uint8_t count = 0;
        r.u8(&count);
        if (!decode_entries(r, count, &out->entries)) {
            return false;
        }
    }
    return r.left == 0;
}
