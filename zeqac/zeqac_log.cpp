/*
 * Drops messages above one global level and sends the others to syslog or standard error, as
 * chosen by zeqac_log_open; zeqac_log_close relies on the same flag.
 */
#include "zeqac_log.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

int g_level = ZEQAC_LOG_DEFAULT_LEVEL;
bool g_to_stderr = false;

// Priority of each level, 0..4.
constexpr int kPriorities[] = {LOG_CRIT, LOG_WARNING, LOG_NOTICE, LOG_INFO, LOG_DEBUG};

}  // namespace

void zeqac_log_open(bool use_stderr)
{
    g_to_stderr = use_stderr;
    if (!use_stderr) {
        openlog("zeqac-1.0", 0, LOG_DAEMON);
    }
}

void zeqac_log_close(void)
{
    if (!g_to_stderr) {
        closelog();
    }
}

void zeqac_log_set_level(int level)
{
    g_level = (level < 0 || level > ZEQAC_LOG_MAX_LEVEL) ? ZEQAC_LOG_MAX_LEVEL : level;
}

int zeqac_log_level(void)
{
    return g_level;
}

void zeqac_log(int level, const char* fmt, ...)
{
    // g_level is at most 4, so a level that passes is a valid index into kPriorities.
    if (level < 0 || level > g_level) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    if (g_to_stderr) {
        vfprintf(stderr, fmt, ap);
        // Looks at the format, not the finished text, to add a newline only where the format has
        // none.
        size_t len = strlen(fmt);
        if (len == 0 || fmt[len - 1] != '\n') {
            fputc('\n', stderr);
        }
    } else {
        vsyslog(kPriorities[level], fmt, ap);
    }
    va_end(ap);
}
