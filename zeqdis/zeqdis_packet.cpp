/*
 * Builds discovery datagrams from values and turns received ones back into values. Sending goes
 * from values to JSON text, then Base64, then a header with length and checksum. Receiving runs
 * the other way: zeqdis_decode checks the header first, and zeqdis_parse_response then reads the
 * payload it points to. No state is kept between calls, and both receiving functions write their
 * result only after their checks have passed.
 */
#include "zeqdis_packet.h"

#include <json-c/json.h>
#include <zlib.h>

#include <climits>
#include <memory>
#include <utility>

#include "base64.h"
#include "wire.h"

namespace {

// Drops the reference held by json_ptr, so early returns release the object too.
struct json_deleter {
    void operator()(json_object* obj) const { json_object_put(obj); }
};
using json_ptr = std::unique_ptr<json_object, json_deleter>;

uint32_t crc32_of(const void* data, size_t len)
{
    return static_cast<uint32_t>(crc32_z(0, static_cast<const Bytef*>(data), len));
}

// The JSON text of the payload, or nullptr when it is not a JSON object.
json_ptr parse_object(const std::string& text)
{
    std::unique_ptr<json_tokener, void (*)(json_tokener*)> tok(json_tokener_new(), json_tokener_free);
    if (!tok) {
        return nullptr;
    }
    // The tokener takes an int length, so a longer text is refused before the cast could change
    // its size.
    if (text.size() > INT_MAX) {
        return nullptr;
    }
    json_ptr obj(json_tokener_parse_ex(tok.get(), text.data(), static_cast<int>(text.size())));
    if (!obj || json_tokener_get_error(tok.get()) != json_tokener_success ||
        !json_object_is_type(obj.get(), json_type_object)) {
        return nullptr;
    }
    return obj;
}

json_object* json_string(const std::string& text)
{
    return json_object_new_string_len(text.data(), static_cast<int>(text.size()));
}

// Fails only on a missing key. A value that is no JSON string has a string length of 0 and is kept
// as an empty text.
bool take_text(json_object* obj, const char* key, std::string* out)
{
    json_object* v = nullptr;
    if (!json_object_object_get_ex(obj, key, &v)) {
        return false;
    }
    const char* s = json_object_get_string(v);
    size_t len = static_cast<size_t>(json_object_get_string_len(v));
    out->assign(s != nullptr ? s : "", len < ZEQDIS_TEXT_MAX ? len : ZEQDIS_TEXT_MAX);
    return true;
}

// Fails only on a missing key; json-c converts other types, so the text "80" is read as 80.
bool take_int(json_object* obj, const char* key, int* out)
{
    json_object* v = nullptr;
    if (!json_object_object_get_ex(obj, key, &v)) {
        return false;
    }
    *out = json_object_get_int(v);
    return true;
}

}  // namespace

std::string zeqdis_encode(uint8_t type, const std::string& payload)
{
    std::string out;
    out.reserve(ZEQDIS_HEADER_LEN + payload.size());
    wire_append_be32(&out, ZEQDIS_MAGIC);
    out.push_back(static_cast<char>(ZEQDIS_VERSION));
    out.push_back(static_cast<char>(type));
    wire_append_be32(&out, static_cast<uint32_t>(payload.size()));
    wire_append_be32(&out, payload.empty() ? 0 : crc32_of(payload.data(), payload.size()));
    out += payload;
    return out;
}

std::string zeqdis_encode_request()
{
    return zeqdis_encode(ZEQDIS_TYPE_REQUEST, std::string());
}

std::string zeqdis_encode_response(const zeqdis_values& v)
{
    json_ptr obj(json_object_new_object());
    json_object_object_add(obj.get(), "ip", json_string(v.ip));
    json_object_object_add(obj.get(), "mac", json_string(v.mac));
    if (v.has_proto) {
        json_object_object_add(obj.get(), "proto", json_string(v.proto));
    }
    if (v.port > 0) {
        json_object_object_add(obj.get(), "port", json_object_new_int(v.port));
    }
    json_object_object_add(obj.get(), "force", json_object_new_int(v.force));
    size_t len = 0;
    // The text belongs to obj, so it must be encoded before obj is released at the end of the
    // function.
    const char* text = json_object_to_json_string_length(obj.get(), JSON_C_TO_STRING_SPACED, &len);
    return zeqdis_encode(ZEQDIS_TYPE_RESPONSE, base64_encode(text, len));
}

bool zeqdis_decode(const uint8_t* data, size_t len, zeqdis_packet* out)
{
    // Any version is taken: only size, magic, length and checksum are checked.
    if (len < ZEQDIS_HEADER_LEN || wire_get_be32(data) != ZEQDIS_MAGIC) {
        return false;
    }
    // The size test above keeps the subtraction below from wrapping. A 20-byte datagram has room
    // for 6 payload bytes: an announced length of 7 fails, while 5 passes and the last byte is
    // ignored.
    uint32_t payload_len = wire_get_be32(data + 6);
    // Compared against what arrived, so no length can overflow the sum.
    if (payload_len > len - ZEQDIS_HEADER_LEN) {
        return false;
    }
    const uint8_t* payload = data + ZEQDIS_HEADER_LEN;
    if (payload_len != 0 && crc32_of(payload, payload_len) != wire_get_be32(data + 10)) {
        return false;
    }
    out->type = data[5];
    // Nothing is copied, so the packet is usable only as long as the caller's buffer.
    out->payload = payload;
    out->payload_len = payload_len;
    return true;
}

bool zeqdis_parse_response(const uint8_t* payload, size_t len, zeqdis_values* out)
{
    std::string text;
    if (!base64_decode(reinterpret_cast<const char*>(payload), len, &text)) {
        return false;
    }
    json_ptr obj = parse_object(text);
    zeqdis_values v;
    v.has_proto = true;
    // The null test comes first because the lookups need an object. Filling a local value leaves
    // *out untouched when a later key is missing.
    if (!obj || !take_text(obj.get(), "mac", &v.mac) || !take_text(obj.get(), "ip", &v.ip) ||
        !take_text(obj.get(), "proto", &v.proto) || !take_int(obj.get(), "port", &v.port) ||
        !take_int(obj.get(), "force", &v.force)) {
        return false;
    }
    *out = std::move(v);
    return true;
}

// has_proto is not compared: an absent proto equals an empty one.
bool zeqdis_values_equal(const zeqdis_values& a, const zeqdis_values& b)
{
    return a.mac == b.mac && a.ip == b.ip && a.proto == b.proto && a.port == b.port && a.force == b.force;
}
