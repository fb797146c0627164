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

// What strtol makes of text in base 10, kept within [min, max]: the leading
// number, or 0 when the text starts with none. For values that take any
// text, as atoi would.
long number_decimal_or_zero(const char* text, long min, long max);

#endif
