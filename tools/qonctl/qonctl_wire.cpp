/*
 * Turns requests into the bytes sent to qon and received bytes back into replies.
 * qonctl_encode_request writes a common head, lets encode_body append what the message type needs
 * and patches the length in last. For replies, qonctl_reply_extent measures whether a whole
 * message has arrived, and qonctl_decode_reply repeats that measurement before it reads the fields
 * through a wire_reader. Nothing is kept between calls, so an incomplete reply is measured again
 * from its first byte once more has arrived.
 */
#include "qonctl_wire.h"

#include <cstring>

#include "wire.h"

namespace {

// These lengths must match the fields the decoders read: an AP record is 1 + 32 + 6 + 1 + 1 = 41
// bytes, an entry head 1 + 2 + 1 = 4.
constexpr size_t HEADER_LEN = 4;
constexpr size_t STATUS_REPLY_LEN = 5;
constexpr size_t STATE_REPLY_LEN = 6;
constexpr size_t RANKED_HEAD_LEN = 6;
constexpr size_t ENTRY_HEAD_LEN = 4;
constexpr size_t AP_RECORD_LEN = 41;

using byte_buffer = std::vector<uint8_t>;

void put_u8(byte_buffer* out, uint8_t v)
{
    out->push_back(v);
}

void put_raw(byte_buffer* out, const void* data, size_t len)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out->insert(out->end(), p, p + len);
}

void encode_body(const qonctl_request& req, byte_buffer* out)
{
    switch (req.msg_type) {
    case QONCTL_SET_MODE_REQ:
        put_u8(out, req.selection_mode);
        put_u8(out, req.home_channel);
        break;
    case QONCTL_GET_RANKED_REQ:
        // At most 15 bytes of the name go out; the separate zero after them ends the field even
        // when device_name is full.
        put_raw(out, req.device_name, QONCTL_NAME_LEN - 1);
        put_u8(out, 0);
        put_u8(out, req.scan_type);
        put_u8(out, req.max_channels);
        put_u8(out, req.max_aps);
        break;
    case QONCTL_EXCLUDE_REQ:
        put_u8(out, static_cast<uint8_t>(req.channels.size()));
        put_raw(out, req.channels.data(), req.channels.size());
        break;
    case QONCTL_PENALIZE_REQ:
        put_u8(out, req.ssid_len);
        put_raw(out, req.ssid, QONCTL_SSID_LEN);
        wire_append_le(out, req.baseline_usability, 2);
        break;
    case QONCTL_CHANNEL_SET_REQ:
        put_raw(out, req.device_name, QONCTL_NAME_LEN - 1);
        put_u8(out, 0);
        break;
    default:    // GET_STATE and CANCEL_SCAN carry no body
        break;
    }
}

// Length of a reply that is not a ranked one, 0 for an unknown type.
size_t fixed_reply_len(uint8_t msg_type)
{
    // A reply's type is its request's type plus one.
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
    return wire_get_le16(buf + 2);
}

// Walks the entries of a ranked reply as far as `have` reaches.
qonctl_extent ranked_extent(const uint8_t* buf, size_t have, size_t* len)
{
    if (have < RANKED_HEAD_LEN) {
        return qonctl_extent::incomplete;
    }
    size_t at = RANKED_HEAD_LEN;
    // An entry's APs may carry at beyond have; the next check catches that before buf[at + 3], the
    // AP count, is read. One entry with two APs gives 6 + 4 + 2 * 41 = 92.
    for (unsigned e = 0; e < buf[5]; e++) {
        if (have < at + ENTRY_HEAD_LEN) {
            return qonctl_extent::incomplete;
        }
        at += ENTRY_HEAD_LEN + AP_RECORD_LEN * buf[at + 3];
    }
    if (have < at) {
        return qonctl_extent::incomplete;
    }
    // The cast drops the same high bits as the field does: a reply of 70000 bytes carries 4464.
    if (length_field(buf) != static_cast<uint16_t>(at)) {
        return qonctl_extent::malformed;
    }
    *len = at;
    return qonctl_extent::complete;
}

// False once a read ran past the end.
bool decode_ap(wire_reader& r, qonctl_ap* ap)
{
    ap->ssid_len = r.u8();
    const uint8_t* ssid = r.take(QONCTL_SSID_LEN);
    const uint8_t* bssid = r.take(QONCTL_BSSID_LEN);
    ap->rssi = static_cast<int8_t>(r.u8());
    r.u8();    // reserved
    // Asked before the copies, because ssid and bssid may be used only if both takes stayed inside
    // the buffer.
    if (!r.ok()) {
        return false;
    }
    memcpy(ap->ssid, ssid, QONCTL_SSID_LEN);
    memcpy(ap->bssid, bssid, QONCTL_BSSID_LEN);
    return ap->ssid_len <= QONCTL_SSID_LEN;
}

bool decode_entries(wire_reader& r, uint8_t count, std::vector<qonctl_ranked_entry>* entries)
{
    for (unsigned e = 0; e < count; e++) {
        qonctl_ranked_entry entry;
        entry.channel = r.u8();
        entry.usability = r.u16();
        entry.aps.resize(r.u8());
        for (qonctl_ap& ap : entry.aps) {
            if (!decode_ap(r, &ap)) {
                return false;
            }
        }
        if (!r.ok()) {
            return false;
        }
        entries->push_back(std::move(entry));
    }
    return true;
}

}  // namespace

std::vector<uint8_t> qonctl_encode_request(const qonctl_request& req)
{
    byte_buffer out;
    put_u8(&out, req.msg_type);
    put_u8(&out, req.transaction_id);
    wire_append_le(&out, 0, 2);    // length, filled in below
    put_u8(&out, req.band);
    put_u8(&out, req.channel_config);
    encode_body(req, &out);
    // The length counts the header too: a GET_STATE request has no body and carries 6.
    wire_put_le(&out[2], out.size(), 2);
    return out;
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
    // Judged from the header alone, so a wrong type or length is malformed at once instead of
    // waiting for more bytes.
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
    // Bytes after the reply are refused, so a buffer with several replies has to be cut at the
    // measured length first.
    if (qonctl_reply_extent(buf, len, &whole) != qonctl_extent::complete || whole != len) {
        return false;
    }
    *out = qonctl_reply{};
    wire_reader r(buf, len);
    out->msg_type = r.u8();
    out->transaction_id = r.u8();
    r.u16();    // length, checked by the extent
    out->status = r.u8();
    // In the ranked case the r.u8() argument takes the entry count before decode_entries runs,
    // which leaves the reader at the first entry.
    if (out->msg_type == QONCTL_GET_STATE_REQ + 1) {
        out->state = r.u8();
    } else if (out->msg_type == QONCTL_GET_RANKED_REQ + 1 && !decode_entries(r, r.u8(), &out->entries)) {
        return false;
    }
    return r.ok() && r.left() == 0;
}
