/*
 * Parses the log level, prepares logging and runs the daemon on a uloop timer. Options come first,
 * so a bad one returns before the log or loop is opened. Each tick works on the single g_state,
 * which staroam_start receives before the first tick is armed.
 */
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
#include "number.h"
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
    // A uloop timeout fires once, so it is re-armed here; the interval counts from the end of the
    // tick's work.
    uloop_timeout_set(t, STAROAM_TICK_MS);
}

}  // namespace

bool staroam_parse_options(int argc, char** argv, int* level)
{
    // Zero makes getopt start afresh, so repeated calls parse correctly.
    optind = 0;
    int opt;
    while ((opt = getopt(argc, argv, "l:")) != -1) {
        if (opt != 'l') {
            return false;
        }
        if (!number_leading_int(optarg, INT_MIN, INT_MAX, level)) {
            fprintf(stderr, "zeqstaroam: -l needs a number\n");
            return false;
        }
    }
    return true;
}

int staroam_main(int argc, char** argv)
{
    int level = STAROAM_LOG_DEFAULT;
    if (!staroam_parse_options(argc, argv, &level)) {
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
