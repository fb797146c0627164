/*
 * Reads decimal text through strtol under two policies: refuse a missing or out-of-range number,
 * or clamp it.
 */
#include "number.h"

#include <cerrno>
#include <cstdlib>

bool number_leading_decimal(const char* text, long min, long max, long* value)
{
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an old value would look like a
    // failure.
    errno = 0;
    long v = strtol(text, &end, 10);
    if (end == text || errno != 0 || v < min || v > max) {
        return false;
    }
    *value = v;
    return true;
}

long number_decimal_or_zero(const char* text, long min, long max)
{
    long v = strtol(text, nullptr, 10);
    return v < min ? min : v > max ? max : v;
}

bool number_leading_int(const char* text, int min, int max, int* value)
{
    long v = 0;
    if (!number_leading_decimal(text, min, max, &v)) {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}
