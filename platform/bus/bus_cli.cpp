// bus: the command-line client of the local bus.
//
//   bus [-s SOCKET] [-t SECONDS] [-v] list
//   bus [-s SOCKET] [-t SECONDS] call OBJECT METHOD [JSON]
//
// The exit status is the call's status (0 success, 2 invalid argument,
// 4 not found, ...; see bus.h), 1 for a command line it does not know.
#include <getopt.h>

#include <json-c/json.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bus.h"

namespace {

// Holds what the option loop in main gathers. A null socket stays null until bus_connect, which
// then takes the BUS_SOCKET variable or the built-in path.
struct cli_options {
    const char* socket = nullptr;
    int timeout_ms = BUS_DEFAULT_TIMEOUT_MS;
    bool verbose = false;
};

int cmd_list(bus_context* ctx, const cli_options& opt, char** args, int nargs)
{
    (void)args;
    (void)nargs;
    std::vector<bus_object_info> objects;
    int status = bus_list(ctx, &objects, opt.timeout_ms);
    for (const bus_object_info& o : objects) {
        if (opt.verbose) {
            printf("'%s' @%08x %s\n", o.name.c_str(), o.id, o.signature.c_str());
        } else {
            printf("%s\n", o.name.c_str());
        }
    }
    return status;
}

int cmd_call(bus_context* ctx, const cli_options& opt, char** args, int nargs)
{
    json_object* data = nullptr;
    if (nargs == 3) {
        // Malformed text and the literal null both come back as a null pointer, and valid JSON
        // such as [1] fails the type check, so only an object goes on. json_object_put accepts
        // null.
        data = json_tokener_parse(args[2]);
        if (data == nullptr || !json_object_is_type(data, json_type_object)) {
            fprintf(stderr, "Failed to parse message data\n");
            json_object_put(data);
            return BUS_STATUS_INVALID_ARGUMENT;
        }
    }
    json_object* reply = nullptr;
    int status = bus_invoke(ctx, args[0], args[1], data, &reply, opt.timeout_ms);
    if (reply != nullptr) {
        printf("%s\n", json_object_to_json_string_ext(reply, JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_SPACED | JSON_C_TO_STRING_NOSLASHESCAPE));
    }
    // bus_invoke took a reference of its own for the message, so data is still ours to release.
    // Either pointer may be null here.
    json_object_put(reply);
    json_object_put(data);
    return status;
}

struct command {
    const char* name;
    int min_args;
    int max_args;
    int (*run)(bus_context* ctx, const cli_options& opt, char** args, int nargs);
    const char* synopsis;
};

// The limits count the words after the command name. cmd_call reads args[0] and args[1] unchecked
// and relies on the minimum of 2 set here.
const command kCommands[] = {
    {"list", 0, 0, cmd_list, "list"},
    {"call", 2, 3, cmd_call, "call OBJECT METHOD [JSON]"},
};

int usage(const char* prog)
{
    fprintf(stderr, "Usage: %s [-s SOCKET] [-t SECONDS] [-v] COMMAND\nCommands:\n", prog);
    for (const command& c : kCommands) {
        fprintf(stderr, "  %s\n", c.synopsis);
    }
    return BUS_STATUS_INVALID_COMMAND;
}

// A known name with a wrong number of words gives null like an unknown name: call with one word
// has nargs 1, below 2, so main prints the usage.
const command* find_command(const char* name, int nargs)
{
    for (const command& c : kCommands) {
        if (strcmp(c.name, name) == 0 && nargs >= c.min_args && nargs <= c.max_args) {
            return &c;
        }
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    cli_options opt;
    int o;
    // The leading + stops getopt at the first word that is no option, so later arguments that
    // begin with a dash reach the command unchanged. -t 5 gives 5000 ms, while -t 0 or -t abc
    // fails the atoi test and ends in the usage text.
    while ((o = getopt(argc, argv, "+s:t:vh")) != -1) {
        if (o == 's') {
            opt.socket = optarg;
        } else if (o == 't' && atoi(optarg) > 0) {
            opt.timeout_ms = atoi(optarg) * 1000;
        } else if (o == 'v') {
            opt.verbose = true;
        } else {
            return usage(argv[0]);
        }
    }
    if (optind >= argc) {
        return usage(argv[0]);
    }
    const command* cmd = find_command(argv[optind], argc - optind - 1);
    if (cmd == nullptr) {
        return usage(argv[0]);
    }
    bus_context* ctx = bus_connect(opt.socket);
    if (ctx == nullptr) {
        fprintf(stderr, "Failed to connect to the bus at %s\n", opt.socket != nullptr ? opt.socket : bus_socket_path());
        return BUS_STATUS_CONNECTION_FAILED;
    }
    int status = cmd->run(ctx, opt, argv + optind + 1, argc - optind - 1);
    if (status != BUS_STATUS_OK) {
        fprintf(stderr, "Command failed: %s\n", bus_strerror(status));
    }
    bus_free(ctx);
    return status;
}
