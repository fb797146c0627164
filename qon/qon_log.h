// qon's diagnostics: one output function, a level and module filter, and the
// unfiltered error forms. Format strings are literals; outside text is always
// an argument.
#ifndef QON_LOG_H
#define QON_LOG_H

#include <cstddef>
#include <cstdint>

#include "qon_types.h"

enum QON_LOG_LEVEL_T : int32_t {
    QON_LOG_MINOR = 1,
    QON_LOG_DEFAULT = 2,
    QON_LOG_MAJOR = 3,
    QON_LOG_CRITICAL = 4,
};

enum QON_LOG_MODULE_T : uint16_t {
    QON_MOD_MAIN = 0x01,
    QON_MOD_SCAN = 0x02,
    QON_MOD_SELECTOR = 0x04,
    QON_MOD_UTILS = 0x08,
    QON_MOD_TEST = 0x10,
    QON_MOD_SOCKET = 0x20,
    QON_MOD_SPECTRAL = 0x40,
    QON_MOD_COMMAND = 0x80,
};

// Writes the formatted text to standard output as it is; returns what the
// formatted output returns.
int qon_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Writes len bytes of text already formatted, as qon_log("%s", text)
// would, without the formatting: for lines printed in a hot loop.
void qon_log_text(const char* text, size_t len);

// 1 when a message of this level and module passes the filters of pconf.
// Inline: every filtered message tests it first.
inline int qon_log_enabled(int32_t level, uint16_t module)
{
    const QON_DEV_T* dev = qon_get_pdev();
    return dev != nullptr && dev->pconf.debug_level <= level && (dev->pconf.debug_module_bitmap & module) != 0;
}

// A filtered message: the prefix "qon: " and the text, each written only
// when the filter passes at the time of that write.
void qon_dbg(int32_t level, uint16_t module, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// A further write of a message already begun with qon_dbg: re-tests the
// filter, adds no prefix.
void qon_dbg_cont(int32_t level, uint16_t module, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Both test the filter before the call, so a message that does not pass
// costs the test alone: no call, no arguments passed, nothing formatted.
// Level and module are evaluated twice, the other arguments only when the
// message passes.
#define qon_dbg(level, module, ...) \
    (qon_log_enabled((level), (module)) ? qon_dbg((level), (module), __VA_ARGS__) : (void)0)
#define qon_dbg_cont(level, module, ...) \
    (qon_log_enabled((level), (module)) ? qon_dbg_cont((level), (module), __VA_ARGS__) : (void)0)

// Unfiltered error line "qon : FUNC LINE " followed by the text.
#define QON_ERR(fmt, ...) qon_log("qon : %s %d " fmt, __func__, __LINE__, ##__VA_ARGS__)

// Copies text into dst (size bytes, always terminated) with every byte
// outside printable ASCII and the backslash written as \xHH
// (text_printable_into), so over-the-air text cannot disturb a terminal or a
// log reader. Returns dst.
char* qon_escape_text(char* dst, unsigned size, const uint8_t* text, unsigned len);

#endif
