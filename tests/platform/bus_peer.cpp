// A bus client for the tests: registers one object (named on the command
// line) and serves it until SIGTERM, reconnecting when the daemon goes away.
// Prints "ready LOCALID OBJECTID" once registered and "reconnected LOCALID
// OBJECTID" after each reconnection.
#include <json-c/json.h>

#include <cstdio>

#include "bus.h"
#include "evloop.h"

namespace {

bus_context* g_ctx;
bus_object g_object;
evloop_timeout g_retry;

int on_echo(bus_context* ctx, bus_object*, bus_request* req, const char*, json_object* const* args)
{
    json_object* out = json_object_new_object();
    // json_object_object_add takes over a reference, while args[0] still belongs to the caller.
    // The extra json_object_get keeps the put of out from releasing the caller's string.
    json_object_object_add(out, "msg", json_object_get(args[0]));
    bus_send_reply(ctx, req, out);
    json_object_put(out);
    return BUS_STATUS_OK;
}

int on_sum(bus_context* ctx, bus_object*, bus_request* req, const char*, json_object* const* args)
{
    json_object* out = json_object_new_object();
    // Both arguments are int32 by policy, so the 64-bit sum cannot overflow: 2147483647 + 1 gives
    // 2147483648.
    json_object_object_add(out, "sum", json_object_new_int64(json_object_get_int64(args[0]) +
                                                             json_object_get_int64(args[1])));
    bus_send_reply(ctx, req, out);
    json_object_put(out);
    return BUS_STATUS_OK;
}

// Calls another object while its own caller waits.
int on_call(bus_context* ctx, bus_object*, bus_request* req, const char*, json_object* const* args)
{
    json_object* reply = nullptr;
    int status = bus_invoke(ctx, json_object_get_string(args[0]), json_object_get_string(args[1]), args[2],
                            &reply, 5000);
    json_object* out = json_object_new_object();
    json_object_object_add(out, "status", json_object_new_int(status));
    if (reply != nullptr) {
        // The reference to reply passes to out here, so reply gets no put of its own. Without a
        // reply the key is left out.
        json_object_object_add(out, "reply", reply);
    }
    bus_send_reply(ctx, req, out);
    json_object_put(out);
    return BUS_STATUS_OK;
}

int on_status(bus_context*, bus_object*, bus_request*, const char*, json_object* const* args)
{
    // No reply is sent; the code itself becomes the status of the call.
    return json_object_get_int(args[0]);
}

const bus_arg_policy kEchoPolicy[] = {{"msg", BUS_ARG_STRING, true}};
const bus_arg_policy kSumPolicy[] = {{"a", BUS_ARG_INT32, true}, {"b", BUS_ARG_INT32, true}};
// The position in a policy is the index in args: object is args[0], method args[1], and the
// optional data args[2].
const bus_arg_policy kCallPolicy[] = {
    {"object", BUS_ARG_STRING, true},
    {"method", BUS_ARG_STRING, true},
    {"data", BUS_ARG_TABLE, false},
};
const bus_arg_policy kStatusPolicy[] = {{"code", BUS_ARG_INT32, true}};

const bus_method kMethods[] = {
    {"echo", on_echo, kEchoPolicy, 1},
    {"sum", on_sum, kSumPolicy, 2},
    {"call", on_call, kCallPolicy, 3},
    {"status", on_status, kStatusPolicy, 1},
};

// Serves both as a direct call from on_lost and as the callback of g_retry. A failure arms the
// timer for another try in 20 ms; a success arms nothing, so the retries stop.
void try_reconnect(evloop_timeout* t)
{
    if (bus_reconnect(g_ctx, nullptr) != BUS_STATUS_OK) {
        evloop_timeout_set(t, 20);
        return;
    }
    printf("reconnected %08x %08x\n", bus_local_id(g_ctx), g_object.id);
    // Standard output is fully buffered when it is a pipe; without the flush a parent waiting for
    // this line would not see it.
    fflush(stdout);
}

void on_lost(bus_context*)
{
    try_reconnect(&g_retry);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || evloop_init() != 0) {
        fprintf(stderr, "usage: %s OBJECT\n", argv[0]);
        return 1;
    }
    g_ctx = bus_connect(nullptr);
    if (g_ctx == nullptr) {
        fprintf(stderr, "bus_peer: cannot connect\n");
        return 1;
    }
    // argv lasts as long as the process, so the pointer needs no copy.
    g_object.name = argv[1];
    g_object.methods = kMethods;
    g_object.n_methods = sizeof(kMethods) / sizeof(kMethods[0]);
    int status = bus_add_object(g_ctx, &g_object);
    if (status != BUS_STATUS_OK) {
        fprintf(stderr, "bus_peer: add %s: %s\n", argv[1], bus_strerror(status));
        return 1;
    }
    // Set before the loop runs, since on_lost may arm this timer at any time after that.
    g_retry.cb = try_reconnect;
    bus_set_connection_lost(g_ctx, on_lost);
    bus_attach_loop(g_ctx);
    printf("ready %08x %08x\n", bus_local_id(g_ctx), g_object.id);
    fflush(stdout);
    evloop_run();
    bus_free(g_ctx);
    evloop_done();
    return 0;
}
