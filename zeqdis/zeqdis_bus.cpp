#include "zeqdis_bus.h"

#include "bus.h"

namespace {

constexpr int kRetrySeconds = 2;

// One connection per process, serving the one daemon state.
struct bus_link {
    zeqdis_state* st = nullptr;
    bus_context* ctx = nullptr;
    bus_object object{};
    evloop_timeout retry{};
};
bus_link g_bus;

int on_send(bus_context*, bus_object*, bus_request*, const char*, json_object* const*)
{
    zeqdis_broadcast_response(g_bus.st);
    return BUS_STATUS_OK;
}

int on_request(bus_context*, bus_object*, bus_request*, const char*, json_object* const*)
{
    zeqdis_broadcast_request(g_bus.st);
    return BUS_STATUS_OK;
}

const bus_method kMethods[] = {
    {"send", on_send, nullptr, 0},
    {"request", on_request, nullptr, 0},
};

void try_reconnect()
{
    if (bus_reconnect(g_bus.ctx, nullptr) != BUS_STATUS_OK) {
        zeqdis_say("failed to reconnect, trying again in %d seconds\n", kRetrySeconds);
        evloop_timeout_set(&g_bus.retry, kRetrySeconds * 1000);
        return;
    }
    zeqdis_say("reconnected to ubus, new id: %08x\n", bus_local_id(g_bus.ctx));
}

void on_lost(bus_context*)
{
    try_reconnect();
}

void on_retry(evloop_timeout*)
{
    try_reconnect();
}

}  // namespace

void zeqdis_bus_start(zeqdis_state* st)
{
    g_bus.st = st;
    g_bus.ctx = bus_connect(nullptr);
    if (g_bus.ctx == nullptr) {
        zeqdis_say("Failed to connect to ubus\n");
        return;
    }
    g_bus.retry.cb = on_retry;
    bus_set_connection_lost(g_bus.ctx, on_lost);
    bus_attach_loop(g_bus.ctx);
    g_bus.object.name = "zeqdis";
    g_bus.object.methods = kMethods;
    g_bus.object.n_methods = sizeof(kMethods) / sizeof(kMethods[0]);
    int rc = bus_add_object(g_bus.ctx, &g_bus.object);
    if (rc != BUS_STATUS_OK) {
        zeqdis_say("Failed to add zeqdis: %s\n", bus_strerror(rc));
    }
}

void zeqdis_bus_stop(void)
{
    if (g_bus.ctx != nullptr) {
        evloop_timeout_cancel(&g_bus.retry);
        bus_free(g_bus.ctx);
        g_bus.ctx = nullptr;
    }
}
