// The bus object "zeqac": publishing for local programs ("pub",
// "pub_group"), the clients registry ("update_client", "del_client",
// "get_client"), "info" and "log". A lost bus connection is retried every
// 2 seconds; the MQTT side never waits for the bus.
#ifndef ZEQAC_BUS_H
#define ZEQAC_BUS_H

#include "zeqac_registry.h"

// Connects to the bus daemon and registers the object. Without a daemon
// the agent runs on without the bus (logged).
void zeqac_bus_start(zeqac_registry* reg);
void zeqac_bus_stop(void);

#endif
