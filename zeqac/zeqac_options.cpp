/*
 * Turns the command line into a zeqac_options in one getopt pass; fields no option touches keep
 * the struct's defaults. The single int returned carries every outcome: 0 or 1 is an exit status,
 * while ZEQAC_OPTIONS_RUN is -1 and so cannot be mistaken for either. Only the client id is
 * required, and that is tested once the whole line has been read.
 */
#include "zeqac_options.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zeqac_log.h"

namespace {

int usage(const char* prog)
{
    fprintf(stderr,
            "Usage: %s [options]\nOptions:\n -d:\t\t\tDaemonize program\n"
            " -l <level>:\tLog output level (default: %d)\n"
            " -b <name>:\tmqtt  borker name (default: localhost)\n"
            " -p <port>:\tmqtt  borker port (default: 1883)\n"
            " -i <id>:\t\tmqtt  client id\n"
            " -S:\t\t\tUse stderr instead of syslog for log messages\n"
            " -v:\t\t\tDump version\n\n",
            prog, ZEQAC_LOG_DEFAULT_LEVEL);
    return 1;
}

// A whole decimal int, or false.
bool parse_int(const char* text, int* value)
{
    char* end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    // Four ways to fail: overflow of long (errno), no digits at all, trailing text as in "80x",
    // and a value that fits long but not int.
    if (errno != 0 || end == text || *end != '\0' || v < INT_MIN || v > INT_MAX) {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

}  // namespace

int zeqac_parse_options(int argc, char** argv, zeqac_options* opts)
{
    const char* prog = argv[0];
    int c;
    while ((c = getopt(argc, argv, "cdvl:p:b:i:S")) != -1) {
        int number = 0;
        switch (c) {
        case 'd':
            opts->daemonize = true;
            break;
        case 'l':
            if (!parse_int(optarg, &number)) {
                return usage(prog);
            }
            opts->level = number;
            break;
        case 'b':
            if (strcmp(optarg, "0") == 0) {
                fprintf(stderr, "Invalid mqtt borker name.\n");
                return usage(prog);
            }
            opts->broker = optarg;
            break;
        case 'p':
            if (!parse_int(optarg, &number)) {
                return usage(prog);
            }
            // "-p 0" or "-p -5" parses but is passed over, so the port set before stays.
            if (number > 0) {
                opts->port = number;
            }
            break;
        case 'i':
            opts->client_id = optarg;
            // A flag of its own, so that even an empty -i argument counts as given.
            opts->have_id = true;
            break;
        case 'S':
            opts->use_stderr = true;
            break;
        case 'v':
            // Returns at once: options after -v go unread and no client id is needed.
            printf("%s %s\n", prog, ZEQAC_VERSION);
            return 0;
        default:
            return usage(prog);
        }
    }
    // Checked here, before any daemonising, so the caller sees the status.
    if (!opts->have_id) {
        return usage(prog);
    }
    return ZEQAC_OPTIONS_RUN;
}
