/*
 * Turns arbitrary bytes into printable ASCII, either as a growing string or into a fixed buffer.
 * Both forms share the test for plain bytes and the escape writer, so they differ only in where
 * they stop.
 */
#include "textesc.h"

#include <cstring>

namespace {

constexpr char HEX[] = "0123456789abcdef";
constexpr size_t ESCAPE_LEN = 4;   // \xHH

bool shown_as_is(unsigned char c)
{
    return c >= 0x20 && c < 0x7f && c != '\\';
}

// Writes the escape of c into out (4 bytes).
void put_escape(char* out, unsigned char c)
{
    out[0] = '\\';
    out[1] = 'x';
    out[2] = HEX[c >> 4];
    out[3] = HEX[c & 0x0f];
}

}  // namespace

std::string text_printable(const char* data, size_t len)
{
    std::string out;
    out.reserve(len);
    for (size_t i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (shown_as_is(c)) {
            out += static_cast<char>(c);
        } else {
            char esc[ESCAPE_LEN];
            put_escape(esc, c);
            out.append(esc, ESCAPE_LEN);
        }
    }
    return out;
}

std::string text_printable(const char* text)
{
    return text_printable(text, strlen(text));
}

char* text_printable_into(char* dst, size_t size, const void* data, size_t len)
{
    const unsigned char* text = static_cast<const unsigned char*>(data);
    size_t out = 0;
    for (size_t i = 0; i < len; i++) {
        size_t need = shown_as_is(text[i]) ? 1 : ESCAPE_LEN;
        // Using >= keeps one byte for the terminator: an escape at the start needs size 5, and
        // with size 4 the result is empty.
        if (out + need >= size) {
            break;
        }
        if (need == 1) {
            dst[out] = static_cast<char>(text[i]);
        } else {
            put_escape(dst + out, text[i]);
        }
        out += need;
    }
    dst[out] = '\0';
    return dst;
}
