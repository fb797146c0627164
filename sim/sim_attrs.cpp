/*
 * Turns JSON attribute sets into netlink attribute bytes, and converts hex text and MAC addresses.
 * encode_attrs walks a set and lets encode_value pick the form of each value; nests and lists come
 * back to these two, so the depth follows the JSON. encode_value yields a bare payload, whose
 * length is checked before put_attr adds the header and padding. Output is appended, and encoding
 * stops at the first bad value, so after a failure the buffer may already hold earlier attributes.
 */
#include "sim_attrs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wire.h"

namespace wifisim {

namespace {

// A typed scalar {"u8": n} and the like: its size and range.
struct scalar_type {
    const char* name;
    size_t size;
    int64_t min;
    uint64_t max;
};

// encode_value takes entry 2 as the type of a plain integer, so u32 must stay in that place.
const scalar_type scalar_types[] = {
    {"u8", 1, 0, UINT8_MAX},
    {"u16", 2, 0, UINT16_MAX},
    {"u32", 4, 0, UINT32_MAX},
    {"u64", 8, 0, UINT64_MAX},
    {"s32", 4, INT32_MIN, INT32_MAX},
};

bool encode_number(const nlohmann::json& n, const scalar_type& t, bytes* payload, std::string* error)
{
    bool fits = false;
    uint64_t raw = 0;
    if (n.is_number_unsigned()) {
        raw = n.get<uint64_t>();
        fits = raw <= t.max;
    } else if (n.is_number_integer()) {
        int64_t v = n.get<int64_t>();
        // The sign is tested before the cast, since a negative number cast to unsigned would look
        // huge. Anything that is not an integer, such as 1.5 or text, leaves fits false.
        fits = v >= t.min && (v < 0 || static_cast<uint64_t>(v) <= t.max);
        raw = static_cast<uint64_t>(v);
    }
    if (!fits) {
        *error = std::string("not a ") + t.name + " value: " + n.dump();
        return false;
    }
    // Only the low t.size bytes are written, so -1 as s32 becomes four ff bytes.
    wire_append_le(payload, raw, t.size);
    return true;
}

// An empty object is not a set here. As a value, {} therefore goes to encode_typed, which refuses
// it for lacking its one key, while encode_attrs accepts it at the top level.
bool is_attr_set(const nlohmann::json& v)
{
    if (!v.is_object() || v.empty()) {
        return false;
    }
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (it.key().empty() || it.key().find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
    }
    return true;
}

bool encode_typed(const nlohmann::json& v, bytes* payload, std::string* error)
{
    if (v.size() != 1) {
        *error = "a typed value has exactly one key: " + v.dump();
        return false;
    }
    const std::string& key = v.begin().key();
    const nlohmann::json& inner = v.begin().value();
    for (const scalar_type& t : scalar_types) {
        if (key == t.name) {
            return encode_number(inner, t, payload, error);
        }
    }
    if (key == "string" && inner.is_string()) {
        const std::string& text = inner.get_ref<const std::string&>();
        payload->insert(payload->end(), text.begin(), text.end());
        payload->push_back(0);
        return true;
    }
    // A flag says yes by being present, so its payload is empty and {"flag": false} is refused; to
    // clear a flag, leave the attribute out.
    if (key == "flag" && inner.is_boolean() && inner.get<bool>()) {
        return true;
    }
    if (key == "hex" && inner.is_string() && from_hex(inner.get_ref<const std::string&>(), payload)) {
        return true;
    }
    *error = "unknown attribute value: " + v.dump();
    return false;
}

bool encode_list(const nlohmann::json& list, bytes* payload, std::string* error)
{
    // The limit keeps the entry number, i + 1, within the 16-bit attribute type.
    if (list.size() > UINT16_MAX) {
        *error = "list too long";
        return false;
    }
    for (size_t i = 0; i < list.size(); i++) {
        bytes entry;
        if (!encode_value(list[i], &entry, error)) {
            return false;
        }
        // The 16-bit length field also counts the 4-byte header, which leaves 65531 bytes for the
        // payload.
        if (entry.size() > UINT16_MAX - 4) {
            *error = "list entry too long";
            return false;
        }
        put_attr(payload, static_cast<uint16_t>(i + 1), entry.data(), entry.size());
    }
    return true;
}

}  // namespace

bool from_hex(const std::string& text, bytes* out)
{
    if (text.size() % 2 != 0) {
        return false;
    }
    // Collected apart, so that OUT is left untouched when a later digit is bad.
    bytes result;
    for (size_t i = 0; i < text.size(); i += 2) {
        int byte = wire_hex_byte(&text[i]);
        if (byte < 0) {
            return false;
        }
        result.push_back(static_cast<uint8_t>(byte));
    }
    out->insert(out->end(), result.begin(), result.end());
    return true;
}

bool parse_mac(const std::string& text, uint8_t mac[6])
{
    if (text.size() != 17) {
        return false;
    }
    // Byte i starts at character 3 * i with its colon two further on; the last byte, at 15, has
    // none. The length check above keeps these reads inside the text. On false, the first bytes of
    // mac may already be written.
    for (int i = 0; i < 6; i++) {
        int byte = wire_hex_byte(&text[i * 3]);
        if (byte < 0 || (i < 5 && text[i * 3 + 2] != ':')) {
            return false;
        }
        mac[i] = static_cast<uint8_t>(byte);
    }
    return true;
}

std::string mac_to_string(const uint8_t mac[6])
{
    char text[18];
    snprintf(text, sizeof(text), "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
             mac[5]);
    return text;
}

void put_attr(bytes* out, uint16_t type, const void* data, size_t len)
{
    // The length leaves out the padding: one byte of data gives length 5 and three zero bytes
    // after it. The caller must keep len to 65531 or less. Flags pass a null pointer with length
    // 0.
    uint16_t total = static_cast<uint16_t>(4 + len);
    wire_append_le(out, total, 2);
    wire_append_le(out, type, 2);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    out->insert(out->end(), p, p + len);
    out->resize(out->size() + ((4 - total % 4) % 4), 0);
}

bool encode_value(const nlohmann::json& value, bytes* payload, std::string* error)
{
    if (value.is_string()) {
        if (!from_hex(value.get_ref<const std::string&>(), payload)) {
            *error = "not hex: " + value.dump();
            return false;
        }
        return true;
    }
    // Booleans and fractions do not count as integers, so they fall through to the error at the
    // end.
    if (value.is_number_integer()) {
        return encode_number(value, scalar_types[2], payload, error);
    }
    if (value.is_array()) {
        return encode_list(value, payload, error);
    }
    // Tested before the typed form; the two cannot be confused, since typed keys such as "u8" are
    // not all digits.
    if (is_attr_set(value)) {
        return encode_attrs(value, payload, error);
    }
    if (value.is_object()) {
        return encode_typed(value, payload, error);
    }
    *error = "unknown attribute value: " + value.dump();
    return false;
}

bool encode_attrs(const nlohmann::json& set, bytes* out, std::string* error)
{
    if (!set.is_object()) {
        *error = "an attribute set is an object: " + set.dump();
        return false;
    }
    // The library keeps object keys sorted as text, so attribute "10" is written before "2",
    // whatever the order in the scene.
    for (auto it = set.begin(); it != set.end(); ++it) {
        const std::string& key = it.key();
        unsigned long type = 0;
        // Five digits at most keep strtoul far from overflow. The limit 0x3fff is there because
        // netlink uses the top two bits of the type for flags.
        if (key.empty() || key.size() > 5 || key.find_first_not_of("0123456789") != std::string::npos ||
            (type = strtoul(key.c_str(), nullptr, 10)) > 0x3fff) {
            *error = "not an attribute number: \"" + key + "\"";
            return false;
        }
        bytes payload;
        if (!encode_value(it.value(), &payload, error)) {
            return false;
        }
        if (payload.size() > UINT16_MAX - 4) {
            *error = "attribute " + key + " too long";
            return false;
        }
        put_attr(out, static_cast<uint16_t>(type), payload.data(), payload.size());
    }
    return true;
}

void put_u8(bytes* out, uint16_t type, uint8_t v)
{
    put_attr(out, type, &v, 1);
}

// The wider integers go through a byte buffer, so the output is little-endian on any host.
void put_u16(bytes* out, uint16_t type, uint16_t v)
{
    bytes p;
    wire_append_le(&p, v, 2);
    put_attr(out, type, p.data(), p.size());
}

void put_u32(bytes* out, uint16_t type, uint32_t v)
{
    bytes p;
    wire_append_le(&p, v, 4);
    put_attr(out, type, p.data(), p.size());
}

void put_u64(bytes* out, uint16_t type, uint64_t v)
{
    bytes p;
    wire_append_le(&p, v, 8);
    put_attr(out, type, p.data(), p.size());
}

void put_string(bytes* out, uint16_t type, const std::string& text)
{
    // The length includes the closing zero: "ab" has 3 bytes of payload, a length field of 7 and
    // one byte of padding.
    put_attr(out, type, text.c_str(), text.size() + 1);
}

}  // namespace wifisim
