// Base64 with the standard alphabet and "=" padding.
#ifndef PLATFORM_BASE64_H
#define PLATFORM_BASE64_H

#include <cstddef>
#include <string>

// Length of the encoding of n bytes: 4 * ceil(n / 3).
size_t base64_encoded_len(size_t n);

std::string base64_encode(const void* data, size_t len);

// Decodes exactly `len` characters of `text` (no terminator needed) into
// `out`. Refuses, returning false and leaving `out` empty, a length that is
// not a multiple of 4, a character outside the alphabet, padding anywhere
// but at the end, and padding whose hidden bits are not zero.
bool base64_decode(const char* text, size_t len, std::string* out);

#endif
