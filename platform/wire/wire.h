// Fields of wire records (driver records, the simulator's channels, the
// ioctl codec), encoded and decoded byte by byte in little-endian order
// (big-endian for the network protocols that say so), never by casting
// packed structs; and the hexadecimal digits of such bytes.
#ifndef PLATFORM_WIRE_H
#define PLATFORM_WIRE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// The n-byte (n <= 8) little-endian value at p.
inline uint64_t wire_get_le(const uint8_t* p, size_t n)
{
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++) {
        v |= static_cast<uint64_t>(p[i]) << (8 * i);
    }
    return v;
}

inline uint16_t wire_get_le16(const uint8_t* p)
{
    return static_cast<uint16_t>(wire_get_le(p, 2));
}

inline uint32_t wire_get_le32(const uint8_t* p)
{
    return static_cast<uint32_t>(wire_get_le(p, 4));
}

// Writes the low n bytes (n <= 8) of v at p, little-endian.
inline void wire_put_le(uint8_t* p, uint64_t v, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// Appends the low n bytes of v, little-endian, to a byte container
// (std::vector<uint8_t>, std::string, ...).
template <class Bytes>
void wire_append_le(Bytes* out, uint64_t v, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        out->push_back(static_cast<typename Bytes::value_type>(v >> (8 * i)));
    }
}

// Network byte order, for the protocols whose fields are big-endian.
inline uint32_t wire_get_be32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

template <class Bytes>
void wire_append_be32(Bytes* out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out->push_back(static_cast<typename Bytes::value_type>(v >> shift));
    }
}

// A bounded cursor over received bytes: every read past the end fails, the
// failure sticks (ok() turns false) and the value read is 0.
class wire_reader {
public:
    wire_reader(const uint8_t* data, size_t len) : p_(data), left_(len) {}

    bool ok() const { return ok_; }
    size_t left() const { return left_; }

    // The next n bytes, or nullptr when fewer are left.
    const uint8_t* take(size_t n)
    {
        if (!ok_ || n > left_) {
            ok_ = false;
            return nullptr;
        }
        const uint8_t* at = p_;
        p_ += n;
        left_ -= n;
        return at;
    }
    uint64_t le(size_t n)
    {
        const uint8_t* b = take(n);
        return b != nullptr ? wire_get_le(b, n) : 0;
    }
    uint8_t u8() { return static_cast<uint8_t>(le(1)); }
    uint16_t u16() { return static_cast<uint16_t>(le(2)); }
    uint32_t u32() { return static_cast<uint32_t>(le(4)); }

private:
    const uint8_t* p_;
    size_t left_;
    bool ok_ = true;
};

// ------------------------------------------------------------- hex digits

// The value of one hexadecimal digit (either case), or -1.
inline int wire_hex_digit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The byte spelt by the two hexadecimal digits at text, or -1.
inline int wire_hex_byte(const char* text)
{
    int hi = wire_hex_digit(text[0]);
    int lo = hi < 0 ? -1 : wire_hex_digit(text[1]);
    return lo < 0 ? -1 : hi << 4 | lo;
}

// Two lower-case hexadecimal digits per byte.
inline std::string wire_to_hex(const uint8_t* data, size_t len)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(len * 2);
    for (size_t i = 0; i < len; i++) {
        text.push_back(digits[data[i] >> 4]);
        text.push_back(digits[data[i] & 0xf]);
    }
    return text;
}

#endif
