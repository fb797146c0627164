/*
 * Keeps a ubus connection alive on the uloop loop. A lost connection triggers an immediate
 * reconnect, and each failure arms a timer that tries again until one succeeds.
 */
#include "ubuslink.h"

#include <cstdio>
#include <cstdlib>

namespace {

// The cast holds only while ctx is the first member of ubuslink.
ubuslink* link_of(ubus_context* ctx)
{
    return reinterpret_cast<ubuslink*>(ctx);
}

ubuslink* link_of(uloop_timeout* t)
{
    return reinterpret_cast<ubuslink*>(reinterpret_cast<char*>(t) - offsetof(ubuslink, retry));
}

void try_reconnect(ubuslink* link)
{
    char line[80];
    if (ubus_reconnect(&link->ctx, ubuslink_socket_path()) != UBUS_STATUS_OK) {
        snprintf(line, sizeof(line), "failed to reconnect, trying again in %d seconds\n", UBUSLINK_RETRY_SECONDS);
        // The text lives in a local buffer, so say must not keep the pointer.
        link->say(line);
        uloop_timeout_set(&link->retry, UBUSLINK_RETRY_SECONDS * 1000);
        return;
    }
    // Reconnecting opens a new socket, which the loop has to be told about.
    ubus_add_uloop(&link->ctx);
    snprintf(line, sizeof(line), "reconnected to ubus, new id: %08x\n", link->ctx.local_id);
    link->say(line);
}

void on_connection_lost(ubus_context* ctx)
{
    try_reconnect(link_of(ctx));
}

void on_retry(uloop_timeout* t)
{
    try_reconnect(link_of(t));
}

}  // namespace

const char* ubuslink_socket_path(void)
{
    const char* path = getenv("UBUS_SOCKET");
    return path != nullptr && *path != '\0' ? path : nullptr;
}

int ubuslink_connect(ubuslink* link, ubuslink_say_fn say)
{
    *link = ubuslink{};
    link->say = say;
    if (ubus_connect_ctx(&link->ctx, ubuslink_socket_path()) != 0) {
        say("Failed to connect to ubus\n");
        return -1;
    }
    link->open = true;
    link->retry.cb = on_retry;
    // Set after connecting, because ubus_connect_ctx installs its own default handler.
    link->ctx.connection_lost = on_connection_lost;
    ubus_add_uloop(&link->ctx);
    return 0;
}

void ubuslink_close(ubuslink* link)
{
    if (link->open) {
        // A pending retry would otherwise fire on a context already shut down.
        uloop_timeout_cancel(&link->retry);
        ubus_shutdown(&link->ctx);
        link->open = false;
    }
}
