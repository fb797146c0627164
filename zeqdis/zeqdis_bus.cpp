/*
 * Turns the bus calls "send" and "request" into broadcasts: each handler passes the one stored
 * daemon state to the matching broadcast function and answers OK without waiting for replies from
 * the network.
 */
#include "zeqdis_bus.h"

#include "ubuslink.h"

namespace {

// One connection per process, serving the one daemon state.
zeqdis_state* g_state = nullptr;
ubuslink g_link;

int on_send(ubus_context*, ubus_object*, ubus_request_data*, const char*, blob_attr*)
{
    zeqdis_broadcast_response(g_state);
    return UBUS_STATUS_OK;
}

int on_request(ubus_context*, ubus_object*, ubus_request_data*, const char*, blob_attr*)
{
    zeqdis_broadcast_request(g_state);
    return UBUS_STATUS_OK;
}

const ubus_method kMethods[] = {
    UBUS_METHOD_NOARG("send", on_send),
    UBUS_METHOD_NOARG("request", on_request),
};

ubus_object_type g_type = UBUS_OBJECT_TYPE("zeqdis", kMethods);

ubus_object g_object{};

// The line goes in as an argument, not as the format, so a percent sign in it is printed as it
// stands.
void say_line(const char* line)
{
    zeqdis_say("%s", line);
}

}  // namespace

void zeqdis_bus_start(zeqdis_state* st)
{
    // The handlers read this pointer, so it is set before the object can be called.
    g_state = st;
    g_object.name = "zeqdis";
    g_object.type = &g_type;
    g_object.methods = kMethods;
    g_object.n_methods = ARRAY_SIZE(kMethods);
    if (ubuslink_connect(&g_link, say_line) != 0) {
        return;
    }
    int rc = ubus_add_object(&g_link.ctx, &g_object);
    if (rc != UBUS_STATUS_OK) {
        zeqdis_say("Failed to add zeqdis: %s\n", ubus_strerror(rc));
    }
}

void zeqdis_bus_stop(void)
{
    ubuslink_close(&g_link);
}
