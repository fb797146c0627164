/*
 * Writes diagnostics to standard output, unfiltered through qon_log and qon_log_text, or filtered
 * by level and module through the two dbg functions.
 */
#include "qon_log.h"

#include <cstdarg>
#include <cstdio>

#include "qon_types.h"
#include "textesc.h"

int qon_log(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vprintf(fmt, ap);
    va_end(ap);
    return n;
}

void qon_log_text(const char* text, size_t len)
{
    fwrite(text, 1, len, stdout);
}

__attribute__((format(printf, 3, 0))) static void qon_vdbg(int32_t level, uint16_t module, const char* fmt,
                                                           va_list ap)
{
    if (qon_log_enabled(level, module)) {
        vprintf(fmt, ap);
    }
}

// The parentheses around the name keep the macro of the same name from expanding, so the function
// itself is defined here.
void (qon_dbg)(int32_t level, uint16_t module, const char* fmt, ...)
{
    if (qon_log_enabled(level, module)) {
        fputs("qon: ", stdout);
    }
    va_list ap;
    va_start(ap, fmt);
    qon_vdbg(level, module, fmt, ap);
    va_end(ap);
}

void (qon_dbg_cont)(int32_t level, uint16_t module, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    qon_vdbg(level, module, fmt, ap);
    va_end(ap);
}

char* qon_escape_text(char* dst, unsigned size, const uint8_t* text, unsigned len)
{
    // With size 0 there is no room even for the terminator, so dst is left untouched.
    return size == 0 ? dst : text_printable_into(dst, size, text, len);
}
