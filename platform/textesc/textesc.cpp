#include "textesc.h"

#include <cstdio>
#include <cstring>

std::string text_printable(const char* data, size_t len)
{
    std::string out;
    out.reserve(len);
    for (size_t i = 0; i < len; i++) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            char esc[5];
            snprintf(esc, sizeof(esc), "\\x%02x", c);
            out += esc;
        }
    }
    return out;
}

std::string text_printable(const char* text)
{
    return text_printable(text, strlen(text));
}
