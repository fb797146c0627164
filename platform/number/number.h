// Numbers in outside text (settings, command lines, tool output), read the
// way the C library's strtol reads a decimal number.
#ifndef PLATFORM_NUMBER_H
#define PLATFORM_NUMBER_H

// The leading decimal number of `text`: leading white space, an optional
// sign and the digits, whatever follows ignored ("-70dBm" is -70). False
// (and *value untouched) when there are no digits or the number lies outside
// [min, max].
bool number_leading_decimal(const char* text, long min, long max, long* value);

// The same for an int.
bool number_leading_int(const char* text, int min, int max, int* value);

#endif
