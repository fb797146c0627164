// The bus object "zeqdis": other programs ask the daemon for a broadcast.
#ifndef ZEQDIS_BUS_H
#define ZEQDIS_BUS_H

#include "zeqdis.h"

// Connects to the bus and publishes the object for `st`, and reconnects
// (every 2 s while it fails) after a loss. Without a bus the daemon runs
// on.
void zeqdis_bus_start(zeqdis_state* st);
void zeqdis_bus_stop(void);

#endif
