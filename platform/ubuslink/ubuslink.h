// The connection of a daemon to ubusd that comes back after the bus daemon
// restarts. It connects to $UBUS_SOCKET (libubus's default socket when that
// is unset or empty) and lets uloop serve it; after a loss it reconnects at
// once, then every 2 s while that fails, and libubus registers the objects
// added before again (they get new ids).
//
//     ubuslink_connect(&g_link, say);            // then ubus_add_object(&g_link.ctx, ...)
//     ...
//     ubuslink_close(&g_link);
//
// `say` gets each line the link reports: "Failed to connect to ubus\n",
// "failed to reconnect, trying again in 2 seconds\n", "reconnected to ubus,
// new id: %08x\n".
#ifndef PLATFORM_UBUSLINK_H
#define PLATFORM_UBUSLINK_H

#include <libubus.h>

typedef void (*ubuslink_say_fn)(const char* line);

enum { UBUSLINK_RETRY_SECONDS = 2 };

struct ubuslink {
    // First member: the loss callback finds the link from its context.
    ubus_context ctx;
    uloop_timeout retry;
    ubuslink_say_fn say;
    bool open;
};

// $UBUS_SOCKET when set and not empty, else nullptr (libubus's default).
const char* ubuslink_socket_path(void);

// Connects and watches the socket on uloop (uloop_init() done). 0, or -1
// after saying so; the program runs on without the bus then.
int ubuslink_connect(ubuslink* link, ubuslink_say_fn say);
// Stops retrying and closes the connection. Safe when not connected.
void ubuslink_close(ubuslink* link);

#endif
