// Byte helpers of the simulator: hex text, MAC addresses, and netlink
// attributes written from the JSON attribute sets of a scene.
#ifndef SIM_ATTRS_H
#define SIM_ATTRS_H

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wifisim {

using bytes = std::vector<uint8_t>;

// Even-length hex text (either case) into bytes; false for anything else.
bool from_hex(const std::string& text, bytes* out);


bool parse_mac(const std::string& text, uint8_t mac[6]);
std::string mac_to_string(const uint8_t mac[6]);

// Appends one attribute (header, payload, padding to 4 bytes).
void put_attr(bytes* out, uint16_t type, const void* data, size_t len);
// One attribute of a little-endian integer, or of text with its zero.
void put_u8(bytes* out, uint16_t type, uint8_t v);
void put_u16(bytes* out, uint16_t type, uint16_t v);
void put_u32(bytes* out, uint16_t type, uint32_t v);
void put_u64(bytes* out, uint16_t type, uint64_t v);
void put_string(bytes* out, uint16_t type, const std::string& text);

// Encodes an attribute set {"1": value, ...} into attribute bytes. A value
// is hex text, an integer (u32), {"u8"|"u16"|"u32"|"u64"|"s32": n},
// {"string": text}, {"flag": true}, an attribute set (a nest) or an array
// (a nest whose entry n, counted from 1, is attribute n). On failure *error
// names what is wrong.
bool encode_attrs(const nlohmann::json& set, bytes* out, std::string* error);
// The payload of one value, as above.
bool encode_value(const nlohmann::json& value, bytes* payload, std::string* error);

}  // namespace wifisim

#endif
