// Client side of the local message bus. Programs connect to the bus daemon
// `busd` over a Unix socket, publish objects whose named methods take and
// return JSON objects, and call the methods of other programs' objects.
//
// A connection lives on the event loop of platform/evloop once
// bus_attach_loop() is called: incoming calls run the method handlers from
// the loop. Synchronous operations (connect, add object, invoke, list) wait
// on the socket themselves and meanwhile still serve calls to this
// program's objects, so two programs may call each other.
//
// Everything here runs on the loop's thread. JSON values are json-c objects;
// functions borrow the ones they are given unless they say otherwise.
//
//     const bus_arg_policy pub_policy[] = {{"id", BUS_ARG_STRING, true},
//                                          {"msg", BUS_ARG_STRING, true}};
//     const bus_method methods[] = {{"pub", on_pub, pub_policy, 2}};
//     bus_object obj = {"name", methods, 1, nullptr, 0, nullptr};
//     bus_context* ctx = bus_connect(nullptr);
//     if (ctx != nullptr && bus_add_object(ctx, &obj) == BUS_STATUS_OK) {
//         bus_set_connection_lost(ctx, on_lost);  // bus_reconnect(), retried
//         bus_attach_loop(ctx);
//     }
//
// where on_pub(ctx, obj, req, method, args) finds args[0] ("id") and
// args[1] ("msg") checked, answers with bus_send_reply() if it has data,
// and returns a status.
#ifndef PLATFORM_BUS_H
#define PLATFORM_BUS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct json_object;

// Status of a call, as the caller sees it (and the exit status of
// `bus call`). The numbering is the usual one of the platform's bus.
enum bus_status {
    BUS_STATUS_OK = 0,
    BUS_STATUS_INVALID_COMMAND = 1,
    BUS_STATUS_INVALID_ARGUMENT = 2,  // missing required or wrongly typed argument
    BUS_STATUS_METHOD_NOT_FOUND = 3,
    BUS_STATUS_NOT_FOUND = 4,  // no object of that name
    BUS_STATUS_NO_DATA = 5,
    BUS_STATUS_PERMISSION_DENIED = 6,
    BUS_STATUS_TIMEOUT = 7,
    BUS_STATUS_NOT_SUPPORTED = 8,
    BUS_STATUS_UNKNOWN_ERROR = 9,
    BUS_STATUS_CONNECTION_FAILED = 10,
};
enum { BUS_STATUS_LAST = BUS_STATUS_CONNECTION_FAILED };

// "Success", "Invalid argument", ...; "Unknown error" for other values.
const char* bus_strerror(int status);

#define BUS_DEFAULT_SOCKET "/var/run/ubus.sock"
// $BUS_SOCKET when set and not empty, else BUS_DEFAULT_SOCKET.
const char* bus_socket_path(void);

// Largest frame (JSON text) either side accepts; a larger one ends the
// connection that sent it.
enum { BUS_FRAME_MAX = 1 << 20 };
enum { BUS_DEFAULT_TIMEOUT_MS = 30000 };

// --- Objects and methods -----------------------------------------------------

enum bus_arg_type {
    BUS_ARG_STRING,
    BUS_ARG_INT32,
    BUS_ARG_BOOL,
    BUS_ARG_DOUBLE,  // an integer is accepted too
    BUS_ARG_TABLE,   // JSON object
    BUS_ARG_ARRAY,
};

// One named argument of a method. The library checks the arguments of
// every call against the method's policy before the handler runs: a
// missing required argument or an argument of another type answers
// BUS_STATUS_INVALID_ARGUMENT. Names not in the policy are ignored.
struct bus_arg_policy {
    const char* name;
    enum bus_arg_type type;
    bool required;
};

struct bus_context;
struct bus_request;
struct bus_object;

// `args[i]` is the argument named by policy[i], or nullptr when absent
// (args is nullptr for a method without policy). The handler may answer
// data with bus_send_reply() and returns the call's status.
typedef int (*bus_method_handler)(struct bus_context* ctx, struct bus_object* obj,
                                  struct bus_request* req, const char* method,
                                  struct json_object* const* args);

struct bus_method {
    const char* name;
    bus_method_handler handler;
    const struct bus_arg_policy* policy;
    size_t n_policy;
};

// Object names and method names are 1..64 characters of letters, digits,
// '.', '_' and '-'.
struct bus_object {
    const char* name;
    const struct bus_method* methods;
    size_t n_methods;
    void* data;   // for the caller
    uint32_t id;  // given by the daemon, new at each (re)registration
    // Owned by the context.
    struct bus_object* next_;
};

// --- Connection ----------------------------------------------------------------

// Connects to the daemon at `path` (nullptr: bus_socket_path()). nullptr
// when the daemon cannot be reached.
struct bus_context* bus_connect(const char* path);
// Closes the connection and frees the context; the objects stay the
// caller's.
void bus_free(struct bus_context* ctx);

// The connection's id, given by the daemon (new after a reconnect).
uint32_t bus_local_id(const struct bus_context* ctx);

// Called from the event loop (never from inside another bus call) when the
// daemon closed the connection or it failed. The usual reaction is
// bus_reconnect(), retried from a timer while it fails.
typedef void (*bus_connection_lost_handler)(struct bus_context* ctx);
void bus_set_connection_lost(struct bus_context* ctx, bus_connection_lost_handler cb);

// Connects again (nullptr: bus_socket_path()) and registers every object
// added before, each getting a new id; the loop watches the new socket when
// it watched the old one. A status.
int bus_reconnect(struct bus_context* ctx, const char* path);

// Lets the event loop serve the connection. 0 or -1.
int bus_attach_loop(struct bus_context* ctx);

// --- Calls -----------------------------------------------------------------------

// Registers an object. A status: BUS_STATUS_INVALID_ARGUMENT for a bad
// name, a bad method table or a name another connection uses.
int bus_add_object(struct bus_context* ctx, struct bus_object* obj);

// Inside a method handler: the data (a JSON object) of the answer. At most
// once per call. A status.
int bus_send_reply(struct bus_context* ctx, struct bus_request* req, struct json_object* data);

// Calls `method` of `object` with `args` (a JSON object or nullptr) and
// waits at most timeout_ms for the answer. Returns the call's status; when
// `reply` is non-null it receives the answer's data or nullptr (the caller
// releases it with json_object_put).
int bus_invoke(struct bus_context* ctx, const char* object, const char* method,
               struct json_object* args, struct json_object** reply, int timeout_ms);

struct bus_object_info {
    std::string name;
    uint32_t id;
    // The methods and their argument types, as JSON text:
    // {"method":{"arg":"string",...},...}
    std::string signature;
};

// The objects on the bus, in name order. A status.
int bus_list(struct bus_context* ctx, std::vector<struct bus_object_info>* out, int timeout_ms);

#endif
