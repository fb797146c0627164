// Outside text (interface names, values received from the network) made
// safe to print: bytes outside printable ASCII become \xNN.
#ifndef PLATFORM_TEXTESC_H
#define PLATFORM_TEXTESC_H

#include <cstddef>
#include <string>

std::string text_printable(const char* data, size_t len);
std::string text_printable(const char* text);

#endif
