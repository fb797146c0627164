#include <signal.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libubox/uloop.h>
}

#include "drvseam.h"
#include "staroam.h"
#include "staroam_sys.h"

namespace {

// The driver seam's own lines (a dropped netlink message) join the log.
void log_seam_line(const char* line)
{
    staroam_log(STAROAM_LOG_WARNING, "%s", line);
}

staroam_daemon g_state;

void on_tick(uloop_timeout* t)
{
    staroam_tick(&g_state);
    uloop_timeout_set(t, STAROAM_TICK_MS);
}

bool parse_level(const char* text, int* level)
{
    char* end = nullptr;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < INT_MIN || value > INT_MAX) {
        return false;
    }
    *level = static_cast<int>(value);
    return true;
}

// -l LEVEL is the only option; anything else ends the program with -1.
bool parse_options(int argc, char** argv, int* level)
{
    int opt;
    while ((opt = getopt(argc, argv, "l:")) != -1) {
        if (opt != 'l') {
            return false;
        }
        if (!parse_level(optarg, level)) {
            fprintf(stderr, "zeqstaroam: -l needs a number\n");
            return false;
        }
    }
    return true;
}

}  // namespace

int staroam_main(int argc, char** argv)
{
    int level = STAROAM_LOG_DEFAULT;
    if (!parse_options(argc, argv, &level)) {
        return -1;
    }
    staroam_set_log_level(level);
    openlog("zeqstaroam", 0, LOG_DAEMON);
    drvseam_set_log(log_seam_line);
    signal(SIGPIPE, SIG_IGN);
    if (uloop_init() != 0) {
        staroam_log(STAROAM_LOG_CRIT, "cannot start the event loop: %s\n", strerror(errno));
        return 1;
    }
    staroam_start(&g_state);
    uloop_timeout tick{};
    tick.cb = on_tick;
    uloop_timeout_set(&tick, STAROAM_FIRST_TICK_MS);
    // SIGTERM (and SIGINT) end the loop.
    uloop_run();
    uloop_done();
    closelog();
    return 0;
}
