// Outside text (SSIDs, interface names, values from the network, a file or
// a command line) made safe to print: bytes outside printable ASCII become
// \xHH, and so does the backslash itself, so text that holds the characters
// "\x41" cannot pass for an escaped byte.
#ifndef PLATFORM_TEXTESC_H
#define PLATFORM_TEXTESC_H

#include <cstddef>
#include <string>

std::string text_printable(const char* data, size_t len);
std::string text_printable(const char* text);

// The same into a fixed buffer of `size` bytes (> 0), always terminated; an
// escape that does not fit whole is left out with everything after it.
// Returns dst.
char* text_printable_into(char* dst, size_t size, const void* data, size_t len);

#endif
