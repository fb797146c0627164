/*
 * Converts bytes to Base64 text and back, both through an integer used as a bit buffer. Encoding
 * packs up to three bytes into 24 bits and cuts them into four 6-bit indexes. Decoding settles the
 * padding first, then shifts in 6 bits per character and emits a byte whenever 8 are waiting.
 */
#include "base64.h"

#include <cstdint>
#include <utility>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of an alphabet character, or -1.
int decode_char(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// Number of "=" at the end of a quantum-aligned text (0, 1 or 2), or -1
// when padding is malformed.
int count_padding(const char* text, size_t len)
{
    // Counting up to three is enough to tell malformed padding from the legal two, and the length
    // test keeps empty text at 0. An "=" further forward is refused later by decode_char.
    int pad = 0;
    while (pad < 3 && len > static_cast<size_t>(pad) && text[len - 1 - pad] == '=') {
        pad++;
    }
    return pad > 2 ? -1 : pad;
}

}  // namespace

size_t base64_encoded_len(size_t n)
{
    return (n + 2) / 3 * 4;
}

std::string base64_encode(const void* data, size_t len)
{
    const auto* in = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve(base64_encoded_len(len));
    for (size_t i = 0; i < len; i += 3) {
        size_t left = len - i;
        // A lone byte 0x41 gives v = 0x410000, so both leading indexes are 16 and the result is
        // "QQ==".
        uint32_t v = static_cast<uint32_t>(in[i]) << 16;
        if (left > 1) {
            v |= static_cast<uint32_t>(in[i + 1]) << 8;
        }
        if (left > 2) {
            v |= in[i + 2];
        }
        out += kAlphabet[(v >> 18) & 0x3f];
        out += kAlphabet[(v >> 12) & 0x3f];
        out += left > 1 ? kAlphabet[(v >> 6) & 0x3f] : '=';
        out += left > 2 ? kAlphabet[v & 0x3f] : '=';
    }
    return out;
}

bool base64_decode(const char* text, size_t len, std::string* out)
{
    out->clear();
    if (len % 4 != 0) {
        return false;
    }
    int pad = count_padding(text, len);
    if (pad < 0) {
        return false;
    }
    size_t data_chars = len - static_cast<size_t>(pad);
    std::string result;
    result.reserve(len / 4 * 3);
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < data_chars; i++) {
        int v = decode_char(static_cast<unsigned char>(text[i]));
        if (v < 0) {
            return false;
        }
        // Bits already emitted may shift out of the top: at most 6 are still waiting before each
        // step.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            result += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    // The bits left over under the padding must be zero, so that each byte
    // string has exactly one accepted encoding.
    if ((acc & ((1u << bits) - 1)) != 0) {
        // In "QR==" the R is 17, so the four leftover bits are 0001 and the text is refused.
        return false;
    }
    *out = std::move(result);
    return true;
}
